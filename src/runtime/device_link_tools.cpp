// Where the adb and relayd programs of this host lie, and the boards they list.
#include "device_link_parts.h"
#include "runtime_methods.h"
#include "runtime_module.h"

namespace orvo::runtime {

namespace {

// Builds ROOT_DIR/3rdparty/platform-tools/<tool>/<host_dir>/<program> with the host's separator.
py::object under_platform_tools(const py::str& tool, const char* host_dir, const char* program) {
  py::module_ m = module();
  return m.attr("os").attr("path").attr("join")(m.attr("ROOT_DIR"), "3rdparty", "platform-tools",
                                                tool, host_dir, program);
}

bool is_linux_x86_64() {
  return equals(host_fact("machine"), "x86_64") && equals(host_fact("os_platform"), "Linux_x64");
}

// Logs the failure, then raises a RuntimeError with no message: PyErr_SetNone sets it pending, and
// error_already_set carries it out as a C++ exception.
[[noreturn]] void listing_failed(const char* program, const py::object& result) {
  log_listing_failure(program, result);
  PyErr_SetNone(PyExc_RuntimeError);
  throw py::error_already_set();
}

}  // namespace

// Only Linux x86_64 hosts get a bundled adb; every other host gets None.
Obj get_adb_path() {
  if (!is_linux_x86_64()) return py::none();
  return under_platform_tools(py::str("adb"), "linux-x86_64", "adb");
}

// aarch64 is tested first, whatever os_platform says. The amd64 test lowercases the machine name,
// so "AMD64" also matches.
Obj get_relayd_path() {
  const py::str relayd("relayd");
  py::object machine = host_fact("machine");
  if (equals(machine, "aarch64")) return under_platform_tools(relayd, "linux-aarch64", "relayd");
  if (is_linux_x86_64()) return under_platform_tools(relayd, "linux-x86_64", "relayd");
  if (equals(machine, "x86_64") && equals(host_fact("os_platform"), "Darwin_x64")) {
    return under_platform_tools(relayd, "macOS_x64", "relayd");
  }
  if (equals(machine.attr("lower")(), "amd64")) {
    // One component with Windows separators: an ordinary path on Windows hosts.
    py::module_ m = module();
    return m.attr("os").attr("path").attr("join")(
        m.attr("ROOT_DIR"), "3rdparty\\platform-tools\\relayd\\windows-x86_64\\relayd.exe");
  }
  return py::none();
}

Obj get_adb_devices() {
  py::object cls = module().attr("ORVORuntime");
  if (finds_local_npu(cls.attr("_is_npu_self")())) return py::list();
  py::object adb_path = cls.attr("_get_adb_path")();
  py::object os_platform = host_fact("os_platform");
  // Windows, macOS and aarch64 hosts get an empty list without running adb, as does a host that is
  // itself an NPU board.
  if (equals(os_platform, "Windows_x64") || equals(os_platform, "Darwin_x64") ||
      equals(host_fact("machine").attr("lower")(), "aarch64")) {
    return py::list();
  }
  py::object result = run_device_listing(adb_path);
  if (!succeeded(result)) listing_failed("adb", result);
  return read_adb_listing(item(result, 1));
}

Obj get_ntb_devices() {
  py::object cls = module().attr("ORVORuntime");
  if (finds_local_npu(cls.attr("_is_npu_self")())) return py::list();
  // Unlike adb, the relayd listing runs on every host that is not a board.
  py::object result = run_relayd_listing(cls.attr("_get_relayd_path")());
  if (!succeeded(result)) listing_failed("relayd", result);
  return read_relayd_listing(item(result, 1));
}

}  // namespace orvo::runtime
