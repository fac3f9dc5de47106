// ORVOFileType and the file-name extension of each kind.
#include "parts.h"

namespace orvo::utils {

void define_file_type(py::module_& m) {
  py::list members;
  members.append(py::make_tuple("model", 1));
  members.append(py::make_tuple("data", 2));
  members.append(py::make_tuple("quantize", 3));
  members.append(py::make_tuple("quantize_cfg", 4));
  py::object enum_class = m.attr("Enum");
  m.attr("ORVOFileType") =
      enum_class("ORVOFileType", members, py::arg("module") = m.attr("__name__"),
                 py::arg("qualname") = "ORVOFileType");
}

}  // namespace orvo::utils
