/*
 * Helpers shared by the session methods for talking to the runtime library. Records are created by
 * name from the module, and memory_of exposes a record's raw address and size. query passes that
 * memory to orvo_query and turns the reply into an integer through result_code. raise_failure
 * formats an error message whose code is named through named_result and raises it.
 */
#include "session_calls.h"

#include "pyops.h"
#include "runtime_module.h"
#include "session_inputs_parts.h"

namespace orvo::runtime {

py::object new_record(const char* name) {
  return module().attr(attr_name(name))();
}

// The buffer is released at once, so the returned address stays valid only while the caller keeps
// the record alive.
RecordMemory memory_of(py::handle record) {
  // A ctypes instance exports exactly its own memory.
  Py_buffer view;
  if (PyObject_GetBuffer(record.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  const RecordMemory memory{reinterpret_cast<std::uintptr_t>(view.buf),
                            static_cast<std::size_t>(view.len)};
  PyBuffer_Release(&view);
  return memory;
}

bool uses_extended_records(py::handle self) {
  // The extended record family applies exactly when npu_model contains the substring ZENA.
  return contains(self.attr(attr_name("npu_model")), attr_name("ZENA"));
}

long long query(py::handle self, py::handle command, py::handle record) {
  const RecordMemory memory = memory_of(record);
  // The address travels as c_void_p and the size as the record's byte length, so the library fills
  // the record in place.
  py::object address = module().attr(attr_name("c_void_p"))(memory.address);
  py::object result = self.attr(attr_name("lib"))
                          .attr(attr_name("orvo_query"))(self.attr(attr_name("context")), command,
                                                         address, memory.size);
  return result_code(result);
}

long long result_code(py::handle result) {
  // Exact ints take a fast path. A -1 with an error pending means the value overflowed long long.
  if (PyLong_CheckExact(result.ptr())) {
    const long long value = PyLong_AsLongLong(result.ptr());
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return value;
  }
  // Other objects go through int() first. For example, True becomes 1, and a value outside long
  // long raises.
  return py::int_(py::reinterpret_borrow<py::object>(result)).cast<long long>();
}

void raise_failure(const char* message, long long result) {
  raise_exception(py::str(message).format(named_result(result)));
}

// The leading value fills the first {} and the named code fills the second.
void raise_failure(const char* message, py::handle leading, long long result) {
  raise_exception(py::str(message).format(leading, named_result(result)));
}

}  // namespace orvo::runtime
