/*
 * Turns a JSON model description into a ModelDescription; the JSON is given directly or found in
 * the export-data section of a model container. read_description checks the format tag and refuses
 * unknown keys. It reads the global options, then the inputs, then the outputs, which are checked
 * against the inputs already read, then the failure-injection codes. Any problem throws
 * invalid_argument with a message naming the part at fault. parse_description catches these and
 * JSON errors alike and returns the message as the load's error text instead of a model.
 */
#include "model_description.h"

#include <initializer_list>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "container.h"
#include "element_types.h"
#include "orvo_rt_abi.h"

namespace simrt {

namespace {

using nlohmann::json;

constexpr const char* kFormat = "orvo-simrt-model";
// Byte sizes travel in 32-bit fields.
constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxPaddedPerfDetail = 16u << 20;

[[noreturn]] void refuse(const std::string& why) {
  throw std::invalid_argument(why);
}

// Unknown keys are refused: a misspelt option would otherwise be silently ignored.
void check_keys(const json& object, std::initializer_list<const char*> known,
                const std::string& what) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool found = false;
    for (const char* key : known) found = found || it.key() == key;
    if (!found) refuse(what + " has an unknown key " + it.key());
  }
}

bool is_fail_key(const std::string& key) {
  static const char* const functions[] = {
      "orvo_init",         "orvo_init2",       "orvo_destroy",
      "orvo_query",        "orvo_inputs_set",  "orvo_set_input_shapes",
      "orvo_run",          "orvo_outputs_get", "orvo_outputs_release",
      "orvo_set_core_mask"};
  for (const char* fn : functions) {
    if (key == fn) return true;
  }
  const std::string prefix = "orvo_query:";
  // Besides the plain function names, keys of the form orvo_query:<integer> are accepted, with an
  // optional minus sign. So orvo_query:7 and orvo_query:-3 pass, while orvo_query:, orvo_query:-
  // and orvo_query:7a fail.
  if (key.compare(0, prefix.size(), prefix) != 0 || key.size() == prefix.size()) return false;
  std::size_t digits = prefix.size();
  if (key[digits] == '-') ++digits;
  return digits < key.size() && key.find_first_not_of("0123456789", digits) == std::string::npos;
}

template <typename T>
T get_or(const json& object, const char* key, T fallback) {
  auto it = object.find(key);
  // An absent key and an explicit null both take the fallback. A present value of the wrong JSON
  // type throws from get, which refuses the description.
  if (it == object.end() || it->is_null()) return fallback;
  return it->get<T>();
}

Shape read_shape(const json& value, const std::string& what) {
  if (!value.is_array()) refuse(what + " is not a list of extents");
  if (value.size() > ORVO_MAX_DIMS) refuse(what + " has more than 16 dimensions");
  Shape shape;
  for (const json& extent : value) {
    // Negative and fractional extents are refused. A zero extent is allowed and gives zero
    // elements.
    if (!extent.is_number_unsigned()) refuse(what + " holds an extent that is not unsigned");
    shape.push_back(extent.get<std::uint32_t>());
  }
  return shape;
}

void check_bytes(const Shape& shape, std::size_t width, const std::string& what) {
  const std::uint64_t count = element_count(shape);
  // Both the element count and the byte total must fit a 32-bit size. element_count saturates on
  // overflow, so a huge shape fails the first test instead of wrapping. For example, dims [65536,
  // 65536] give a count of 2^32, just past the limit.
  if (count > kMaxBytes || count * width > kMaxBytes) refuse(what + " is too large");
}

InputSpec read_input(const json& value, std::size_t i) {
  const std::string what = "input " + std::to_string(i);
  if (!value.is_object()) refuse(what + " is not an object");
  check_keys(value, {"name", "dims", "layout", "type", "size", "dynamic_shapes"}, what);
  InputSpec in;
  in.name = get_or<std::string>(value, "name", "input" + std::to_string(i));
  if (!value.contains("dims")) refuse(what + " has no dims");
  in.dims = read_shape(value.at("dims"), what + " dims");
  in.layout = get_or<int>(value, "layout", ORVO_TENSOR_UNDEFINED);
  in.type = get_or<int>(value, "type", ORVO_TYPE_FLOAT32);
  if (in.layout < ORVO_TENSOR_NCHW || in.layout > ORVO_TENSOR_UNDEFINED) {
    refuse(what + " has an unknown layout code");
  }
  const std::size_t width = element_width(in.type);
  if (!width) refuse(what + " has an unknown type code");
  check_bytes(in.dims, width, what);
  // The default size is the dense byte count: dims [1, 3, 2, 2] of float32 give 12 * 4 = 48. An
  // explicit size is taken as given and is not checked against the dims.
  in.size = get_or<std::uint32_t>(value, "size", std::uint32_t(element_count(in.dims) * width));
  if (value.contains("dynamic_shapes")) {
    const json& shapes = value.at("dynamic_shapes");
    if (!shapes.is_array() || shapes.empty()) refuse(what + " dynamic_shapes is not a list");
    if (shapes.size() > ORVO_MAX_DYNAMIC_SHAPE_NUM) refuse(what + " has too many dynamic shapes");
    for (const json& s : shapes) {
      Shape shape = read_shape(s, what + " dynamic shape");
      // Each dynamic shape must keep the base rank and stay within the byte limit. Its element
      // count is not compared with the base dims.
      if (shape.size() != in.dims.size()) refuse(what + " dynamic shape has another rank");
      check_bytes(shape, width, what + " dynamic shape");
      in.dynamic_shapes.push_back(std::move(shape));
    }
  }
  return in;
}

Op read_op(const std::string& name, const std::string& what) {
  if (name == "copy") return Op::kCopy;
  if (name == "affine") return Op::kAffine;
  if (name == "sum") return Op::kSum;
  if (name == "const") return Op::kConst;
  refuse(what + " has an unknown op " + name);
}

OutputSpec read_output(const json& value, std::size_t i, const std::vector<InputSpec>& inputs) {
  const std::string what = "output " + std::to_string(i);
  if (!value.is_object()) refuse(what + " is not an object");
  check_keys(value,
             {"name", "dims", "dims_from_input", "layout", "type", "op", "input", "inputs", "scale",
              "bias", "value", "null_buffer", "reported_size"},
             what);
  OutputSpec out;
  out.name = get_or<std::string>(value, "name", "output" + std::to_string(i));
  if (value.contains("dims_from_input")) {
    out.dims_from_input = value.at("dims_from_input").get<std::uint32_t>();
    if (*out.dims_from_input >= inputs.size()) refuse(what + " dims_from_input is out of range");
    // Dims taken from an input are copied here as the loaded shape. At run time,
    // Context::output_shape follows the input's current shape instead.
    out.dims = inputs[*out.dims_from_input].dims;
  } else {
    if (!value.contains("dims")) refuse(what + " has no dims");
    out.dims = read_shape(value.at("dims"), what + " dims");
  }
  out.layout = get_or<int>(value, "layout", ORVO_TENSOR_UNDEFINED);
  out.type = get_or<int>(value, "type", ORVO_TYPE_FLOAT32);
  const std::size_t width = element_width(out.type);
  if (!width) refuse(what + " has an unknown type code");
  // The size is checked at float32 width, which computed results use, and also at the output's own
  // width.
  check_bytes(out.dims, sizeof(float), what);
  check_bytes(out.dims, width, what);
  out.op = read_op(get_or<std::string>(value, "op", "copy"), what);
  out.scale = get_or<float>(value, "scale", 1.0f);
  out.bias = get_or<float>(value, "bias", 0.0f);
  out.value = get_or<float>(value, "value", 0.0f);
  out.null_buffer = get_or<bool>(value, "null_buffer", false);
  if (value.contains("reported_size")) {
    out.reported_size = value.at("reported_size").get<std::uint32_t>();
  }
  if (out.op == Op::kSum) {
    // sum defaults to input 0 alone. const reads no inputs, and every other op reads one input,
    // which is input 0 unless another is given.
    out.operands = get_or<std::vector<std::uint32_t>>(value, "inputs", {0});
    if (out.operands.empty()) refuse(what + " sums no inputs");
  } else if (out.op != Op::kConst) {
    out.operands = {get_or<std::uint32_t>(value, "input", 0)};
  }
  for (std::uint32_t operand : out.operands) {
    if (operand >= inputs.size())
      refuse(what + " reads input " + std::to_string(operand) + ", which the model does not have");
    // Operands must match the output's element count at load time. compute_outputs repeats this
    // check against the current shapes on each run.
    if (element_count(inputs[operand].dims) != element_count(out.dims)) {
      refuse(what + " and input " + std::to_string(operand) + " differ in element count");
    }
  }
  return out;
}

std::vector<int> read_codes(const json& value, const std::string& key) {
  std::vector<int> codes;
  // A single integer stands for a one-element list, so "orvo_run": -1 and [-1] mean the same. An
  // empty list is refused, which keeps the last-code lookup in range.
  if (value.is_number_integer()) {
    codes.push_back(value.get<int>());
  } else if (value.is_array() && !value.empty()) {
    for (const json& code : value) codes.push_back(code.get<int>());
  } else {
    refuse("fail." + key + " is neither a code nor a list of codes");
  }
  return codes;
}

ModelDescription read_description(const json& doc) {
  if (!doc.is_object()) refuse("the description is not a JSON object");
  check_keys(doc,
             {"format", "generation", "api_version", "drv_version", "perf_detail",
              "perf_detail_len", "perf_detail_null", "run_sleep_ms", "run_duration", "frame_id",
              "no_work", "npu_cores", "inputs", "outputs", "fail"},
             "the description");
  if (get_or<std::string>(doc, "format", "") != kFormat) {
    refuse(std::string("the description's format is not \"") + kFormat + "\"");
  }
  ModelDescription m;
  const std::string generation = get_or<std::string>(doc, "generation", "new");
  // Only "new" and "old" are accepted, and the default is "new".
  if (generation != "new" && generation != "old") refuse("unknown generation " + generation);
  m.newer = generation == "new";
  m.api_version = get_or<std::string>(doc, "api_version", m.api_version);
  m.drv_version = get_or<std::string>(doc, "drv_version", m.drv_version);
  m.perf_detail = get_or<std::string>(doc, "perf_detail", "");
  if (doc.contains("perf_detail_len") && !doc.at("perf_detail_len").is_null()) {
    m.perf_detail_len = doc.at("perf_detail_len").get<std::uint64_t>();
  }
  m.perf_detail_null = get_or<bool>(doc, "perf_detail_null", false);
  // A reported length past the text is backed by NUL bytes, so a reader of data_len bytes stays
  // inside the buffer.
  if (!m.perf_detail_null && m.perf_detail_len && *m.perf_detail_len > m.perf_detail.size()) {
    if (*m.perf_detail_len > kMaxPaddedPerfDetail) refuse("perf_detail_len is too large");
    m.perf_detail.resize(std::size_t(*m.perf_detail_len), '\0');
  }
  m.run_sleep_ms = get_or<std::uint32_t>(doc, "run_sleep_ms", 0);
  if (doc.contains("run_duration") && !doc.at("run_duration").is_null()) {
    m.run_duration = doc.at("run_duration").get<std::int64_t>();
  }
  m.frame_id = get_or<bool>(doc, "frame_id", true);
  m.no_work = get_or<bool>(doc, "no_work", false);
  m.npu_cores = get_or<std::uint32_t>(doc, "npu_cores", 3);
  // The core count is limited to 32, the number of bits in the context's 32-bit core_mask.
  if (m.npu_cores > 32) refuse("npu_cores is above 32");

  if (!doc.contains("inputs") || !doc.at("inputs").is_array()) refuse("no list of inputs");
  if (!doc.contains("outputs") || !doc.at("outputs").is_array()) refuse("no list of outputs");
  const json& inputs = doc.at("inputs");
  // Inputs are read before outputs because each output refers to inputs by index.
  for (std::size_t i = 0; i < inputs.size(); ++i) m.inputs.push_back(read_input(inputs[i], i));
  const json& outputs = doc.at("outputs");
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    m.outputs.push_back(read_output(outputs[i], i, m.inputs));
  }
  if (doc.contains("fail")) {
    const json& fail = doc.at("fail");
    if (!fail.is_object()) refuse("fail is not an object");
    for (auto it = fail.begin(); it != fail.end(); ++it) {
      // Keys are checked against the function list, so a misspelt name is refused instead of never
      // firing.
      if (!is_fail_key(it.key())) refuse("fail names no function: " + it.key());
      m.fail[it.key()] = read_codes(it.value(), it.key());
    }
  }
  return m;
}

}  // namespace

std::uint64_t element_count(const Shape& shape) {
  std::uint64_t count = 1;
  for (std::uint32_t extent : shape) {
    // The product saturates at the largest uint64 instead of wrapping. A zero extent skips this
    // test, so any shape holding a zero counts 0 elements, and an empty shape counts 1.
    if (extent && count > std::numeric_limits<std::uint64_t>::max() / extent) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    count *= extent;
  }
  return count;
}

ModelLoad parse_description(const std::uint8_t* data, std::size_t size) {
  ModelLoad load;
  try {
    // Parse errors, failed get conversions and refusals are all std::exceptions, and all of them
    // end up as the error text.
    const json doc = json::parse(data, data + size);
    load.model = read_description(doc);
  } catch (const std::exception& e) {
    load.error = e.what();
  }
  return load;
}

ModelLoad load_container_image(const std::uint8_t* data, std::size_t size) {
  const orvo::core::ContainerParse parse = orvo::core::parse_container(data, size);
  // Data that is not a container, or is cut short, is refused with a message. For any other
  // status, the export-data section is parsed as the JSON description.
  if (parse.status == orvo::core::ContainerStatus::kNotContainer) {
    return {std::nullopt, "the data is not a model container"};
  }
  if (parse.status == orvo::core::ContainerStatus::kTruncated) return {std::nullopt, parse.error};
  const orvo::core::SectionSpan& section = parse.layout.export_data;
  return parse_description(data + section.offset, section.size);
}

}  // namespace simrt
