// The log operations of ORVOLog: every message is scrubbed first and handed to the logger with no
// formatting arguments, so a "%" in it is written literally.
#include <pybind11/pybind11.h>

#include "parts.h"
#include "pyface.h"

namespace orvo::log {

namespace {

constexpr const char* kSummary = "----------------Warning({})----------------";

// Whether the logger would hand a record of `level` to any handler, walking the handlers as
// Logger.callHandlers does. Loggers with filters, and chains with no handler at all (where the
// last-resort handler steps in), count as taking it.
bool some_handler_takes(py::handle logger, int level) {
  if (!truthy(logger.attr("isEnabledFor")(level))) return false;
  if (truthy(logger.attr("filters"))) return true;
  bool found = false;
  for (py::object current = py::reinterpret_borrow<py::object>(logger); !current.is_none();
       current = current.attr("parent")) {
    for (py::handle handler : current.attr("handlers")) {
      found = true;
      if (py::int_(handler.attr("level")).cast<long long>() <= level) return true;
    }
    if (!truthy(current.attr("propagate"))) break;
  }
  return !found;
}

void log_at(py::handle m, const char* method, int level, py::handle msg) {
  py::object logger = orvolog_class(m).attr("logger");
  // A line that no handler would write costs no scrubbing and no record.
  if (!some_handler_takes(logger, level)) return;
  logger.attr(method)(scrub(m, msg));
}

py::none error(py::handle m, py::handle msg, py::handle abort) {
  py::object text = scrub(m, msg);
  py::object cls = orvolog_class(m);
  cls.attr("logger").attr("error")(text);
  if (!truthy(abort)) return py::none();
  cls.attr("print_log_count")();
  PyErr_SetObject(PyExc_ValueError, text.ptr());
  throw py::error_already_set();
}

}  // namespace

void define_log_operations(py::object cls, py::handle m) {
  using face::def_static;
  def_static(
      cls, "p",
      [m](py::object msg) {
        py::object text = scrub(m, msg);
        py::object out = m.attr("sys").attr("stdout");
        out.attr("write")(py::str("%s\n").attr("__mod__")(py::make_tuple(text)));
        out.attr("flush")();
      },
      "(msg)", nullptr, py::arg("msg"));
  def_static(
      cls, "d", [m](py::object msg) { log_at(m, "debug", 10, msg); }, "(msg)", nullptr,
      py::arg("msg"));
  def_static(
      cls, "i", [m](py::object msg) { log_at(m, "info", 20, msg); }, "(msg)", nullptr,
      py::arg("msg"));
  def_static(
      cls, "w",
      [m](py::object msg) {
        log_at(m, "warning", 30, msg);
        py::object owner = orvolog_class(m);
        owner.attr("warning_count") = py::object(owner.attr("warning_count")) + py::int_(1);
      },
      "(msg)", nullptr, py::arg("msg"));
  def_static(
      cls, "e", [m](py::object msg, py::object abort) { return error(m, msg, abort); },
      "(msg, abort=True)", nullptr, py::arg("msg"), py::arg("abort") = true);
  def_static(
      cls, "orvo_e", [m](py::object msg, py::object abort) { return error(m, msg, abort); },
      "(msg, abort=False)", nullptr, py::arg("msg"), py::arg("abort") = false);
  def_static(
      cls, "reset_log_count", [m]() { orvolog_class(m).attr("warning_count") = 0; }, "()", nullptr);
  def_static(
      cls, "print_log_count",
      [m]() {
        py::object owner = orvolog_class(m);
        py::object count = owner.attr("warning_count");
        py::object line = py::str(kSummary).attr("format")(count);
        if (count > py::int_(0)) {
          owner.attr("w")(line);
        } else {
          owner.attr("i")(line);
        }
        owner.attr("reset_log_count")();
      },
      "()", nullptr);
}

}  // namespace orvo::log
