// Reconfiguring the logger after import: console level, the optional log file and ORVO_LOG_LEVEL.
#include <pybind11/pybind11.h>

#include "parts.h"
#include "pyface.h"

namespace orvo::log {

namespace {

// A copy of the logger's handler list: py::list on a list would share it, and removing handlers
// while walking the shared list frees the element in hand.
py::list handler_snapshot(py::handle logger) {
  PyObject* copy = PySequence_List(logger.attr("handlers").ptr());
  if (copy == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(copy);
}

void remove_and_close(py::handle logger, py::handle handler) {
  logger.attr("removeHandler")(handler);
  handler.attr("close")();
}

py::none reset_log_level_and_file_path(py::handle m, py::object level, py::object file_path) {
  py::object cls = orvolog_class(m);
  cls.attr("stdout_handler").attr("setLevel")(level);
  if (file_path.is_none()) return py::none();

  py::object logging = m.attr("logging");
  py::object file_handler = logging.attr("FileHandler")(file_path);
  file_handler.attr("setLevel")(level);
  file_handler.attr("setFormatter")(logging.attr("Formatter")(py::arg("fmt") = kPlainFormat));

  // One handler per file: a second one would write every line twice.
  py::object logger = cls.attr("logger");
  py::object path = file_handler.attr("baseFilename");
  py::object file_handler_type = logging.attr("FileHandler");
  for (py::handle handler : handler_snapshot(logger)) {
    if (py::isinstance(handler, file_handler_type) && py::hasattr(handler, "baseFilename") &&
        py::object(handler.attr("baseFilename")).equal(path)) {
      remove_and_close(logger, handler);
    }
  }
  logger.attr("addHandler")(file_handler);
  return py::none();
}

void publish_level_if_absent(py::handle m, const char* value) {
  py::object environ = m.attr("os").attr("environ");
  if (!environ.contains("ORVO_LOG_LEVEL")) environ["ORVO_LOG_LEVEL"] = value;
}

py::object set_log_level_and_file_path(py::handle m, py::object verbose, py::object log_file) {
  py::object cls = orvolog_class(m);
  if (truthy(verbose)) {
    if (!log_file.is_none()) m.attr("init_dump_file")(log_file);
    cls.attr("reset_log_level_and_file_path")(m.attr("_DEBUG"), log_file);
    publish_level_if_absent(m, "4");
  } else {
    cls.attr("reset_log_level_and_file_path")(m.attr("_WARNING"), py::none());
    publish_level_if_absent(m, "2");
  }
  // Drop handlers left at the critical level by earlier calls; they are closed, not leaked.
  py::object logger = cls.attr("logger");
  py::list handlers = handler_snapshot(logger);
  if (py::len(handlers) > 1) {
    py::object critical = m.attr("_CRITICAL");
    for (py::handle handler : handlers) {
      if (py::object(handler.attr("level")).equal(critical)) remove_and_close(logger, handler);
    }
  }
  return cls;
}

}  // namespace

void define_reset_log_level(py::object cls, py::handle m) {
  face::def_static(
      cls, "reset_log_level_and_file_path",
      [m](py::object level, py::object file_path) {
        return reset_log_level_and_file_path(m, level, file_path);
      },
      "(level, file_path)", nullptr, py::arg("level"), py::arg("file_path"));
}

void define_set_log_level(py::module_& m) {
  py::handle mod = m;
  face::def_function(
      m, "set_log_level_and_file_path",
      [mod](py::object verbose, py::object log_file) {
        return set_log_level_and_file_path(mod, verbose, log_file);
      },
      "(verbose, log_file)", nullptr, py::arg("verbose"), py::arg("log_file"));
}

}  // namespace orvo::log
