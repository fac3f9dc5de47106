// The relayd proxy process: finding one that runs on this host, and starting one detached.
#include "device_link_parts.h"
#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"

namespace orvo::runtime {

namespace {

constexpr int kDetachedProcess = 0x8;  // DETACHED_PROCESS of Windows

bool is_gone(const py::object& status) {
  return equals(status, "zombie") || equals(status, "dead");
}

}  // namespace

Obj whether_relayd_running() {
  py::module_ m = module();
  py::object psutil = m.attr("psutil");
  const py::str relayd("relayd");
  for (py::handle process : psutil.attr("process_iter")()) {
    try {
      py::object name = process.attr("name")();
      if (!contains(name, relayd)) continue;
      py::object status = process.attr("status")();
      // A proxy that has exited serves no one.
      if (is_gone(status)) continue;
      m.attr("orvoLog").attr("i")(
          py::str("relayd pid: {}, status: {}").format(process.attr("pid"), status));
      return py::bool_(true);
    } catch (py::error_already_set& e) {
      // Processes come and go, and some may not be looked at: neither is a proxy we can use.
      if (e.matches(psutil.attr("NoSuchProcess")) || e.matches(psutil.attr("AccessDenied"))) {
        continue;
      }
      throw;
    }
  }
  return py::bool_(false);
}

Obj start_relayd(Obj self, Obj relayd_path) {
  py::module_ m = module();
  py::object subprocess = m.attr("subprocess");
  py::object log = m.attr("orvoLog");
  py::dict kwargs;
  if (equals(self.attr("system"), "Windows")) {
    kwargs["creationflags"] =
        py::object(subprocess.attr("CREATE_NEW_PROCESS_GROUP")) | py::int_(kDetachedProcess);
  } else {
    kwargs["start_new_session"] = true;
  }
  // The proxy outlives this interpreter: it must neither block on nor die with pipes of ours.
  kwargs["stdin"] = subprocess.attr("DEVNULL");
  kwargs["stdout"] = subprocess.attr("DEVNULL");
  kwargs["stderr"] = subprocess.attr("DEVNULL");
  log.attr("d")("Start relayd ...");
  py::list argv;
  argv.append(relayd_path);
  py::object child = m.attr("psutil").attr("Popen")(argv, **kwargs);

  // Each test asks anew: the child may move on between two questions.
  const auto status = [&child] { return child.attr("status")(); };
  if (equals(status(), "zombie") || equals(status(), "dead")) {
    log_error(py::str("Start relayd failed."));
    return py::int_(-1);
  }
  if (equals(status(), "running")) {
    log.attr("d")("relayd is starting...");
    m.attr("time").attr("sleep")(1);
    if (!equals(status(), "sleeping")) {
      log.attr("d")(
          py::str("relayd status: {}, it may be in an incorrect status.").format(status()));
    }
  }
  return py::int_(0);
}

}  // namespace orvo::runtime
