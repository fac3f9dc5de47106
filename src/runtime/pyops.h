// Python-level operations the runtime methods share: raising the generic exception, truth tests,
// membership and sequence unpacking with the interpreter's own rules and messages.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace orvo::runtime {

namespace py = pybind11;

// Raises Exception(message).
[[noreturn]] void raise_exception(py::handle message);
[[noreturn]] void raise_exception(const char* message);

// bool(value), letting an error of __bool__ escape.
bool truthy(py::handle value);

// `item in container`.
bool contains(py::handle container, py::handle item);

// `a, b, ... = value` with `count` targets: ValueError for another number of items, TypeError for
// a value that is not iterable.
py::tuple unpack(py::handle value, std::size_t count);

}  // namespace orvo::runtime
