// orvolite.api.orvo_model: ORVOModel, the model container held in memory, loaded from and saved to
// model files.
#include <pybind11/pybind11.h>

#include "orvo_model/parts.h"
#include "pyface.h"

namespace py = pybind11;

PYBIND11_MODULE(orvo_model, m) {
  m.attr("os") = py::module_::import("os");
  m.attr("orvoLog") = orvo::face::import_relative(m, ".orvo_log").attr("ORVOLog");
  py::object cls = orvo::face::make_plain_class(m, "ORVOModel");
  orvo::model::define_model_class(m, cls);
  m.attr("ORVOModel") = cls;
}
