/*
 * Small helpers shared by the device-link files: reading host facts and command results, running
 * `devices` listings, parsing their text and reporting failures. A command result is a sequence
 * whose item 0 is a code and item 1 is text. `succeeded`, `item` and `log_listing_failure` read it
 * that way, and `run_device_listing` builds the same shape from an OSError, so callers handle both
 * cases alike. A refusal logs its cause at error level and then raises the generic init failure.
 */
#include "device_link_parts.h"
#include "pyops.h"
#include "runtime_module.h"

namespace orvo::runtime {

py::object host_fact(const char* name) {
  return module().attr("ORVORuntime").attr(name);
}

py::object item(const py::object& sequence, int index) {
  return sequence[py::int_(index)];
}

bool equals(const py::handle& value, const char* text) {
  return py::reinterpret_borrow<py::object>(value).equal(py::str(text));
}

bool succeeded(const py::object& result) {
  return item(result, 0).equal(py::int_(0));
}

bool finds_local_npu(const py::object& probe_result) {
  return truthy(item(probe_result, 0));
}

namespace {

py::object exec_devices(const py::object& program) {
  py::list argv;
  argv.append(program);
  argv.append(py::str("devices"));
  return module().attr("exec_command")(argv, false);
}

}  // namespace

py::object run_device_listing(const py::object& program) {
  try {
    return exec_devices(program);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    // Same shape as a command result, so `succeeded` sees the error number as a failing code and
    // the message can be logged as its text.
    return py::make_tuple(e.value().attr("errno"), py::str(e.value()));
  }
}

py::object run_relayd_listing(const py::object& program) {
  // On Windows_x64 an OSError escapes to the caller, and `whether_device_use_ntb` never reaches
  // its failure log.
  if (equals(host_fact("os_platform"), "Windows_x64")) return exec_devices(program);
  return run_device_listing(program);
}

py::list read_adb_listing(const py::object& text) {
  py::list serials;
  py::list lines = text.attr("splitlines")();
  const py::str tab("\t");
  // Starts at 1 to skip the header line. For example, "abc123\tdevice" gives "abc123", while a
  // blank line splits into one field and is skipped.
  for (size_t i = 1; i < lines.size(); ++i) {
    py::list fields = lines[i].attr("split")(tab);
    if (fields.size() == 2) serials.append(fields[0]);
  }
  return serials;
}

py::list read_relayd_listing(const py::object& text) {
  py::list ids;
  for (py::handle line : text.attr("splitlines")()) {
    // split() with no argument splits on any run of whitespace. For example, "42 online PCIE"
    // gives three fields and yields "42".
    py::list fields = line.attr("split")();
    if (fields.size() != 3) continue;
    if (equals(fields[2], "USB_DEVICE") || equals(fields[2], "PCIE")) ids.append(fields[0]);
  }
  return ids;
}

void log_error(const py::object& message) {
  module().attr("orvoLog").attr("e")(message, false);
}

void log_listing_failure(const char* program, const py::object& result) {
  log_error(py::str("Execute {} devices failed, ret code: {}. {}")
                .format(program, item(result, 0), item(result, 1)));
}

void fail_connection() {
  raise_exception("Init runtime environment failed!");
}

void refuse_connection(const py::object& cause) {
  log_error(cause);
  fail_connection();
}

}  // namespace orvo::runtime
