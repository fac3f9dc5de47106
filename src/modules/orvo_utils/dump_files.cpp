// init_dump_file and dump_stdout_str: text files opened for one operation each.
#include <pybind11/pybind11.h>

#include "parts.h"
#include "pyface.h"
#include "python_ops.h"

namespace orvo::utils {

namespace {

// Opening with "w+" creates the file or truncates it to empty. Closing it at once makes the call
// only a reset to an empty file.
py::none init_dump_file(py::object filepath) {
  face::open_file(filepath, "w+").attr("close")();
  return py::none();
}

py::none dump_stdout_str(py::object text, py::object file_path) {
  // With "a+" each text goes after what is already there, and a missing file is created, so calls
  // after an init_dump_file build the file up in call order.
  face::with_open_file(file_path, "a+", [&](const py::object& f) { f.attr("write")(text); });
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
