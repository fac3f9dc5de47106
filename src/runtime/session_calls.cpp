#include "session_calls.h"

#include <unordered_set>

#include "pyops.h"
#include "runtime_module.h"

namespace orvo::runtime {

namespace {

// Released objects by address. Every access holds the GIL. A weak reference to each object takes
// its mark away when the object dies, so a new object at the same address starts live.
std::unordered_set<PyObject*>& released_objects() {
  static auto* objects = new std::unordered_set<PyObject*>();
  return *objects;
}

}  // namespace

bool is_released(py::handle self) {
  return released_objects().count(self.ptr()) != 0;
}

void mark_released(py::handle self) {
  if (is_released(self)) return;
  PyObject* key = self.ptr();
  py::cpp_function forget([key](py::handle reference) {
    released_objects().erase(key);
    reference.dec_ref();
  });
  py::weakref(self, forget).release();  // owned by its own callback from now on
  released_objects().insert(key);
}

void require_not_released(py::handle self) {
  if (is_released(self)) raise_exception("The runtime has been released.");
}

py::object new_record(const char* name) {
  return module().attr(name)();
}

py::object address_of(py::handle record) {
  // The value that cast(pointer(record), c_void_p) gives, without building a pointer object.
  py::module_ m = module();
  return m.attr("c_void_p")(m.attr("addressof")(record));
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
