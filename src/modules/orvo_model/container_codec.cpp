// create_orvo_model and parse_data: the Python face of the native container codec. Sections come
// in through the buffer protocol and the image is written straight into the result's storage.
#include <optional>

#include "container.h"
#include "parts.h"

namespace orvo::model {

namespace {

[[noreturn]] void raise_struct_error(const char* message) {
  PyErr_SetObject(py::module_::import("struct").attr("error").ptr(), py::str(message).ptr());
  throw py::error_already_set();
}

// `field` as an unsigned 64-bit value, or nullopt with the reason a "<Q" packing gives.
std::optional<std::uint64_t> as_u64(const py::object& field, const char*& refusal) {
  if (!PyIndex_Check(field.ptr())) {
    refusal = "required argument is not an integer";
    return std::nullopt;
  }
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(field.ptr()));
  if (!number) throw py::error_already_set();
  const unsigned long long value = PyLong_AsUnsignedLongLong(number.ptr());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    refusal = "argument out of range";
    return std::nullopt;
  }
  return value;
}

// A header field to write: refused with struct.error as a "<Q" packing refuses it.
std::uint64_t packed_u64(const py::object& field) {
  const char* refusal = nullptr;
  const std::optional<std::uint64_t> value = as_u64(field, refusal);
  if (!value) raise_struct_error(refusal);
  return *value;
}

// The class's ORVO_MAGIC, read on every call; a value no 64-bit field can hold matches no image.
std::optional<std::uint64_t> magic_to_match(const py::object& cls) {
  const char* refusal = nullptr;
  return as_u64(cls.attr("ORVO_MAGIC"), refusal);
}

// A contiguous byte view of a bytes-like object, held until destruction.
class SectionBuffer {
 public:
  // Takes the section's length first, so a value without one fails as len() does.
  explicit SectionBuffer(const py::object& section) {
    if (PyObject_Size(section.ptr()) < 0) throw py::error_already_set();
    if (PyObject_GetBuffer(section.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      throw py::error_already_set();
    }
  }
  ~SectionBuffer() { PyBuffer_Release(&view_); }
  SectionBuffer(const SectionBuffer&) = delete;
  SectionBuffer& operator=(const SectionBuffer&) = delete;

  core::ByteView bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

py::object slice_of(const py::object& data, const core::SectionSpan& span) {
  PyObject* part = PySequence_GetSlice(data.ptr(), static_cast<Py_ssize_t>(span.offset),
                                       static_cast<Py_ssize_t>(span.offset + span.size));
  if (!part) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(part);
}

py::object optional_slice(const py::object& data, const std::optional<core::SectionSpan>& span) {
  return span ? slice_of(data, *span) : py::none();
}

}  // namespace

py::object create_orvo_model(const py::object& cls, py::object version, py::object export_data,
                             py::object config_data, py::object custom_op_config_data,
                             py::object custom_op_data) {
  if (export_data.is_none() || config_data.is_none()) return py::none();
  core::ContainerSections sections;
  sections.magic = packed_u64(cls.attr("ORVO_MAGIC"));
  sections.version = packed_u64(version);
  const SectionBuffer export_buffer(export_data);
  const SectionBuffer config_buffer(config_data);
  sections.export_data = export_buffer.bytes();
  sections.config_data = config_buffer.bytes();
  std::optional<SectionBuffer> op_config_buffer, op_data_buffer;
  if (sections.version >= core::kContainerCustomOpVersion) {
    sections.custom_op_config = op_config_buffer.emplace(custom_op_config_data).bytes();
    sections.custom_op_data = op_data_buffer.emplace(custom_op_data).bytes();
  }
  const std::size_t size = core::container_size(sections);
  PyObject* image = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (!image) throw py::error_already_set();
  py::object result = py::reinterpret_steal<py::object>(image);
  core::write_container(sections, reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(image)));
  return result;
}

py::object parse_data(const py::object& cls, py::object orvo_data) {
  if (orvo_data.is_none()) return py::none();
  const std::optional<std::uint64_t> magic = magic_to_match(cls);
  core::ContainerParse parsed;
  {
    Py_buffer view{};
    if (PyObject_GetBuffer(orvo_data.ptr(), &view, PyBUF_SIMPLE) != 0) {
      throw py::error_already_set();
    }
    parsed = core::parse_container(static_cast<const std::uint8_t*>(view.buf),
                                   static_cast<std::size_t>(view.len), magic);
    PyBuffer_Release(&view);
  }
  switch (parsed.status) {
    case core::ContainerStatus::kNotContainer:
      return py::none();
    case core::ContainerStatus::kTruncated:
      raise_struct_error(parsed.error.c_str());
    case core::ContainerStatus::kOk:
      break;
  }
  const core::ContainerLayout& layout = parsed.layout;
  return py::make_tuple(py::int_(layout.version), slice_of(orvo_data, layout.export_data),
                        slice_of(orvo_data, layout.config_data),
                        optional_slice(orvo_data, layout.custom_op_config),
                        optional_slice(orvo_data, layout.custom_op_data));
}

}  // namespace orvo::model
