// The pieces of orvolite.api.orvo_model: the container codec (the class constant and the two
// static operations) and the instance operations of ORVOModel.
#pragma once

#include <pybind11/pybind11.h>

namespace orvo::model {

namespace py = pybind11;

// Adds ORVO_MAGIC ... release to `cls` in class order.
void define_model_class(py::module_& m, py::object cls);

// create_orvo_model(version, export_data, config_data, custom_op_config_data, custom_op_data) and
// parse_data(orvo_data) of class `cls`, whose ORVO_MAGIC they read on every call.
py::object create_orvo_model(const py::object& cls, py::object version, py::object export_data,
                             py::object config_data, py::object custom_op_config_data,
                             py::object custom_op_data);
py::object parse_data(const py::object& cls, py::object orvo_data);

}  // namespace orvo::model
