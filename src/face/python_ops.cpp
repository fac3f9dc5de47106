/*
 * Wraps CPython C API calls so that each error return becomes py::error_already_set, carrying the
 * pending Python exception through C++. unpack mirrors the interpreter's unpacking messages, and
 * open_file calls builtins.open.
 */
#include "python_ops.h"

#include <string>

namespace orvo::face {

void raise_exception(py::handle message) {
  PyErr_SetObject(PyExc_Exception, message.ptr());
  throw py::error_already_set();
}

void raise_exception(const char* message) {
  raise_exception(py::str(message));
}

bool truthy(py::handle value) {
  const int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

bool contains(py::handle container, py::handle item) {
  const int result = PySequence_Contains(container.ptr(), item.ptr());
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

py::tuple unpack(py::handle value, std::size_t count) {
  PyObject* iterator = PyObject_GetIter(value.ptr());
  if (!iterator) {
    // Only TypeError becomes the unpacking message; other errors escape as raised.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    const std::string type_name = py::str(py::type::handle_of(value).attr("__name__"));
    throw py::type_error("cannot unpack non-iterable " + type_name + " object");
  }
  py::object it = py::reinterpret_steal<py::object>(iterator);
  py::tuple items(count);
  // One pass more than count probes for a surplus item. With count 2, [1, 2] ends on the third
  // pass and returns, [1, 2, 3] yields 3 there and raises, and [1] ends on the second pass with
  // "got 1".
  for (std::size_t i = 0; i <= count; ++i) {
    PyObject* next = PyIter_Next(it.ptr());
    if (!next) {
      // A null from PyIter_Next means exhaustion unless an error is set.
      if (PyErr_Occurred()) throw py::error_already_set();
      if (i == count) return items;
      throw py::value_error("not enough values to unpack (expected " + std::to_string(count) +
                            ", got " + std::to_string(i) + ")");
    }
    py::object item = py::reinterpret_steal<py::object>(next);
    if (i == count) {
      throw py::value_error("too many values to unpack (expected " + std::to_string(count) + ")");
    }
    items[i] = item;
  }
  return items;
}

py::object open_file(py::handle path, const char* mode) {
  return py::module_::import("builtins").attr("open")(path, mode);
}

}  // namespace orvo::face
