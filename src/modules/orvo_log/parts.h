// The pieces of orvo_log, each binding its names on the module in the order the module lists them.
#pragma once

#include <pybind11/pybind11.h>

#include "python_ops.h"

namespace orvo::log {

namespace py = pybind11;

// sys, socket, os, struct, logging, platform, re and init_dump_file of orvo_utils.
void define_imports(py::module_& m);
// The eight compiled keyword patterns and __all__.
void define_patterns(py::module_& m);
// __LOGGING_LEVELS, the numeric levels, the one-letter level tables and the environment settings.
void define_levels(py::module_& m);
// key_word_replace.
void define_key_word_replace(py::module_& m);
// esc, _escape_codes, _COLORS, _PREFIXES, parse_colors, ColoredRecord, ColoredFormatter.
void define_colors(py::module_& m);
// Header and _LISTENER_ADDRESS.
void define_stream_names(py::module_& m);
// ORVOLog: state, logger set-up and its static operations.
void define_orvolog(py::module_& m);
// set_log_level_and_file_path.
void define_set_log_level(py::module_& m);

// Pieces of ORVOLog, defined in the class's order.
void define_reset_log_level(py::object cls, py::handle m);
void define_log_operations(py::object cls, py::handle m);
void define_remote_stream(py::object cls, py::handle m);

// The ORVOLog class as the module holds it now.
inline py::object orvolog_class(py::handle m) {
  return m.attr("ORVOLog");
}

// key_word_replace looked up on the module, so a replacement there is honoured.
inline py::object scrub(py::handle m, py::handle msg) {
  return m.attr("key_word_replace")(msg);
}

using face::truthy;

// The line format of the plain console and of every log file.
inline constexpr const char* kPlainFormat = "%(levelname)s %(message)s";

}  // namespace orvo::log
