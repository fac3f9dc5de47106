// The pieces of orvolite.api.npu_config.soc_atlas: the catalogue file loader and the lookups.
#pragma once

#include <pybind11/pybind11.h>

namespace orvo::atlas {

namespace py = pybind11;

// Defines get_soc_atlas.
void define_loader(py::module_& m);

// Defines the lookups and the compatibility report, in the module's order.
void define_queries(py::module_& m);

}  // namespace orvo::atlas
