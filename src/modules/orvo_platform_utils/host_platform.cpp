// The host's platform string ("Linux_x64", "macOS_x64", "Windows_x32", ...) and the directory of
// the libraries the runtime library needs on Windows.
#include "parts.h"
#include "pyface.h"

namespace orvo::platform_utils {

namespace {

// The name is platform.system(), with "Darwin" turned into "macOS", plus "_x64" only when
// platform.architecture()[0] is "64bit"; any other width gives "_x32". For example, Darwin on a
// 64-bit interpreter gives "macOS_x64".
py::str get_host_os_platform(const py::module_& m) {
  py::object platform = m.attr("platform");
  py::object system = platform.attr("system")();
  py::object name = system.equal(py::str("Darwin")) ? py::str("macOS") : platform.attr("system")();
  py::object width = platform.attr("architecture")()[py::int_(0)];
  return name + py::str(width.equal(py::str("64bit")) ? "_x64" : "_x32");
}

py::object get_liborvo_api_require_dll_dir(const py::module_& m) {
  // This reads the os_platform value cached at import, not a fresh call, so every platform but
  // "Windows_x64" (Windows_x32 included) gets None.
  if (!py::object(m.attr("os_platform")).equal(py::str("Windows_x64"))) return py::none();
  // ROOT_DIR is read when the function is called, and the fixed piece uses backslash separators.
  return m.attr("os").attr("path").attr("join")(m.attr("ROOT_DIR"),
                                                "api\\lib\\hardware\\Windows_x64");
}

}  // namespace

void define_host_platform(py::module_& m) {
  face::def_function(
      m, "get_host_os_platform", [m]() { return get_host_os_platform(m); }, "()", nullptr);
  // This is computed once, at import, through the module attribute. It must come after
  // get_host_os_platform is bound and before get_liborvo_api_require_dll_dir runs, and it needs
  // the module's platform attribute already set.
  m.attr("os_platform") = m.attr("get_host_os_platform")();
  face::def_function(
      m, "get_liborvo_api_require_dll_dir", [m]() { return get_liborvo_api_require_dll_dir(m); },
      "()",
      "For Windows only: returns the directory of the DLLs that the runtime library requires.");
}

}  // namespace orvo::platform_utils
