// The adb forward of the relayd socket: listing, removal, creation and replacement.
#include "device_link_parts.h"
#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"

namespace orvo::runtime {

namespace {

py::object run_adb(const py::object& adb_path, const py::object& device_id, const char* args) {
  return module().attr("exec_adb_command")(adb_path, device_id, py::str(args));
}

// adb's own text goes to standard error as it came, unlogged.
void write_to_stderr(const py::object& text) {
  module().attr("sys").attr("stderr").attr("write")(text);
}

}  // namespace

Obj whether_device_using_adb_forward(Obj adb_path) {
  py::object result = module().attr("exec_command")(adb_path + py::str(" forward --list"));
  return py::bool_(succeeded(result) && contains(item(result, 1), py::str("localabstract")));
}

Obj remove_adb_forward(Obj adb_path, Obj device_id) {
  return run_adb(adb_path, device_id, "forward --remove localabstract:relayd");
}

Obj add_adb_forward(Obj adb_path, Obj device_id) {
  return run_adb(adb_path, device_id, "forward localabstract:relayd local:relayd");
}

Obj start_adb_forward(Obj adb_path, Obj device_id) {
  py::object cls = module().attr("ORVORuntime");
  py::object removal = cls.attr("_remove_adb_forward")(adb_path, device_id);
  // Nothing to remove is as good as a removal.
  if (!succeeded(removal) &&
      !contains(item(removal, 1), py::str("error: listener 'localabstract:relayd' not found"))) {
    write_to_stderr(item(removal, 1));
    return py::int_(-1);
  }
  py::object creation = cls.attr("_add_adb_forward")(adb_path, device_id);
  if (!succeeded(creation)) {
    write_to_stderr(item(creation, 1));
    return py::int_(-2);
  }
  return py::int_(0);
}

}  // namespace orvo::runtime
