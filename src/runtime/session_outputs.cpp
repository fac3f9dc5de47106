// Collecting a run's outputs: float32 arrays copied straight out of the runtime's buffers.
#include <pybind11/numpy.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "output_copy.h"
#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"
#include "session_calls.h"

namespace orvo::runtime {

namespace {

using orvo::core::OutputCopy;

constexpr std::size_t kUnlockedCopyBytes = 256 * 1024;

const void* pointer_value(py::handle address) {
  if (address.is_none()) return nullptr;
  return reinterpret_cast<const void*>(address.cast<std::uintptr_t>());
}

// Copies output `record` into `target`; the copy's failure as the message to raise, or empty.
std::string copy_output(py::handle record, py::array_t<float, py::array::c_style>& target) {
  const void* source = pointer_value(record.attr("buf"));
  const auto source_bytes = record.attr("size").cast<std::uint64_t>();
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
  require_not_released(self);
  py::module_ m = module();
  py::object out_num = self.attr("get_in_out_num")()[py::int_(1)];
  const auto count = out_num.cast<std::size_t>();
  py::object outputs_array = (py::object(m.attr("ORVOOutput")) * out_num)();
  py::object output_extend = new_record("ORVOOutputExtend");

  // Every shape is asked for before the outputs; the arrays receive the values directly.
  std::vector<py::array_t<float, py::array::c_style>> arrays;
  for (std::size_t i = 0; i < count; ++i) {
    py::object shape = self.attr("get_output_shape")(i);
    arrays.push_back(m.attr("np").attr("empty")(shape, py::arg("dtype") = "float32"));
  }

  // Zero-filled buffers offered to the runtime, 4 bytes per element; it may hand back its own.
  // calloc leaves large zero buffers untouched until someone writes them.
  std::vector<std::unique_ptr<void, decltype(&std::free)>> buffers;
  buffers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto elements = static_cast<std::size_t>(arrays[i].size());
    buffers.emplace_back(std::calloc(elements == 0 ? 1 : elements, 4), &std::free);
    if (!buffers.back()) throw std::bad_alloc();
    py::object record = outputs_array[py::int_(i)];
    record.attr("want_float") = 1;
    record.attr("is_prealloc") = 0;
    record.attr("index") = i;
    record.attr("buf") = reinterpret_cast<std::uintptr_t>(buffers.back().get());
    record.attr("size") = elements;
  }

  py::list outputs;
  py::object lib = self.attr("lib");
  py::object first = m.attr("byref")(outputs_array[py::int_(0)]);
  const long long ret = result_code(lib.attr("orvo_outputs_get")(
      self.attr("context"), out_num, first, m.attr("byref")(output_extend)));
  if (ret < 0) raise_failure("E Get outputs failed, error code: {}", ret);

  // Once the runtime has handed out its buffers they always go back, even when a copy fails.
  std::string copy_error;
  for (std::size_t i = 0; i < count && copy_error.empty(); ++i) {
    copy_error = copy_output(outputs_array[py::int_(i)], arrays[i]);
    if (copy_error.empty()) outputs.append(arrays[i]);
  }
  const long long released =
      result_code(lib.attr("orvo_outputs_release")(self.attr("context"), out_num, first));
  if (released < 0) {
    m.attr("orvoLog").attr("w")(
        py::str("Release outputs failed, ret code: {}").format(named_result(released)));
  }
  if (!copy_error.empty()) throw py::value_error(copy_error);

  if (truthy(get_frame_id)) outputs.append(output_extend.attr("frame_id"));
  return outputs;
}

}  // namespace orvo::runtime
