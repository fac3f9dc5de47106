// What the session's operations share: the hold on the object, fresh records, the query call and
// the naming of failed runtime results.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

#include "call_hold.h"

namespace orvo::runtime {

namespace py = pybind11;

// A new zero-filled instance of the module's record `name`.
py::object new_record(const char* name);

// The memory of a record (or array of records): its address and its size in bytes, the values
// that addressof() and sizeof() give.
struct RecordMemory {
  std::uintptr_t address;
  std::size_t size;
};
RecordMemory memory_of(py::handle record);

// The fields of runtime records, laid out as the module's records declare them (native alignment):
// read and written in place, without a Python object per field.
struct OutputRecord {  // ORVOOutput
  std::uint8_t want_float;
  std::uint8_t is_prealloc;
  std::uint32_t index;
  void* buf;
  std::uint32_t size;
};
struct InOutNumRecord {  // ORVOInputOutputNum
  std::uint32_t n_input;
  std::uint32_t n_output;
};
struct PerfDetailRecord {  // ORVOPerfDetail
  const char* perf_data;
  std::uint64_t data_len;
};

// The memory of `record` (one record, or an array of `count`) as T; a record too small for it is
// refused with TypeError.
template <typename T>
T* record_fields(py::handle record, std::size_t count = 1) {
  const RecordMemory memory = memory_of(record);
  if (memory.size < count * sizeof(T)) throw py::type_error("record smaller than its layout");
  return reinterpret_cast<T*>(memory.address);
}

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
