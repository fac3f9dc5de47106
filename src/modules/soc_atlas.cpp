// orvolite.api.npu_config.soc_atlas: the catalogue of supported SoCs and their NPU models, read
// from config/soc_atlas.yml under the package root on every query. No __all__; names are bound in
// this order.
#include <pybind11/pybind11.h>

#include <string>

#include "soc_atlas/parts.h"

namespace py = pybind11;

namespace {

// The __file__ of the enclosing package, as `from . import __file__` gives it.
py::object package_file(const py::module_& m) {
  std::string package = py::str(m.attr("__name__"));
  package = package.substr(0, package.rfind('.'));
  py::module_ pkg = py::module_::import(package.c_str());
  if (!py::hasattr(pkg, "__file__")) {
    const std::string message = "cannot import name '__file__' from '" + package + "'";
    PyErr_SetString(PyExc_ImportError, message.c_str());
    throw py::error_already_set();
  }
  return pkg.attr("__file__");
}

}  // namespace

PYBIND11_MODULE(soc_atlas, m) {
  py::module_ os = py::module_::import("os");
  m.attr("os") = os;
  m.attr("yaml") = py::module_::import("orvolite.utils.doc_codec");
  m.attr("orvoLog") = py::module_::import("orvolite.api.orvo_log").attr("ORVOLog");
  m.attr("current_file_path") = package_file(m);
  py::object path = os.attr("path");
  m.attr("ROOT_DIR") = path.attr("abspath")(
      path.attr("join")(path.attr("dirname")(m.attr("current_file_path")), "..", ".."));
  orvo::atlas::define_loader(m);
  orvo::atlas::define_queries(m);
}
