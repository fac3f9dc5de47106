// Module-level state shared by the files of orvo_runtime.
#pragma once

#include <pybind11/pybind11.h>

namespace orvo::runtime {

namespace py = pybind11;

// The orvo_runtime module itself: module-level names are read from it at call time, so that
// tests can put stand-ins in their place.
py::module_ module();

// Binds everything that comes before the class: imports, constants, tables, records,
// get_os_platform, in module order.
void bind_module_level(py::module_& m);

// A negative runtime result named through orvo_runtime_api_ret_code when the table knows it,
// else the number itself: what failure messages show after "error code: ".
py::object named_result(long long result);

}  // namespace orvo::runtime
