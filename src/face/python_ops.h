// Python-level operations the modules share, with the interpreter's own rules and messages:
// raising the generic exception, truth tests, membership, unpacking and files closed after use.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>

namespace orvo::face {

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

// The interpreter's open(path, mode).
py::object open_file(py::handle path, const char* mode);

// Runs `step` and closes the open file `f` afterwards, also when the step fails (the step's error
// is the one that escapes), as a `with` block over the file does.
template <typename Step>
void close_after(const py::object& f, Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (...) {
    try {
      f.attr("close")();
    } catch (py::error_already_set&) {
    }
    throw;
  }
  f.attr("close")();
}

// `with open(path, mode) as f: step(f)`.
template <typename Step>
void with_open_file(py::handle path, const char* mode, Step&& step) {
  const py::object f = open_file(path, mode);
  close_after(f, [&] { step(f); });
}

}  // namespace orvo::face
