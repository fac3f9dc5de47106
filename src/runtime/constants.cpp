// Numeric vocabulary and lookup tables of the runtime library's interface.
#include <iterator>
#include <string>
#include <utility>

#include "module_parts.h"

namespace orvo::runtime {

namespace {

// One module attribute bound by bind_ints; the value is long long so that 0x80000000 (2147483648,
// above a 32-bit int's maximum) fits.
struct IntConstant {
  const char* name;
  long long value;
};

// In module order; ORVO_FLAG_PRIV_DUMP_FEATURE_QUANT is derived below, after its two parts.
const IntConstant kLimitsQueriesFlags[] = {
    {"ORVO_MAX_DIMS", 16},
    {"ORVO_MAX_NUM_CHANNEL", 15},
    {"ORVO_MAX_NAME_LEN", 256},
    {"ORVO_MAX_DYNAMIC_SHAPE_NUM", 512},
    {"ORVO_QUERY_IN_OUT_NUM", 0},
    {"ORVO_QUERY_INPUT_ATTR", 1},
    {"ORVO_QUERY_OUTPUT_ATTR", 2},
    {"ORVO_QUERY_PERF_DETAIL", 3},
    {"ORVO_QUERY_PERF_RUN", 4},
    {"ORVO_QUERY_SDK_VERSION", 5},
    {"ORVO_QUERY_MEM_SIZE", 6},
    {"ORVO_QUERY_CUSTOM_STRING", 7},
    {"ORVO_QUERY_NATIVE_INPUT_ATTR", 8},
    {"ORVO_QUERY_NATIVE_OUTPUT_ATTR", 9},
    {"ORVO_QUERY_NATIVE_NHWC_INPUT_ATTR", 10},
    {"ORVO_QUERY_NATIVE_NHWC_OUTPUT_ATTR", 11},
    {"ORVO_QUERY_DEVICE_MEM_INFO", 12},
    {"ORVO_QUERY_INPUT_DYNAMIC_RANGE", 13},
    {"ORVO_QUERY_CURRENT_INPUT_ATTR", 14},
    {"ORVO_QUERY_CURRENT_OUTPUT_ATTR", 15},
    {"ORVO_FLAG_PRIOR_HIGH", 0x0},
    {"ORVO_FLAG_PRIOR_MEDIUM", 0x1},
    {"ORVO_FLAG_PRIOR_LOW", 0x2},
    {"ORVO_FLAG_ASYNC_MASK", 0x4},
    {"ORVO_FLAG_COLLECT_PERF_MASK", 0x8},
    {"ORVO_FLAG_PRIV_COLLECT_MEMPROFILE_MASK", 0x80000000LL},
    {"ORVO_FLAG_PRIV_ORVO_PRECOMPILE_MASK", 0x40000000},
    {"ORVO_FLAG_LOAD_MODEL_IN_NPU", 0x10},
    {"ORVO_FLAG_PRIV_DUMP_FEATURE", 0x20000000},
    {"ORVO_FLAG_PRIV_DUMP_NEED_QUANT", 0x10000000},
};

// The order here is the order of CURRENT_SUPPORT_NPU_CORE_MODE and of orvo_npu_core_mode; every
// name is read back as a module attribute, so each must also appear in kCoreMasks.
const char* const kCoreModeNames[] = {"NPU_CORE_AUTO", "NPU_CORE_0",   "NPU_CORE_1",
                                      "NPU_CORE_2",    "NPU_CORE_0_1", "NPU_CORE_0_1_2",
                                      "NPU_CORE_ALL"};
// Single cores are one bit each (1, 2, 4), and a combination is their OR. For example,
// NPU_CORE_0_1 = 1|2 = 3 and NPU_CORE_0_1_2 = 1|2|4 = 7.
const IntConstant kCoreMasks[] = {
    {"NPU_CORE_AUTO", 0}, {"NPU_CORE_0", 1},     {"NPU_CORE_1", 2},       {"NPU_CORE_2", 4},
    {"NPU_CORE_0_1", 3},  {"NPU_CORE_0_1_2", 7}, {"NPU_CORE_ALL", 0xffff}};

const IntConstant kLayouts[] = {{"ORVO_TENSOR_NCHW", 0},
                                {"ORVO_TENSOR_NHWC", 1},
                                {"ORVO_TENSOR_NC1HWC2", 2},
                                {"ORVO_TENSOR_UNDEFINED", 3}};

// The first member names a constant from kLayouts; it is looked up at bind time, so the resulting
// dict is keyed by the integer. For example, 1 maps to "nhwc".
const std::pair<const char*, const char*> kLayoutNames[] = {{"ORVO_TENSOR_NCHW", "nchw"},
                                                            {"ORVO_TENSOR_NHWC", "nhwc"},
                                                            {"ORVO_TENSOR_NC1HWC2", "nc1hwc2"},
                                                            {"ORVO_TENSOR_UNDEFINED", "undefined"}};

// The type code is the position in this list: float32 is 0, int8 is 2 and bool is 9.
const char* const kElementTypes[] = {"float32", "float16", "int8",   "uint8", "int16",
                                     "uint16",  "int32",   "uint32", "int64", "bool"};

// The key is the result code, counting down from 0. ORVO_SUCC is "0", ORVO_ERR_FAIL is "-1", and
// the last of these 15 names is "-14".
const char* const kResultNames[] = {"ORVO_SUCC",
                                    "ORVO_ERR_FAIL",
                                    "ORVO_ERR_TIMEOUT",
                                    "ORVO_ERR_DEVICE_UNAVAILABLE",
                                    "ORVO_ERR_MALLOC_FAIL",
                                    "ORVO_ERR_PARAM_INVALID",
                                    "ORVO_ERR_MODEL_INVALID",
                                    "ORVO_ERR_CTX_INVALID",
                                    "ORVO_ERR_INPUT_INVALID",
                                    "ORVO_ERR_OUTPUT_INVALID",
                                    "ORVO_ERR_DEVICE_UNMATCH",
                                    "ORVO_ERR_INCOMPATILE_PRE_COMPILE_MODEL",
                                    "ORVO_ERR_INCOMPATILE_OPTIMIZATION_LEVEL_VERSION",
                                    "ORVO_ERR_TARGET_PLATFORM_UNMATCH",
                                    "ORVO_ERR_NON_PRE_COMPILED_MODEL_ON_MINI_DRIVER"};

// A name that appears twice ends up with its later value, since each assignment replaces the
// attribute.
void bind_ints(py::module_& m, const IntConstant* begin, const IntConstant* end) {
  for (const IntConstant* c = begin; c != end; ++c) m.attr(c->name) = py::int_(c->value);
}

}  // namespace

// Later steps read constants back with m.attr, so each table is bound before anything that reads
// from it.
void bind_interface_constants(py::module_& m) {
  py::list multi_npu_soc;
  multi_npu_soc.append("TQ2400");
  multi_npu_soc.append("TQ2300");
  m.attr("MULTI_NPU_SOC") = multi_npu_soc;

  // Binds both dump bits before the sum that follows, which adds them as Python ints: 0x20000000 +
  // 0x10000000 = 0x30000000.
  bind_ints(m, std::begin(kLimitsQueriesFlags), std::end(kLimitsQueriesFlags));
  // Derived from the values bound at this moment, as the table says.
  m.attr("ORVO_FLAG_PRIV_DUMP_FEATURE_QUANT") =
      m.attr("ORVO_FLAG_PRIV_DUMP_FEATURE") + m.attr("ORVO_FLAG_PRIV_DUMP_NEED_QUANT");

  bind_ints(m, std::begin(kCoreMasks), std::end(kCoreMasks));
  py::list modes;
  // Reads back the masks bound just above, so the tuple holds integers, not names: (0, 1, 2, 4, 3,
  // 7, 65535).
  for (const char* name : kCoreModeNames) modes.append(m.attr(name));
  m.attr("CURRENT_SUPPORT_NPU_CORE_MODE") = py::tuple(modes);

  bind_ints(m, std::begin(kLayouts), std::end(kLayouts));
  m.attr("EVAL_MEMORY_MIN_DRV_VER") = "0.9.4";
  m.attr("PRECOMPILE_MIN_DRV_VER") = "0.9.7";

  py::dict data_type;
  int code = 0;
  // The post-increment gives each type its list position, starting at 0.
  for (const char* name : kElementTypes) data_type[name] = code++;
  m.attr("orvo_input_data_type") = data_type;

  py::dict data_format;
  // Only these two layouts are offered as input formats; NC1HWC2 and UNDEFINED are left out.
  data_format["nchw"] = m.attr("ORVO_TENSOR_NCHW");
  data_format["nhwc"] = m.attr("ORVO_TENSOR_NHWC");
  m.attr("orvo_input_data_format") = data_format;

  py::dict format_names;
  // Each key is the integer bound for the constant, e.g. 0 maps to "nchw".
  for (const auto& [constant, text] : kLayoutNames) format_names[m.attr(constant)] = text;
  m.attr("orvo_input_data_format_str") = format_names;
}

void bind_result_names_and_paths(py::module_& m) {
  py::dict ret_code;
  int code = 0;
  // The post-decrement maps the first name to "0", then "-1", and so on; the keys are strings, not
  // integers.
  for (const char* name : kResultNames) ret_code[py::str(std::to_string(code--))] = name;
  m.attr("orvo_runtime_api_ret_code") = ret_code;

  py::dict core_mode;
  for (const char* name : kCoreModeNames) {
    // NPU_CORE_ALL is skipped, so this dict maps the six remaining masks to their names, e.g. 3 to
    // "NPU_CORE_0_1" and 0 to "NPU_CORE_AUTO".
    if (std::string(name) != "NPU_CORE_ALL") core_mode[m.attr(name)] = name;
  }
  m.attr("orvo_npu_core_mode") = core_mode;

  m.attr("RELAYD") = "relayd";
  m.attr("DEVICE_COMPATIBLE_NODE") = "/proc/device-tree/compatible";
  m.attr("NPU_NODE") = "/sys/bus/platform/devices/ffbc0000.npu";
  m.attr("NPU_DRIVER_NODE") = "/dev/dri/renderD129";
  m.attr("LIBORVORT_PATH") = "/usr/lib/liborvort.so";

  // Fixed paths that only the container check and the library search read, at call time.
  m.attr("_DOCKERENV") = "/.dockerenv";
  // Needs the module's `os` attribute to be bound already; the join uses the separator of the host
  // it runs on.
  py::object join = m.attr("os").attr("path").attr("join");
  m.attr("_RUNTIME_LIB_CANDIDATES") = py::make_tuple(
      join("/", "usr", "lib", "liborvo_runtime.so"),
      join("/", "usr", "lib64", "liborvo_runtime.so"), join("/", "usr", "lib", "liborvort.so"));
}

}  // namespace orvo::runtime
