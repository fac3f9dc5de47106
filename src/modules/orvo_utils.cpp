// orvolite.api.orvo_utils: external commands, version comparison, dump files and file kinds.
// No __all__: a star import passes on every public name, including Enum, subprocess and tempfile,
// which the runtime module takes from here. Names are bound in this order.
#include <pybind11/pybind11.h>

#include "orvo_utils/parts.h"

namespace py = pybind11;

PYBIND11_MODULE(orvo_utils, m) {
  m.attr("Enum") = py::module_::import("enum").attr("Enum");
  m.attr("subprocess") = py::module_::import("subprocess");
  m.attr("tempfile") = py::module_::import("tempfile");
  orvo::utils::define_file_type(m);
  orvo::utils::define_dump_files(m);
  orvo::utils::define_version_compare(m);
  orvo::utils::define_file_extension(m);
  orvo::utils::define_commands(m);
}
