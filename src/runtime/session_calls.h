// What the session's operations share: the released mark, fresh records, the query call and the
// naming of failed runtime results.
#pragma once

#include <pybind11/pybind11.h>

namespace orvo::runtime {

namespace py = pybind11;

// After release the runtime library is unloaded: a runtime operation on the object must not reach
// it. Raises Exception("The runtime has been released.") for a released object.
void require_not_released(py::handle self);
bool is_released(py::handle self);
void mark_released(py::handle self);

// A new zero-filled instance of the module's record `name`.
py::object new_record(const char* name);

// The record's address as an untyped pointer.
py::object address_of(py::handle record);

// "ZENA" in npu_model: the newer call forms and extended records.
bool uses_extended_records(py::handle self);

// orvo_query(context, command, the record's address, its size); the library's result.
long long query(py::handle self, py::handle command, py::handle record);

// Raises Exception(message.format(*leading, name)) where name is the named negative result.
[[noreturn]] void raise_failure(const char* message, long long result);
[[noreturn]] void raise_failure(const char* message, py::handle leading, long long result);

// int(result) of a runtime call.
long long result_code(py::handle result);

}  // namespace orvo::runtime
