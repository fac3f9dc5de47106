// Import-time settings: the standard modules the logger uses, one-letter level names and the
// console level and colour chosen from the environment.
#include <pybind11/pybind11.h>

#include <iterator>

#include "parts.h"
#include "pyface.h"

namespace orvo::log {

namespace {

struct Level {
  const char* full_name;
  const char* letter;
  const char* constant;
  int value;
};

// From the most to the least severe, the order of the interpreter's level tables.
constexpr Level kLevels[] = {
    {"CRITICAL", "C", "_CRITICAL", 50}, {"ERROR", "E", "_ERROR", 40},
    {"WARNING", "W", "_WARNING", 30},   {"INFO", "I", "_INFO", 20},
    {"DEBUG", "D", "_DEBUG", 10},
};

// Records print one-letter names; the letters resolve to numbers. Every name the interpreter knew
// before stays resolvable too, so other libraries that name a level ("INFO") keep working.
void install_level_names(py::object logging) {
  py::dict level_to_name;
  py::dict name_to_level;
  for (const auto& level : kLevels) {
    level_to_name[py::int_(level.value)] = level.letter;
    name_to_level[level.letter] = level.value;
  }
  py::dict previous = logging.attr("_nameToLevel");
  for (auto item : previous) {
    if (!name_to_level.contains(item.first)) name_to_level[item.first] = item.second;
  }
  logging.attr("_levelToName") = level_to_name;
  logging.attr("_nameToLevel") = name_to_level;
}

}  // namespace

void define_imports(py::module_& m) {
  for (const char* name : {"sys", "socket", "os", "struct", "logging", "platform", "re"}) {
    m.attr(name) = py::module_::import(name);
  }
  m.attr("init_dump_file") = face::import_relative(m, ".orvo_utils").attr("init_dump_file");
}

void define_levels(py::module_& m) {
  // Full names in the order DEBUG to CRITICAL, as the environment gives them.
  py::dict env_levels;
  for (auto it = std::rbegin(kLevels); it != std::rend(kLevels); ++it) {
    env_levels[it->full_name] = it->letter;
  }
  m.attr("__LOGGING_LEVELS") = env_levels;
  for (const auto& level : kLevels) m.attr(level.constant) = level.value;

  py::object logging = m.attr("logging");
  install_level_names(logging);

  py::object environ = m.attr("os").attr("environ");
  py::object level = environ.attr("get")("LUMIS_LOG_LEVEL");
  m.attr("_level") = level;
  if (env_levels.contains(level)) {
    m.attr("_CUR_LOG_LEVEL") = logging.attr("getLevelName")(env_levels[level]);
  } else {
    m.attr("_CUR_LOG_LEVEL") = m.attr("_CRITICAL");
  }

  if (m.attr("platform").attr("system")().equal(py::str("Windows"))) {
    m.attr("_CUR_LOG_COLOR") = 0;
  } else {
    m.attr("_CUR_LOG_COLOR") = environ.attr("get")("LUMIS_LOG_COLOR", "0");
  }
  m.attr("_CUR_LOG_FILE") = environ.attr("get")("LUMIS_LOG_FILE", "0");
}

}  // namespace orvo::log
