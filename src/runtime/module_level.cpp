// The module level of orvo_runtime: imports, package root, interface constants, records, tables
// and get_os_platform, bound in module order.
#include <string>

#include "module_parts.h"
#include "pyface.h"
#include "runtime_module.h"

namespace orvo::runtime {

namespace {

// The catalogue lookups copied from the soc_atlas module onto this module, so that the probes find
// them as module attributes at call time.
const char* const kCatalogueLookups[] = {"get_support_target_soc", "get_npu_inside_soc",
                                         "get_npu_assemble_soc", "get_target_npu_model"};

// Reads `platform` from the module at call time and joins system() with a width suffix. On a
// 64-bit interpreter under Linux this yields "Linux_x64". Any architecture string other than
// "64bit" gives "x32".
py::object get_os_platform() {
  py::object platform = module().attr("platform");
  py::object arch = platform.attr("architecture")()[py::int_(0)];
  py::str suffix(arch.equal(py::str("64bit")) ? "x64" : "x32");
  return platform.attr("system")() + py::str("_") + suffix;
}

void bind_imports(py::module_& m) {
  for (const char* name : {"os", "sys", "platform", "psutil", "time"}) {
    m.attr(name) = py::module_::import(name);
  }
  m.attr("np") = py::module_::import("numpy");
  // ctypes' public names are bound directly onto the module. The session code reads c_uint,
  // c_void_p and byref as module attributes.
  orvo::face::star_import(m, py::module_::import("ctypes"));
  orvo::face::star_import(m, orvo::face::import_relative(m, ".orvo_utils"));
  m.attr("orvoLog") = orvo::face::import_relative(m, ".orvo_log").attr("ORVOLog");
  py::module_ atlas = orvo::face::import_relative(m, ".npu_config.soc_atlas");
  for (const char* name : kCatalogueLookups) m.attr(name) = atlas.attr(name);

  // The package orvolite.api itself: its __init__ file locates the package root.
  std::string package = py::str(m.attr("__name__"));
  package = package.substr(0, package.rfind('.'));
  m.attr("initpy_file_path") = py::module_::import(package.c_str()).attr("__file__");
  py::object path = m.attr("os").attr("path");
  // The absolute parent of the directory holding the package's __init__ file. For example,
  // .../orvolite/api/__init__.py gives .../orvolite.
  m.attr("ROOT_DIR") = path.attr("abspath")(
      path.attr("join")(path.attr("dirname")(m.attr("initpy_file_path")), ".."));
}

}  // namespace

// The order matters. The imports come first, and the constants precede the records because
// bind_records reads lengths such as ORVO_MAX_NAME_LEN from the module.
void bind_module_level(py::module_& m) {
  bind_imports(m);
  bind_interface_constants(m);
  bind_records(m);
  bind_result_names_and_paths(m);
  orvo::face::def_function(m, "get_os_platform", &get_os_platform, "()", nullptr);
}

}  // namespace orvo::runtime
