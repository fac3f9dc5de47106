// Keyword scrubbing: every text the logger writes has other vendors' words replaced first.
#include <pybind11/pybind11.h>

#include "parts.h"
#include "pyface.h"

namespace orvo::log {

namespace {

struct PatternSource {
  const char* name;
  const char* text;
  bool literal;  // passed through re.escape
};

// Creation order of the module attributes.
constexpr PatternSource kPatterns[] = {
    {"reg", "lumis", true},
    {"reg_pmq", "PMQ", true},
    {"reg_penmarq", "penmarq", true},
    {"reg_kip5500", "kip\\d+", false},
    {"reg_tlr", "tlr", true},
    {"reg_talric", "Talric", true},
    {"reg_talriccorp", "talriccorp", true},
    {"reg_xnn", "xnn", true},
};

struct Substitution {
  const char* pattern;
  const char* replacement;
};

// Application order: the corporate name goes before its six-letter prefix, and both before "tlr".
constexpr Substitution kSubstitutions[] = {
    {"reg", "ORVO"},
    {"reg_pmq", "TQ"},
    {"reg_penmarq", "quarnel"},
    {"reg_kip5500", "heron"},
    {"reg_talriccorp", "quarnel"},
    {"reg_talric", "quarnel"},
    {"reg_tlr", "tq"},
    {"reg_xnn", "orvo"},
};

py::object as_text(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  PyObject* text = PyObject_Str(value.ptr());
  if (text == nullptr) {
    // A message must never make logging fail: an unprintable value is logged as a placeholder.
    PyErr_Clear();
    return py::str("*****");
  }
  return py::reinterpret_steal<py::object>(text);
}

}  // namespace

void define_patterns(py::module_& m) {
  py::object re = m.attr("re");
  py::object ignore_case = re.attr("IGNORECASE");
  for (const auto& source : kPatterns) {
    py::object text = py::str(source.text);
    if (source.literal) text = re.attr("escape")(text);
    m.attr(source.name) = re.attr("compile")(text, ignore_case);
  }
  py::list all;
  all.append("ORVOLog");
  all.append("set_log_level_and_file_path");
  all.append("key_word_replace");
  m.attr("__all__") = all;
}

void define_key_word_replace(py::module_& m) {
  py::handle mod = m;
  face::def_function(
      m, "key_word_replace",
      [mod](py::object text) {
        py::object result = as_text(text);
        for (const auto& step : kSubstitutions) {
          result = mod.attr(step.pattern).attr("sub")(step.replacement, result);
        }
        return result;
      },
      "(text)", nullptr, py::arg("text"));
}

}  // namespace orvo::log
