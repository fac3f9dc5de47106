// The end of set_inputs: the 4 GiB limit, dynamic input shapes, ORVOInput records and the
// submission. An array whose memory already holds the bytes the runtime must read is handed over
// as it is; any other is copied (transposed or gathered) once, natively, into a buffer of the call.
#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pyops.h"
#include "runtime_module.h"
#include "session_calls.h"
#include "session_inputs_parts.h"

namespace orvo::runtime {

namespace {

using orvo::core::StridedView;

// ORVOInput.size is an unsigned 32-bit field.
constexpr std::uint64_t kMaxInputBytes = 0xFFFFFFFFull;

std::uintptr_t address_value(py::handle ctypes_object) {
  return module().attr(attr_name("addressof"))(ctypes_object).cast<std::uintptr_t>();
}

// Buffers that live until the runtime has taken the inputs.
using Buffers = std::vector<std::unique_ptr<std::byte[]>>;

// The address the runtime reads input `tensor` from and its byte count.
std::pair<std::uintptr_t, std::size_t> input_bytes(const InputTensor& tensor, Buffers& buffers) {
  const StridedView& view = tensor.view;
  const std::size_t bytes = *orvo::core::element_bytes(view);
  if (orvo::core::is_row_major(view)) {
    return {reinterpret_cast<std::uintptr_t>(view.data), bytes};
  }
  buffers.emplace_back(new std::byte[bytes]);
  std::byte* buffer = buffers.back().get();
  {
    py::gil_scoped_release unlocked;
    orvo::core::copy_row_major(view, buffer);
  }
  return {reinterpret_cast<std::uintptr_t>(buffer), bytes};
}

// Passes the records to orvo_inputs_set; an empty array has no first record to point at.
py::object inputs_set(const InputCall& call, py::handle records) {
  py::object first = py::reinterpret_borrow<py::object>(records)[py::int_(0)];
  py::object result =
      call.self.attr(attr_name("lib"))
          .attr(attr_name("orvo_inputs_set"))(call.self.attr(attr_name("context")), call.in_num,
                                              call.m.attr(attr_name("byref"))(first));
  const long long ret = result_code(result);
  if (ret < 0) raise_failure("Set inputs failed. error code: {}", ret);
  return result;
}

}  // namespace

StridedView view_of(py::handle array) {
  const auto a = py::reinterpret_borrow<py::array>(array);
  StridedView view;
  view.data = static_cast<const std::byte*>(a.data());
  view.item_size = static_cast<std::size_t>(a.itemsize());
  for (py::ssize_t k = 0; k < a.ndim(); ++k) {
    view.shape.push_back(static_cast<std::size_t>(a.shape(k)));
    view.strides.push_back(static_cast<std::ptrdiff_t>(a.strides(k)));
  }
  return view;
}

void check_byte_sizes(const InputCall& call) {
  for (std::size_t i = 0; i < call.tensors.size(); ++i) {
    const std::optional<std::size_t> bytes = orvo::core::element_bytes(call.tensors[i].view);
    if (!bytes || *bytes > kMaxInputBytes) {
      raise_exception(py::str("E Size of inputs[{}] is {} bytes: an input must be smaller than "
                              "4 GiB.")
                          .format(i, call.tensors[i].array.attr(attr_name("nbytes"))));
    }
  }
}

void set_input_shapes(InputCall& call) {
  const py::module_& m = call.m;
  py::object rt_type = m.attr(attr_name("ORVORtTensorAttr"));
  py::object fixed = (rt_type * call.in_num)();
  py::object names = m.attr(attr_name("orvo_input_data_format_str"));
  const std::size_t rt_size = m.attr(attr_name("sizeof"))(rt_type).cast<std::size_t>();
  for (std::size_t i = 0; i < call.tensors.size(); ++i) {
    const StridedView& view = call.tensors[i].view;
    py::object attr = call.attrs[py::int_(i)];
    attr.attr(attr_name("n_dims")) = view.shape.size();
    py::object fmt = attr.attr(attr_name("fmt"));
    if (!call.formats[i].equal(fmt)) {
      raise_exception(
          py::str("Set shape for input[{}] failed. input data format = {}, required = {}")
              .format(i, names[call.formats[i]], names[fmt]));
    }
    py::object dims = attr.attr(attr_name("dims"));
    for (std::size_t idx = 0; idx < view.shape.size(); ++idx) dims[py::int_(idx)] = view.shape[idx];
    // Records of either generation share the leading fields the runtime reads here.
    py::object slot = fixed[py::int_(i)];
    const std::size_t size =
        std::min(m.attr(attr_name("sizeof"))(attr).cast<std::size_t>(), rt_size);
    std::memcpy(reinterpret_cast<void*>(address_value(slot)),
                reinterpret_cast<const void*>(address_value(attr)), size);
  }
  py::object first = fixed[py::int_(0)];
  py::object result =
      call.self.attr(attr_name("lib"))
          .attr(attr_name("orvo_set_input_shapes"))(call.self.attr(attr_name("context")),
                                                    call.in_num, m.attr(attr_name("byref"))(first));
  const long long ret = result_code(result);
  if (ret < 0) raise_failure("Set input shape failed. error code: {}", ret);
}

py::object submit_inputs(InputCall& call) {
  py::object record_type = call.m.attr(attr_name("ORVOInput"));
  py::object records = (record_type * call.in_num)();
  Buffers buffers;
  for (std::size_t i = 0; i < call.count; ++i) {
    if (i >= call.tensors.size()) throw py::index_error("list index out of range");
    const auto [address, size] = input_bytes(call.tensors[i], buffers);
    records[py::int_(i)] = record_type(i, address, size, call.pass_through[py::int_(i)],
                                       call.types[py::int_(i)], call.formats[i]);
  }
  return inputs_set(call, records);
}

py::object submit_perf_inputs(InputCall& call) {
  py::object record_type = call.m.attr(attr_name("ORVOInput"));
  py::object records = (record_type * call.in_num)();
  std::vector<std::vector<unsigned char>> buffers;
  buffers.reserve(call.count);
  for (std::size_t i = 0; i < call.count; ++i) {
    py::object attr = call.attrs[py::int_(i)];
    py::object size = attr.attr(attr_name("size"));
    // One byte more keeps the address valid for an input of size 0.
    buffers.emplace_back(size.cast<std::size_t>() + 1, 1);
    records[py::int_(i)] =
        record_type(i, reinterpret_cast<std::uintptr_t>(buffers.back().data()), size, 0,
                    attr.attr(attr_name("type")), attr.attr(attr_name("fmt")));
  }
  return inputs_set(call, records);
}

}  // namespace orvo::runtime
