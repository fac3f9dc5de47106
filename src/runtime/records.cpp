// The ctypes records exchanged with the runtime library, generated from one field table.
#include <cctype>
#include <string>
#include <vector>

#include "module_parts.h"

namespace orvo::runtime {

namespace {

// A field's type: a ctypes type name, or "handle" for the context handle, whose width follows the
// interpreter. Array lengths apply innermost first; a length is a number or the name of a module
// constant read when the record is declared.
struct Field {
  // Becomes the ctypes field name verbatim.
  const char* name;
  const char* type;
  // For example, {"ORVO_MAX_DYNAMIC_SHAPE_NUM", "ORVO_MAX_DIMS"} builds (c_uint32 * SHAPE_NUM) *
  // DIMS. In C terms that is c_uint32[DIMS][SHAPE_NUM].
  std::vector<const char*> lengths;
};

// Becomes a ctypes.Structure subclass. The field order fixes the memory layout, so it must match
// the library's declarations.
struct Record {
  const char* name;
  std::vector<Field> fields;
};

// Field types are compared to this by string content, not by pointer.
const char* const kHandle = "handle";

// The twelve fields shared by both tensor-attribute records.
std::vector<Field> tensor_attr_fields() {
  // The order is part of the layout. ORVORtTensorAttr relies on these twelve fields coming first.
  return {{"index", "c_uint32", {}},   {"n_dims", "c_uint32", {}},  {"dims", "c_uint32", {"16"}},
          {"name", "c_char", {"256"}}, {"n_elems", "c_uint32", {}}, {"size", "c_uint32", {}},
          {"fmt", "c_int", {}},        {"type", "c_int", {}},       {"qnt_type", "c_int", {}},
          {"fl", "c_int8", {}},        {"zp", "c_uint32", {}},      {"scale", "c_float", {}}};
}

// Takes the base by value and appends to that copy, so the table's other users of
// tensor_attr_fields are unaffected.
std::vector<Field> extended(std::vector<Field> fields, const std::vector<Field>& more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

// Records are bound onto the module in this order. A fresh vector is built on each call.
std::vector<Record> record_table() {
  return {
      {"ORVOInitExtend", {{"device_id", "c_char_p", {}}}},
      {"ORVORtInitExtend",
       {{"orvo_context", kHandle, {}},
        {"real_model_offset", "c_int", {}},
        {"real_model_size", "c_uint", {}},
        {"reserved", "c_uint8", {"128"}}}},
      {"ORVOInput",
       {{"index", "c_uint", {}},
        {"buf", "c_void_p", {}},
        {"size", "c_uint", {}},
        {"pass_through", "c_uint8", {}},
        {"type", "c_int", {}},
        {"fmt", "c_int", {}}}},
      {"ORVORunExtend", {{"frame_id", kHandle, {}}}},
      {"ORVORtRunExtend",
       {{"frame_id", kHandle, {}},
        {"non_block", "c_int", {}},
        {"timeout_ms", "c_int", {}},
        {"fence_fd", "c_int", {}}}},
      {"ORVOOutputExtend", {{"frame_id", kHandle, {}}}},
      {"ORVOOutput",
       {{"want_float", "c_uint8", {}},
        {"is_prealloc", "c_uint8", {}},
        {"index", "c_uint", {}},
        {"buf", "c_void_p", {}},
        {"size", "c_uint", {}}}},
      {"ORVOInputOutputNum", {{"n_input", "c_uint", {}}, {"n_output", "c_uint", {}}}},
      {"ORVOPerfDetail", {{"perf_data", "c_char_p", {}}, {"data_len", "c_ulonglong", {}}}},
      {"ORVOPerfRun", {{"run_duration", "c_longlong", {}}}},
      {"ORVOTensorAttr", tensor_attr_fields()},
      {"ORVORtTensorAttr", extended(tensor_attr_fields(), {{"w_stride", "c_uint32", {}},
                                                           {"stride_with_stride", "c_uint32", {}},
                                                           {"pass_through", "c_uint8", {}},
                                                           {"h_stride", "c_uint32", {}}})},
      {"ORVOInputRange",
       {{"index", "c_uint32", {}},
        {"shape_number", "c_uint32", {}},
        {"fmt", "c_int", {}},
        {"name", "c_char", {"ORVO_MAX_NAME_LEN"}},
        {"dyn_range", "c_uint32", {"ORVO_MAX_DYNAMIC_SHAPE_NUM", "ORVO_MAX_DIMS"}},
        {"n_dims", "c_uint32", {}}}},
      {"ORVOSDKVersion", {{"api_version", "c_char", {"256"}}, {"drv_version", "c_char", {"256"}}}},
  };
}

py::object array_length(const py::module_& m, const char* length) {
  // A leading digit means a literal, parsed with stoi, for example "256" → 256. Anything else is a
  // module attribute, which must already be bound or the lookup raises AttributeError.
  if (std::isdigit(static_cast<unsigned char>(length[0]))) return py::int_(std::stoi(length));
  return m.attr(length);
}

// c_ulong on a 32-bit interpreter, c_ulonglong otherwise; asked afresh for every record.
py::object handle_type(const py::module_& ctypes) {
  // Asked per handle field and never cached. A "32bit" interpreter gives c_ulong; any other answer
  // gives c_ulonglong.
  py::object arch = py::module_::import("platform").attr("architecture")()[py::int_(0)];
  return ctypes.attr(arch.equal(py::str("32bit")) ? "c_ulong" : "c_ulonglong");
}

py::object field_type(const py::module_& m, const py::module_& ctypes, const Field& field) {
  py::object type =
      std::string(field.type) == kHandle ? handle_type(ctypes) : ctypes.attr(field.type);
  // The lengths multiply outward in order. c_char with {"256"} becomes c_char * 256, which ctypes
  // exposes as a bytes-like field.
  for (const char* length : field.lengths) type = type * array_length(m, length);
  return type;
}

}  // namespace

// Creates each class with builtins.type(name, (Structure,), ns), the same as a class statement.
// _fields_ is in the namespace at creation, so ctypes lays out the memory then. __module__ and
// __qualname__ make the class report this module as its home.
void bind_records(py::module_& m) {
  py::module_ ctypes = py::module_::import("ctypes");
  py::object type = py::module_::import("builtins").attr("type");
  py::tuple bases = py::make_tuple(ctypes.attr("Structure"));
  for (const Record& record : record_table()) {
    py::list fields;
    for (const Field& field : record.fields) {
      fields.append(py::make_tuple(field.name, field_type(m, ctypes, field)));
    }
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = record.name;
    ns["_fields_"] = fields;
    m.attr(record.name) = type(record.name, bases, ns);
  }
}

}  // namespace orvo::runtime
