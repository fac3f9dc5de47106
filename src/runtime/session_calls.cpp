#include "session_calls.h"

#include "pyops.h"
#include "runtime_module.h"

namespace orvo::runtime {

namespace {

// Released objects, held weakly so that the mark goes with the object. Created on first use
// under the GIL; the import may let another thread in, hence the second test.
py::object released_objects() {
  static PyObject* set = nullptr;
  if (!set) {
    py::object created = py::module_::import("weakref").attr("WeakSet")();
    if (!set) set = created.release().ptr();
  }
  return py::reinterpret_borrow<py::object>(set);
}

}  // namespace

bool is_released(py::handle self) {
  return contains(released_objects(), self);
}

void mark_released(py::handle self) {
  released_objects().attr("add")(self);
}

void require_not_released(py::handle self) {
  if (is_released(self)) raise_exception("The runtime has been released.");
}

py::object new_record(const char* name) {
  return module().attr(name)();
}

py::object address_of(py::handle record) {
  py::module_ m = module();
  return m.attr("cast")(m.attr("pointer")(record), m.attr("c_void_p"));
}

bool uses_extended_records(py::handle self) {
  return contains(self.attr("npu_model"), py::str("ZENA"));
}

long long query(py::handle self, py::handle command, py::handle record) {
  py::object result = self.attr("lib").attr("orvo_query")(
      self.attr("context"), command, address_of(record), module().attr("sizeof")(record));
  return result_code(result);
}

long long result_code(py::handle result) {
  return py::int_(py::reinterpret_borrow<py::object>(result)).cast<long long>();
}

void raise_failure(const char* message, long long result) {
  raise_exception(py::str(message).format(named_result(result)));
}

void raise_failure(const char* message, py::handle leading, long long result) {
  raise_exception(py::str(message).format(leading, named_result(result)));
}

}  // namespace orvo::runtime
