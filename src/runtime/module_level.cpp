// Work in progress: the module level of orvo_runtime.
#include "runtime_module.h"

namespace orvo::runtime {

void bind_module_level(py::module_& m) {
  py::module_ platform = py::module_::import("platform");
  m.attr("get_os_platform") = py::cpp_function([]() -> py::object {
    py::module_ platform = py::module_::import("platform");
    std::string arch = py::str(platform.attr("architecture")()[py::int_(0)]);
    return py::str(platform.attr("system")()) + py::str(arch == "64bit" ? "_x64" : "_x32");
  });
}

}  // namespace orvo::runtime
