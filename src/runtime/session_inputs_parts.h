// The steps of set_inputs, shared by its files: argument checks and codes (session_inputs.cpp),
// shapes and submission (session_inputs_submit.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "tensor_layout.h"

namespace orvo::runtime {

namespace py = pybind11;

// One array of the call: the caller's object, kept alive until the runtime has read it, and the
// view of its memory in the order the runtime must read it (axes permuted once transposed).
struct InputTensor {
  py::object array;
  orvo::core::StridedView view;
};

// Everything one call works on. The lists are the call's own: the caller's lists are only read.
struct InputCall {
  py::module_ m;
  py::object self;
  py::object in_num;  // the model's input count as the runtime reported it
  std::size_t count;  // the same as a number
  py::object attrs;   // one attribute record per model input
  std::vector<InputTensor> tensors;
  py::object types;                 // type codes, read by position
  std::vector<py::object> formats;  // layout codes, one per array
  py::object pass_through;          // flags, read by position
};

// `text` (a string literal) as an interned Python string made on first use: attribute lookups by it
// skip building and hashing the text on every call.
py::handle attr_name(const char* text);

// The memory of a NumPy array as a view.
orvo::core::StridedView view_of(py::handle array);

// Refuses an array whose byte size does not fit the runtime's 32-bit size field.
void check_byte_sizes(const InputCall& call);

// The actual shapes to the runtime, for models with dynamic input shapes.
void set_input_shapes(InputCall& call);

// Marshals the arrays into ORVOInput records and submits them; the runtime's result.
py::object submit_inputs(InputCall& call);

// The performance-evaluation feed: every input gets its queried byte size of ones.
py::object submit_perf_inputs(InputCall& call);

}  // namespace orvo::runtime
