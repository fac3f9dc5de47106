// Collecting a run's outputs: float32 arrays copied straight out of the runtime's buffers.
#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <vector>

#include "output_copy.h"
#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"
#include "session_calls.h"
#include "session_inputs_parts.h"
#include "zero_buffer.h"

namespace orvo::runtime {

namespace {

using orvo::core::OutputCopy;
using Float32Array = py::array_t<float, py::array::c_style>;

constexpr std::size_t kUnlockedCopyBytes = 256 * 1024;

// np.empty(shape, float32): the array the values of one output are copied into.
Float32Array empty_float32(py::handle empty, py::handle shape) {
  py::object array = empty(shape, py::dtype::of<float>());
  if (py::isinstance<Float32Array>(array)) {
    return py::reinterpret_steal<Float32Array>(array.release());
  }
  return Float32Array(std::move(array));
}

// Copies the output that `record` describes into `target`; the copy's failure as the message to
// raise, or empty.
std::string copy_output(const OutputRecord& record, Float32Array& target) {
  const void* source = record.buf;
  const std::uint64_t source_bytes = record.size;
  const auto count = static_cast<std::size_t>(target.size());
  float* data = target.mutable_data();
  // Large copies let other threads run meanwhile; small ones are cheaper than the hand-over.
  OutputCopy status;
  if (count * sizeof(float) >= kUnlockedCopyBytes) {
    py::gil_scoped_release unlocked;
    status = orvo::core::copy_float32_output(source, source_bytes, count, data);
  } else {
    status = orvo::core::copy_float32_output(source, source_bytes, count, data);
  }
  switch (status) {
    case OutputCopy::ok:
      return {};
    case OutputCopy::null_buffer:
      return "NULL pointer access";
    case OutputCopy::short_buffer:
      break;
  }
  return "buffer is smaller than requested size";
}

}  // namespace

Obj get_outputs(Obj self, Obj get_frame_id) {
  const CallHold hold(self);
  py::module_ m = module();
  py::object out_num = self.attr(attr_name("get_in_out_num"))()[py::int_(1)];
  const auto count = out_num.cast<std::size_t>();
  py::object outputs_array = (py::object(m.attr(attr_name("ORVOOutput"))) * out_num)();
  py::object output_extend = new_record("ORVOOutputExtend");

  // Every shape is asked for before the outputs; the arrays receive the values directly.
  std::vector<Float32Array> arrays;
  arrays.reserve(count);
  py::object get_output_shape = self.attr(attr_name("get_output_shape"));
  py::object empty = m.attr(attr_name("np")).attr(attr_name("empty"));
  for (std::size_t i = 0; i < count; ++i) {
    arrays.push_back(empty_float32(empty, get_output_shape(i)));
  }

  // Zero-filled buffers offered to the runtime, 4 bytes per element; it may hand back its own.
  std::vector<core::ZeroBuffer> buffers;
  buffers.reserve(count);
  OutputRecord* records = record_fields<OutputRecord>(outputs_array, count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto elements = static_cast<std::size_t>(arrays[i].size());
    buffers.emplace_back(elements == 0 ? 4 : elements * 4);
    records[i].want_float = 1;
    records[i].is_prealloc = 0;
    records[i].index = static_cast<std::uint32_t>(i);
    records[i].buf = buffers.back().data();
    records[i].size = static_cast<std::uint32_t>(elements);
  }

  py::list outputs;
  py::object lib = self.attr(attr_name("lib"));
  py::object context = self.attr(attr_name("context"));
  py::object byref = m.attr(attr_name("byref"));
  py::object first = byref(outputs_array[py::int_(0)]);
  const long long ret = result_code(
      lib.attr(attr_name("orvo_outputs_get"))(context, out_num, first, byref(output_extend)));
  if (ret < 0) raise_failure("E Get outputs failed, error code: {}", ret);

  // Once the runtime has handed out its buffers they always go back, even when a copy fails.
  std::string copy_error;
  for (std::size_t i = 0; i < count && copy_error.empty(); ++i) {
    copy_error = copy_output(records[i], arrays[i]);
    if (copy_error.empty()) outputs.append(arrays[i]);
  }
  const long long released =
      result_code(lib.attr(attr_name("orvo_outputs_release"))(context, out_num, first));
  if (released < 0) {
    m.attr(attr_name("orvoLog"))
        .attr(attr_name("w"))(
            py::str("Release outputs failed, ret code: {}").format(named_result(released)));
  }
  if (!copy_error.empty()) throw py::value_error(copy_error);

  if (truthy(get_frame_id)) outputs.append(output_extend.attr(attr_name("frame_id")));
  return outputs;
}

}  // namespace orvo::runtime
