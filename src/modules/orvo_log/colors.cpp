// The coloured console formatter: format strings may name terminal colours, and each record's
// level picks its own colour through `log_color`.
#include <pybind11/pybind11.h>

#include <string>

#include "parts.h"
#include "pyface.h"

namespace orvo::log {

namespace {

// The index of a colour is its digit in the escape code: black 0 to white 7.
constexpr const char* kColors[] = {"black", "red",    "green", "yellow",
                                   "blue",  "purple", "cyan",  "white"};

struct Prefix {
  const char* code;
  const char* name;
};

// Each prefix code is followed by a colour digit, so bold_red is "01;3" plus "1", giving
// "\x1b[01;31m". The prefixes "" and "fg_" share code "3", so "red" and "fg_red" are the same
// sequence.
constexpr Prefix kPrefixes[] = {{"3", ""},    {"01;3", "bold_"},    {"02;3", "thin_"},
                                {"3", "fg_"}, {"01;3", "fg_bold_"}, {"02;3", "fg_thin_"},
                                {"4", "bg_"}, {"10", "bg_bold_"}};

constexpr const char* kParseColorsDoc =
    "Return the escape sequences of the comma-separated escape-code names in sequence.";
constexpr const char* kRecordDoc =
    "Wraps a log record so that format strings can name escape codes.\n\n"
    "The wrapper holds every escape code and every attribute of the record; anything else is\n"
    "looked up on the wrapped record, which is never modified.";
constexpr const char* kRecordInitDoc = "Copy the escape codes and the record's attributes.";
constexpr const char* kFormatterDoc =
    "A logging formatter whose format string may name terminal colours.\n\n"
    "`log_color` holds the colour of the record's level, taken from the log_colors mapping.";
constexpr const char* kFormatterInitDoc =
    "Set the format, the level-to-colour mapping, the date format, the style and whether\n"
    "every formatted text ends with the reset sequence.";
constexpr const char* kColorDoc = "Return the escape sequences for the given level name.";
constexpr const char* kFormatDoc = "Format a record with the colour of its level.";

// esc("01", "31") joins the parts with ";" between "\x1b[" and "m", giving "\x1b[01;31m".
py::str escape(const py::args& parts) {
  py::object joined = py::str(";").attr("join")(parts);
  return py::str("\x1b[") + joined + py::str("m");
}

py::dict build_escape_codes(py::module_& m) {
  py::dict codes;
  codes["reset"] = escape(py::make_tuple("0"));
  codes["bold"] = escape(py::make_tuple("01"));
  codes["thin"] = escape(py::make_tuple("02"));
  // The module attribute is this same dict, so the 64 prefix-colour entries added below (eight
  // prefixes by eight colours) show through it too.
  m.attr("_escape_codes") = codes;

  py::list colors;
  for (const char* color : kColors) colors.append(color);
  m.attr("_COLORS") = colors;
  py::list prefixes;
  for (const auto& prefix : kPrefixes) prefixes.append(py::make_tuple(prefix.code, prefix.name));
  m.attr("_PREFIXES") = prefixes;

  for (const auto& prefix : kPrefixes) {
    int digit = 0;
    for (const char* color : kColors) {
      const std::string code = std::string(prefix.code) + std::to_string(digit++);
      codes[py::str(std::string(prefix.name) + color)] = escape(py::make_tuple(code));
    }
  }
  return codes;
}

void define_colored_record(py::module_& m) {
  py::handle mod = m;
  py::object cls = face::make_plain_class(m, "ColoredRecord", py::tuple(), kRecordDoc);
  face::def_method(
      cls, "__init__",
      [mod](py::object self, py::object record) {
        // Escape codes go in first and the record's attributes second, so a record attribute whose
        // name matches an escape code overrides that code in format strings.
        py::object attributes = self.attr("__dict__");
        attributes.attr("update")(mod.attr("_escape_codes"));
        attributes.attr("update")(record.attr("__dict__"));
        // The key is the name a Python `self.__record` inside ColoredRecord would be mangled to.
        attributes["_ColoredRecord__record"] = record;
      },
      "(self, record)", kRecordInitDoc, py::arg("record"));
  face::def_method(
      cls, "__getattr__",
      [](py::object self, py::object name) -> py::object {
        py::dict attributes = self.attr("__dict__");
        // Reached before __init__ ran (copy, pickling): no wrapped record to ask.
        if (!attributes.contains("_ColoredRecord__record")) {
          PyErr_SetObject(PyExc_AttributeError, name.ptr());
          throw py::error_already_set();
        }
        return py::getattr(attributes["_ColoredRecord__record"], name);
      },
      "(self, name)", nullptr, py::arg("name"));
  m.attr("ColoredRecord") = cls;
}

void define_colored_formatter(py::module_& m) {
  py::handle mod = m;
  // Needs m.logging, which define_imports sets before define_colors runs in the module init.
  py::object base = m.attr("logging").attr("Formatter");
  py::object cls =
      face::make_plain_class(m, "ColoredFormatter", py::make_tuple(base), kFormatterDoc);
  py::handle cls_handle = cls;
  face::def_method(
      cls, "__init__",
      [cls_handle](py::object self, py::object fmt, py::object log_colors, py::object datefmt,
                   py::object style, py::object reset) {
        // super() needs the class passed explicitly here. The base gets fmt, datefmt and style,
        // while log_colors and reset live on the instance.
        py::module_::import("builtins")
            .attr("super")(cls_handle, self)
            .attr("__init__")(fmt, datefmt, style);
        self.attr("log_colors") = log_colors;
        self.attr("reset") = reset;
      },
      "(self, fmt, log_colors, datefmt=None, style='%', reset=True)", kFormatterInitDoc,
      py::arg("fmt"), py::arg("log_colors"), py::arg("datefmt") = py::none(),
      py::arg("style") = "%", py::arg("reset") = true);
  face::def_method(
      cls, "color",
      [mod](py::object, py::object log_colors, py::object level_name) {
        // A level missing from log_colors gives "", so parse_colors returns an empty string and
        // log_color is empty for that level.
        return mod.attr("parse_colors")(log_colors.attr("get")(level_name, ""));
      },
      "(self, log_colors, level_name)", kColorDoc, py::arg("log_colors"), py::arg("level_name"));
  face::def_method(
      cls, "format",
      [mod, cls_handle](py::object self, py::object record) {
        // The base formatter sees the wrapper, so names like %(red)s and %(log_color)s resolve
        // from its dict while record attributes still format; the record itself is not modified.
        py::object wrapper = mod.attr("ColoredRecord")(record);
        wrapper.attr("log_color") =
            self.attr("color")(self.attr("log_colors"), wrapper.attr("levelname"));
        py::object message =
            py::module_::import("builtins").attr("super")(cls_handle, self).attr("format")(wrapper);
        if (truthy(self.attr("reset"))) {
          py::object reset = mod.attr("_escape_codes")["reset"];
          // The reset sequence is appended only when missing, so a text that already ends with it
          // gets no second one.
          if (!truthy(message.attr("endswith")(reset))) message = message + reset;
        }
        return message;
      },
      "(self, record)", kFormatDoc, py::arg("record"));
  m.attr("ColoredFormatter") = cls;
}

}  // namespace

void define_colors(py::module_& m) {
  // The text signature "(*x)" names the py::args parameter x.
  face::def_function(
      m, "esc", [](py::args parts) { return escape(parts); }, "(*x)", nullptr);
  // The codes must exist as a module attribute before parse_colors or ColoredRecord run, since
  // both look them up at call time.
  build_escape_codes(m);
  py::handle mod = m;
  face::def_function(
      m, "parse_colors",
      [mod](py::object sequence) {
        py::object codes = mod.attr("_escape_codes");
        py::list found;
        for (py::handle name : sequence.attr("split")(",")) {
          // Names are split on "," without stripping. "bold,red" joins both sequences, and empty
          // segments as in "red," are skipped. An unknown name, or one with a space such as "
          // red", raises KeyError from the dict lookup.
          if (truthy(name)) found.append(codes[name]);
        }
        return py::str("").attr("join")(found);
      },
      "(sequence)", kParseColorsDoc, py::arg("sequence"));
  define_colored_record(m);
  define_colored_formatter(m);
}

}  // namespace orvo::log
