// orvolite.api.orvo_platform_utils: host platform names and the supported-target report.
// No __all__; names are bound in this order, and ROOT_DIR, os_platform and the catalogue lookups
// are read from the module at call time.
#include <pybind11/pybind11.h>

#include "orvo_platform_utils/parts.h"
#include "pyface.h"

namespace py = pybind11;
namespace face = orvo::face;

PYBIND11_MODULE(orvo_platform_utils, m) {
  m.attr("platform") = py::module_::import("platform");
  py::module_ os = py::module_::import("os");
  m.attr("os") = os;
  m.attr("json") = py::module_::import("json");
  m.attr("OrderedDict") = py::module_::import("collections").attr("OrderedDict");

  m.attr("ORVOModel") = face::import_relative(m, ".orvo_model").attr("ORVOModel");
  m.attr("orvoLog") = face::import_relative(m, ".orvo_log").attr("ORVOLog");
  py::module_ atlas = face::import_relative(m, ".npu_config.soc_atlas");
  for (const char* name :
       {"get_npu_model_from_target", "get_all_targets_ordered_by_npu", "get_cpus_with_npu"}) {
    m.attr(name) = atlas.attr(name);
  }

  // The package root is the parent of the api package that holds this module.
  std::string package = py::str(m.attr("__name__"));
  package = package.substr(0, package.rfind('.'));
  m.attr("initpy_file_path") = py::module_::import(package.c_str()).attr("__file__");
  py::object path = os.attr("path");
  m.attr("ROOT_DIR") = path.attr("abspath")(
      path.attr("join")(path.attr("dirname")(m.attr("initpy_file_path")), ".."));

  orvo::platform_utils::define_host_platform(m);
  orvo::platform_utils::define_target_report(m);
}
