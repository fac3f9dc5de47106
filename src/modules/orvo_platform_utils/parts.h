// The pieces of orvo_platform_utils, defined on the module in binding order.
#pragma once

#include <pybind11/pybind11.h>

namespace orvo::platform_utils {

namespace py = pybind11;

// get_host_os_platform, os_platform, get_liborvo_api_require_dll_dir.
void define_host_platform(py::module_& m);
// list_support_target_platform.
void define_target_report(py::module_& m);

}  // namespace orvo::platform_utils
