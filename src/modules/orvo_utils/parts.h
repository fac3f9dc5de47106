// The pieces of orvo_utils, each defined on the module in the order the module binds them.
#pragma once

#include <pybind11/pybind11.h>

namespace orvo::utils {

namespace py = pybind11;

// ORVOFileType, a real enum.Enum subclass.
void define_file_type(py::module_& m);
// init_dump_file, dump_stdout_str.
void define_dump_files(py::module_& m);
// version_compare.
void define_version_compare(py::module_& m);
// fetch_orvo_file_extension.
void define_file_extension(py::module_& m);
// exec_command, exec_adb_command.
void define_commands(py::module_& m);

}  // namespace orvo::utils
