// The connection step of construction: how the NPU is reached from this host, and setting that up.
#include "device_link_parts.h"
#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"

namespace orvo::runtime {

namespace {

// The raising error log for an exception caught while starting the proxy: the ValueError it
// raises carries the caught exception as its context, as if raised in the handler.
[[noreturn]] void report_start_error(py::error_already_set& caught) {
  try {
    module().attr("orvoLog").attr("e")(
        py::str("Start relayd failed, catch Exception: {}").format(caught.value()));
  } catch (py::error_already_set& raised) {
    // Keeps a context the log's exception already has and only fills an empty one, so an existing
    // chain stays intact.
    if (raised.value().attr("__context__").is_none()) {
      raised.value().attr("__context__") = caught.value();
    }
    // The log's own exception propagates, now chained to the start's error.
    throw;
  }
  throw caught;  // the log did not raise: the start's own error stands
}

// Returns 0 without starting a second proxy when one already runs. The adb-forward conflict is
// checked only when an adb path is known.
py::object ntb_mode(const py::object& self, const py::object& adb_path,
                    const py::object& relayd_path) {
  if (truthy(self.attr("_whether_relayd_running")())) return py::int_(0);
  if (!adb_path.is_none() && truthy(self.attr("_whether_device_using_adb_forward")(adb_path))) {
    refuse_connection(
        py::str("Some device(s) are using adb forward, start RELAYD will fail. Please remove "
                "devices which are using adb."));
  }
  py::object ret;
  try {
    ret = self.attr("_start_relayd")(relayd_path);
  } catch (py::error_already_set& e) {
    // Only Exception subclasses are logged through report_start_error; a BaseException such as
    // KeyboardInterrupt passes through unchanged.
    if (!e.matches(PyExc_Exception)) throw;
    report_start_error(e);
  }
  // The start has already logged "Start relayd failed.".
  if (ret.equal(py::int_(-1))) fail_connection();
  return py::int_(0);
}

py::object adb_mode(const py::object& self, const py::object& adb_path,
                    const py::object& device_id) {
  py::object os_platform = self.attr("os_platform");
  py::object machine = self.attr("machine");
  if (equals(os_platform, "Windows_x64") || equals(os_platform, "Darwin_x64") ||
      equals(machine, "aarch64")) {
    refuse_connection(py::str("Only support ntb mode on {} {}. But can not find device with ntb "
                              "mode.")
                          .format(os_platform, machine));
  }
  if (truthy(self.attr("_whether_relayd_running")())) {
    refuse_connection(
        py::str("Using device with adb mode to init runtime, but relayd is running, it may cause "
                "conflict. Please terminate relayd first."));
  }
  py::object log = module().attr("orvoLog");
  log.attr("d")("Start adb ...");
  py::object ret = self.attr("_start_adb_forward")(adb_path, device_id);
  // Only 0 counts as success. start_adb_forward returns -1 when the old forward could not be
  // removed and -2 when the new one could not be added, which appears as "Connect to Device
  // Failure (-2)".
  if (ret.equal(py::int_(0))) {
    log.attr("d")("Connect to Device success!");
    return py::int_(0);
  }
  refuse_connection(py::str("Connect to Device Failure (") + py::str(ret) + py::str(")"));
}

}  // namespace

// Checks run in this order: a local board, then the simulator target, then the choice between ntb
// and adb. A missing relayd path is only logged, and None is passed on to the ntb test.
Obj connect(Obj self) {
  py::module_ m = module();
  py::object log = m.attr("orvoLog");
  py::object adb_path = self.attr("adb_path");
  py::object relayd_path = self.attr("relayd_path");
  py::object device_id = self.attr("device_id");
  py::object target_soc = self.attr("target_soc");
  log.attr("d")(py::str("Starting relayd or adb, target soc is {}, device id is: {}")
                    .format(target_soc, device_id));
  if (finds_local_npu(self.attr("_is_npu_self")())) return py::int_(0);
  if (equals(target_soc, "SIMULATOR")) return py::int_(0);
  if (relayd_path.is_none()) {
    log.attr("e")(
        py::str("Can not find relayd on {} {} {}")
            .format(self.attr("system"), self.attr("architecture"), self.attr("machine")));
  }
  if (truthy(self.attr("_whether_device_use_ntb")(relayd_path, device_id))) {
    return ntb_mode(self, adb_path, relayd_path);
  }
  return adb_mode(self, adb_path, device_id);
}

// With a device_id, membership in the ntb list decides. Without one, no ntb device gives False
// (adb mode), one gives True, and more than one is refused.
Obj whether_device_use_ntb(Obj /*self*/, Obj relayd_path, Obj device_id) {
  py::object result = run_relayd_listing(relayd_path);
  if (!succeeded(result)) {
    log_listing_failure("relayd", result);
    fail_connection();
  }
  py::list ntb_devices = read_relayd_listing(item(result, 1));
  py::object log = module().attr("orvoLog");
  if (!device_id.is_none()) {
    if (contains(ntb_devices, device_id)) {
      log.attr("i")(py::str("Device [{}] use ntb.").format(device_id));
      return py::bool_(true);
    }
    log.attr("i")(py::str("Device [{}] not found in ntb device list.").format(device_id));
    return py::bool_(false);
  }
  if (ntb_devices.size() > 1) {
    refuse_connection(
        py::str("More than 1 device detected to use ntb. Please specify the device to use with "
                "device_id parameter."));
  }
  return py::bool_(ntb_devices.size() == 1);
}

}  // namespace orvo::runtime
