// init_dump_file and dump_stdout_str: text files opened for one operation each.
#include <pybind11/pybind11.h>

#include "parts.h"
#include "pyface.h"

namespace orvo::utils {

namespace {

py::object open_text(const py::object& path, const char* mode) {
  return py::module_::import("builtins").attr("open")(path, mode);
}

py::none init_dump_file(py::object filepath) {
  open_text(filepath, "w+").attr("close")();
  return py::none();
}

py::none dump_stdout_str(py::object text, py::object file_path) {
  py::object f = open_text(file_path, "a+");
  try {
    f.attr("write")(text);
  } catch (py::error_already_set&) {
    // The file is closed whatever the write did; the write's error is the one the caller sees.
    try {
      f.attr("close")();
    } catch (py::error_already_set&) {
    }
    throw;
  }
  f.attr("close")();
  return py::none();
}

}  // namespace

void define_dump_files(py::module_& m) {
  face::def_function(m, "init_dump_file", &init_dump_file, "(filepath)", nullptr,
                     py::arg("filepath"));
  face::def_function(m, "dump_stdout_str", &dump_stdout_str, "(text, file_path)", nullptr,
                     py::arg("text"), py::arg("file_path"));
}

}  // namespace orvo::utils
