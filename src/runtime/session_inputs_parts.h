// The steps of set_inputs, shared by its files: argument checks and codes (session_inputs.cpp),
// shapes and submission (session_inputs_submit.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tensor_layout.h"

namespace orvo::runtime {

namespace py = pybind11;

// One array of the call. A NumPy array whose bytes are its memory is read natively through `view`
// (axes permuted once transposed). Any other object, one that only looks like an array or a
// subclass with bytes of its own, goes through its Python attributes: `array` becomes
// np.transpose(array, axes) when transposed, and its bytes are what array.tobytes() returns.
struct InputTensor {
  py::object array;  // kept alive until the runtime has read it
  orvo::core::StridedView view;
  bool native = false;
  py::object bytes;  // array.tobytes(), once taken, for the Python path
};

// The fields of ORVOTensorAttr, which ORVORtTensorAttr begins with, laid out as the module's
// records declare them.
struct TensorAttrFields {
  std::uint32_t index;
  std::uint32_t n_dims;
  std::uint32_t dims[16];
  char name[256];
  std::uint32_t n_elems;
  std::uint32_t size;
  std::int32_t fmt;
  std::int32_t type;
  std::int32_t qnt_type;
  std::int8_t fl;
  std::uint32_t zp;
  float scale;
};
static_assert(sizeof(TensorAttrFields) == 360, "ORVOTensorAttr is 360 bytes");

// The fields of ORVOInput.
struct InputRecordFields {
  std::uint32_t index;
  const void* buf;
  std::uint32_t size;
  std::uint8_t pass_through;
  std::int32_t type;
  std::int32_t fmt;
};

// Everything one call works on. The lists are the call's own: the caller's lists are only read.
struct InputCall {
  py::module_ m;
  py::object self;
  py::object in_num;                 // the model's input count as the runtime reported it
  std::size_t count;                 // the same as a number
  py::object attrs;                  // one attribute record per model input
  std::byte* attr_memory = nullptr;  // the records' memory, read and written in place
  std::size_t attr_stride = 0;       // bytes per record
  std::vector<InputTensor> tensors;
  py::object types;                 // type codes, read by position
  std::vector<py::object> formats;  // layout codes, one per array
  py::object pass_through;          // flags, read by position; None: every flag 0

  // The attribute record at `position` (below `count`).
  TensorAttrFields& attr(std::size_t position) const {
    return *reinterpret_cast<TensorAttrFields*>(attr_memory + position * attr_stride);
  }
};

// A new zero-filled array of `count` records of `record_type`: `(record_type * count)()`.
py::object record_array(const py::object& record_type, const py::object& count);

// Raises what ctypes raises for `records[position]` past the end of an array of records.
[[noreturn]] void raise_past_end(const py::object& records, std::size_t position);

// `text` (a string literal) as an interned Python string made on first use: attribute lookups by it
// skip building and hashing the text on every call.
py::handle attr_name(const char* text);

// The tensor for `array`, read natively when its memory holds its bytes.
InputTensor input_tensor(const py::object& array);

// The tensor's dimension count: len(array.shape) on the Python path.
std::size_t dimension_count(const InputTensor& tensor);

// The tensor transposed by `axes`.
void transpose(InputTensor& tensor, const std::vector<int>& axes, const py::module_& m);

// Refuses an array whose byte size does not fit the runtime's 32-bit size field. The bytes of a
// tensor on the Python path are taken here.
void check_byte_sizes(InputCall& call);

// The actual shapes to the runtime, for models with dynamic input shapes.
void set_input_shapes(InputCall& call);

// Marshals the arrays into ORVOInput records and submits them; the runtime's result.
py::object submit_inputs(InputCall& call);

// The performance-evaluation feed: every input gets its queried byte size of ones.
py::object submit_perf_inputs(InputCall& call);

}  // namespace orvo::runtime
