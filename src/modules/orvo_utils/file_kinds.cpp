// ORVOFileType and the file-name extension of each kind.
#include "parts.h"
#include "pyface.h"

namespace orvo::utils {

namespace {

// One row per ORVOFileType member: the member name, its enum value and the extension that
// fetch_orvo_file_extension returns for it.
struct FileKind {
  const char* name;
  int value;
  const char* extension;
};

constexpr FileKind kFileKinds[] = {
    {"model", 1, ".json"},
    {"data", 2, ".data"},
    {"quantize", 3, ".quantize"},
    {"quantize_cfg", 4, ".quantization.cfg"},
};

// The enumeration is read from the module at call time.
py::object fetch_orvo_file_extension(const py::module_& m, const py::object& file_type) {
  // The enumeration is looked up on each call, so rebinding ORVOFileType on the module changes
  // which values match.
  py::object kinds = m.attr("ORVOFileType");
  for (const FileKind& kind : kFileKinds) {
    // For example, ORVOFileType.quantize_cfg gives ".quantization.cfg".
    if (file_type.equal(kinds.attr(kind.name))) return py::str(kind.extension);
  }
  // A value that equals no member gives None rather than an error. This includes a plain int such
  // as 1, because members of a plain Enum do not equal their values.
  return py::none();
}

}  // namespace

void define_file_type(py::module_& m) {
  py::list members;
  for (const FileKind& kind : kFileKinds) members.append(py::make_tuple(kind.name, kind.value));
  py::object enum_class = m.attr("Enum");
  // The functional Enum API is given module and qualname so that the members can be pickled and
  // show as belonging to this module.
  m.attr("ORVOFileType") =
      enum_class("ORVOFileType", members, py::arg("module") = m.attr("__name__"),
                 py::arg("qualname") = "ORVOFileType");
}

void define_file_extension(py::module_& m) {
  face::def_function(
      m, "fetch_orvo_file_extension",
      [m](py::object file_type) { return fetch_orvo_file_extension(m, file_type); }, "(file_type)",
      nullptr, py::arg("file_type"));
}

}  // namespace orvo::utils
