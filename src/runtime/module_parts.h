// The pieces of the module level of orvo_runtime, bound by bind_module_level in module order.
#pragma once

#include <pybind11/pybind11.h>

namespace orvo::runtime {

namespace py = pybind11;

// MULTI_NPU_SOC, limits, query codes, init flags, core masks, layouts, driver versions and the
// element-type and layout tables.
void bind_interface_constants(py::module_& m);

// The fourteen ctypes records of the runtime library's interface.
void bind_records(py::module_& m);

// Result-code names, core-mode names, the relayd name and the board's fixed paths, followed by
// the private paths that the container check and the library search read at call time.
void bind_result_names_and_paths(py::module_& m);

}  // namespace orvo::runtime
