// ORVOLog: the class-level state and the one-time set-up of the process-wide logger
// "lumisLogger" with its console handler on standard error.
#include <pybind11/pybind11.h>

#include "parts.h"
#include "pyface.h"

namespace orvo::log {

namespace {

// The colored line format: the color field, filled by ColoredFormatter from level_colors, goes
// before the level name and message.
constexpr const char* kColorFormat = "%(log_color)s%(levelname)s %(message)s";

// Colors keyed by one-letter level names, so a record gets its color only when its levelname is
// one of these letters; E and C share red.
py::dict level_colors() {
  py::dict colors;
  colors["D"] = "cyan";
  colors["I"] = "green";
  colors["W"] = "yellow";
  colors["E"] = "red";
  colors["C"] = "red";
  return colors;
}

// Stores the logger on the class first. The logger's level is _DEBUG and the handler's is
// _CUR_LOG_LEVEL, and a record must pass both to reach standard error.
void set_up_logger(py::object cls, py::module_& m) {
  py::object logging = m.attr("logging");
  py::object logger = logging.attr("getLogger")("lumisLogger");
  cls.attr("logger") = logger;
  logger.attr("setLevel")(m.attr("_DEBUG"));
  // Records never reach the handlers of ancestor loggers.
  logger.attr("propagate") = false;

  py::object handler = logging.attr("StreamHandler")(m.attr("sys").attr("stderr"));
  cls.attr("stdout_handler") = handler;
  handler.attr("setLevel")(m.attr("_CUR_LOG_LEVEL"));
  // Color only when the setting equals the text "1"; any other value gives kPlainFormat.
  if (py::object(m.attr("_CUR_LOG_COLOR")).equal(py::str("1"))) {
    py::object formatter =
        m.attr("ColoredFormatter")(kColorFormat, py::arg("log_colors") = level_colors());
    cls.attr("color_formatter") = formatter;
    handler.attr("setFormatter")(formatter);
  } else {
    handler.attr("setFormatter")(logging.attr("Formatter")(py::arg("fmt") = kPlainFormat));
  }
  logger.attr("addHandler")(handler);
  cls.attr("lumisLogger_initialized") = true;
}

}  // namespace

void define_orvolog(py::module_& m) {
  py::object cls = face::make_plain_class(m, "ORVOLog");
  cls.attr("ipc_socket") = py::none();
  cls.attr("try_ipc") = true;
  cls.attr("lumisLogger_initialized") = false;
  cls.attr("warning_count") = 0;
  // The flag was set to false just above, so set-up always runs here, and it sets the flag to true
  // as its last step.
  if (!truthy(cls.attr("lumisLogger_initialized"))) set_up_logger(cls, m);
  m.attr("ORVOLog") = cls;

  define_reset_log_level(cls, m);
  define_log_operations(cls, m);
  define_remote_stream(cls, m);
}

}  // namespace orvo::log
