// The end of set_inputs: the 4 GiB limit, dynamic input shapes, ORVOInput records and the
// submission. An array whose memory already holds the bytes the runtime must read is handed over
// as it is; any other is copied (transposed or gathered) once, natively, into a buffer of the call.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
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

// Buffers that live until the runtime has taken the inputs.
using Buffers = std::vector<std::unique_ptr<std::byte[]>>;

// The bytes of an object through the buffer protocol, held while the view lives.
class BufferView {
 public:
  explicit BufferView(const py::object& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~BufferView() { PyBuffer_Release(&view_); }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;

  const void* data() const { return view_.buf; }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_;
};

// True for a NumPy array (at the C level, not by its __class__) whose tobytes() is NumPy's own, so
// that its memory holds the bytes the runtime must read.
bool has_native_bytes(const py::object& object) {
  PyTypeObject* array_type = py::detail::npy_api::get().PyArray_Type_;
  PyTypeObject* type = Py_TYPE(object.ptr());
  if (type == array_type) return true;
  if (!PyType_IsSubtype(type, array_type)) return false;
  static PyObject* const numpy_tobytes =
      PyObject_GetAttr(reinterpret_cast<PyObject*>(array_type), attr_name("tobytes").ptr());
  py::object own = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type))
                       .attr(attr_name("tobytes"));
  return own.ptr() == numpy_tobytes;
}

// The memory of a NumPy array as a view.
StridedView view_of(py::handle array) {
  const auto a = py::reinterpret_borrow<py::array>(array);
  StridedView view;
  view.data = static_cast<const std::byte*>(a.data());
  view.item_size = static_cast<std::size_t>(a.itemsize());
  view.shape.reserve(static_cast<std::size_t>(a.ndim()));
  view.strides.reserve(static_cast<std::size_t>(a.ndim()));
  for (py::ssize_t k = 0; k < a.ndim(); ++k) {
    view.shape.push_back(static_cast<std::size_t>(a.shape(k)));
    view.strides.push_back(static_cast<std::ptrdiff_t>(a.strides(k)));
  }
  return view;
}

[[noreturn]] void raise_too_large(std::size_t position, const py::object& size) {
  raise_exception(py::str("E Size of inputs[{}] is {} bytes: an input must be smaller than 4 GiB.")
                      .format(position, size));
}

// The address the runtime reads input `tensor` from and its byte count.
std::pair<std::uintptr_t, std::size_t> input_bytes(const InputTensor& tensor, Buffers& buffers) {
  if (!tensor.native) {
    // What tobytes() returned, copied into a buffer of the call.
    const BufferView bytes(tensor.bytes);
    buffers.emplace_back(new std::byte[bytes.size()]);
    std::memcpy(buffers.back().get(), bytes.data(), bytes.size());
    return {reinterpret_cast<std::uintptr_t>(buffers.back().get()), bytes.size()};
  }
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

// Passes the records to orvo_inputs_set. The array stands for the address of its first record,
// which an empty array does not have.
py::object inputs_set(const InputCall& call, const py::object& records) {
  if (call.count == 0) raise_past_end(records, 0);
  py::object result = call.self.attr(attr_name("lib"))
                          .attr(attr_name("orvo_inputs_set"))(call.self.attr(attr_name("context")),
                                                              call.in_num, records);
  const long long ret = result_code(result);
  if (ret < 0) raise_failure("Set inputs failed. error code: {}", ret);
  return result;
}

// The records of an ORVOInput array when their memory is laid out as InputRecordFields; null
// otherwise (a record type replaced by another), and the fields are then set through ctypes.
InputRecordFields* input_records(const py::object& records, std::size_t count) {
  const RecordMemory memory = memory_of(records);
  if (!count || memory.size != count * sizeof(InputRecordFields)) return nullptr;
  return reinterpret_cast<InputRecordFields*>(memory.address);
}

// ctypes' integer fields take any int modulo their width.
std::uint64_t masked(py::handle value) {
  return PyLong_AsUnsignedLongLongMask(value.ptr());
}

}  // namespace

InputTensor input_tensor(const py::object& array) {
  InputTensor tensor;
  tensor.array = array;
  tensor.native = has_native_bytes(array);
  if (tensor.native) tensor.view = view_of(array);
  return tensor;
}

std::size_t dimension_count(const InputTensor& tensor) {
  if (tensor.native) return tensor.view.shape.size();
  return py::len(tensor.array.attr(attr_name("shape")));
}

void transpose(InputTensor& tensor, const std::vector<int>& axes, const py::module_& m) {
  if (tensor.native) {
    tensor.view = orvo::core::permute_axes(tensor.view, axes);
    return;
  }
  py::tuple order(axes.size());
  for (std::size_t k = 0; k < axes.size(); ++k) order[k] = py::int_(axes[k]);
  tensor.array = m.attr(attr_name("np")).attr(attr_name("transpose"))(tensor.array, order);
}

void check_byte_sizes(InputCall& call) {
  for (std::size_t i = 0; i < call.tensors.size(); ++i) {
    InputTensor& tensor = call.tensors[i];
    if (tensor.native) {
      const std::optional<std::size_t> bytes = orvo::core::element_bytes(tensor.view);
      if (bytes && *bytes <= kMaxInputBytes) continue;
      raise_too_large(i, tensor.array.attr(attr_name("nbytes")));
    }
    tensor.bytes = tensor.array.attr(attr_name("tobytes"))();
    const std::size_t size = BufferView(tensor.bytes).size();
    if (size > kMaxInputBytes) raise_too_large(i, py::int_(size));
  }
}

void set_input_shapes(InputCall& call) {
  const py::module_& m = call.m;
  py::object fixed = record_array(m.attr(attr_name("ORVORtTensorAttr")), call.in_num);
  const RecordMemory fixed_memory = memory_of(fixed);
  const std::size_t fixed_stride = call.count ? fixed_memory.size / call.count : 0;
  // Records of either generation share the leading fields the runtime reads here.
  const std::size_t copied = std::min(call.attr_stride, fixed_stride);
  for (std::size_t i = 0; i < call.tensors.size(); ++i) {
    const InputTensor& tensor = call.tensors[i];
    if (i >= call.count) raise_past_end(call.attrs, i);
    TensorAttrFields& attr = call.attr(i);
    py::object shape;  // the Python path's shape, read once
    if (!tensor.native) shape = tensor.array.attr(attr_name("shape"));
    const std::size_t dims = tensor.native ? tensor.view.shape.size() : py::len(shape);
    attr.n_dims = std::uint32_t(dims);
    py::object fmt = py::int_(attr.fmt);
    if (!call.formats[i].equal(fmt)) {
      py::object names = m.attr(attr_name("orvo_input_data_format_str"));
      raise_exception(
          py::str("Set shape for input[{}] failed. input data format = {}, required = {}")
              .format(i, names[call.formats[i]], names[fmt]));
    }
    if (tensor.native) {
      // A record holds 16 extents.
      if (dims > std::size(attr.dims)) throw py::index_error("invalid index");
      for (std::size_t idx = 0; idx < dims; ++idx) {
        attr.dims[idx] = std::uint32_t(tensor.view.shape[idx]);
      }
    } else {
      // Extents of any kind take ctypes' own conversions and refusals.
      py::object record_dims = call.attrs[py::int_(i)].attr(attr_name("dims"));
      for (std::size_t idx = 0; idx < dims; ++idx) {
        record_dims[py::int_(idx)] = shape[py::int_(idx)];
      }
    }
    std::memcpy(reinterpret_cast<std::byte*>(fixed_memory.address) + i * fixed_stride, &attr,
                copied);
  }
  if (call.count == 0) raise_past_end(fixed, 0);
  py::object result = call.self.attr(attr_name("lib"))
                          .attr(attr_name("orvo_set_input_shapes"))(
                              call.self.attr(attr_name("context")), call.in_num, fixed);
  const long long ret = result_code(result);
  if (ret < 0) raise_failure("Set input shape failed. error code: {}", ret);
}

py::object submit_inputs(InputCall& call) {
  py::object record_type = call.m.attr(attr_name("ORVOInput"));
  py::object records = record_array(record_type, call.in_num);
  InputRecordFields* fields = input_records(records, call.count);
  const py::object no_flag = py::int_(0);
  Buffers buffers;
  for (std::size_t i = 0; i < call.count; ++i) {
    if (i >= call.tensors.size()) throw py::index_error("list index out of range");
    const auto [address, size] = input_bytes(call.tensors[i], buffers);
    py::object flag = no_flag;
    if (!call.pass_through.is_none()) flag = call.pass_through[py::int_(i)];
    py::object type = call.types[py::int_(i)];
    const py::object& fmt = call.formats[i];
    if (fields && PyLong_Check(flag.ptr()) && PyLong_Check(type.ptr()) && PyLong_Check(fmt.ptr())) {
      InputRecordFields& record = fields[i];
      record.index = std::uint32_t(i);
      record.buf = reinterpret_cast<const void*>(address);
      record.size = std::uint32_t(size);
      record.pass_through = std::uint8_t(masked(flag));
      record.type = std::int32_t(std::uint32_t(masked(type)));
      record.fmt = std::int32_t(std::uint32_t(masked(fmt)));
    } else {
      // Other values take ctypes' own conversions and refusals.
      records[py::int_(i)] = record_type(i, address, size, flag, type, fmt);
    }
  }
  return inputs_set(call, records);
}

py::object submit_perf_inputs(InputCall& call) {
  py::object record_type = call.m.attr(attr_name("ORVOInput"));
  py::object records = record_array(record_type, call.in_num);
  InputRecordFields* fields = input_records(records, call.count);
  std::vector<std::vector<unsigned char>> buffers;
  buffers.reserve(call.count);
  for (std::size_t i = 0; i < call.count; ++i) {
    const TensorAttrFields& attr = call.attr(i);
    // One byte more keeps the address valid for an input of size 0.
    buffers.emplace_back(std::size_t(attr.size) + 1, 1);
    if (fields) {
      fields[i] = {std::uint32_t(i), buffers.back().data(), attr.size, 0, attr.type, attr.fmt};
    } else {
      records[py::int_(i)] = record_type(i, reinterpret_cast<std::uintptr_t>(buffers.back().data()),
                                         attr.size, 0, attr.type, attr.fmt);
    }
  }
  return inputs_set(call, records);
}

}  // namespace orvo::runtime
