// get_soc_atlas: reads config/soc_atlas.yml under ROOT_DIR afresh on every call, writing the
// built-in table first when the file is missing.
#include <random>
#include <string>

#include "parts.h"
#include "pyface.h"
#include "python_ops.h"

namespace orvo::atlas {

namespace {

struct DefaultEntry {
  const char* soc;
  const char* npu_model;
};

constexpr DefaultEntry kDefaultTable[] = {
    {"TQ2201", "ZENA-B"}, {"TQ2202", "ZENA-B"}, {"TQ2400", "ZENA-D"},
    {"TQ2100", "ZENA-C"}, {"TQ2300", "ZENA-A"},
};

py::dict default_table() {
  py::dict table;
  for (const DefaultEntry& e : kDefaultTable) {
    py::dict entry;
    entry["npu_model"] = e.npu_model;
    entry["npu_inside"] = true;
    entry["npu_assemble"] = false;
    table[e.soc] = entry;
  }
  return table;
}

using face::close_after;
using face::open_file;

// Creates a new file beside `path` with a name no other writer uses; the caller renames it. When
// the directory refuses the file (missing, not a directory, not writable), the error names `path`
// itself, as opening the catalogue for writing would.
py::object open_temporary(const py::object& os, const py::object& path, py::object& temp_path) {
  std::random_device random;
  const std::string pid = py::str(os.attr("getpid")());
  for (;;) {
    const std::string suffix = "." + pid + "." + std::to_string(random()) + ".tmp";
    temp_path = py::str(path) + py::str(suffix);
    try {
      return open_file(temp_path, "x");
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_FileExistsError)) continue;
      if (!e.matches(PyExc_OSError)) throw;
      py::object error = e.value();
      py::object renamed = e.type()(error.attr("errno"), error.attr("strerror"), path);
      PyErr_SetObject(e.type().ptr(), renamed.ptr());
      throw py::error_already_set();
    }
  }
}

// Writes the default catalogue through a temporary file renamed into place, so that no reader
// ever sees a partial file and a failed write leaves nothing behind.
void write_default(const py::module_& m, const py::object& path, const py::dict& table) {
  py::object os = m.attr("os");
  py::dict document;
  document["SoCs"] = table;
  py::object temp_path;
  py::object f = open_temporary(os, path, temp_path);
  try {
    close_after(f, [&] { m.attr("yaml").attr("dump")(document, f, 4); });
    os.attr("replace")(temp_path, path);
  } catch (py::error_already_set&) {
    try {
      os.attr("remove")(temp_path);
    } catch (py::error_already_set&) {
    }
    throw;
  }
}

py::object get_soc_atlas(const py::module_& m) {
  py::dict table = default_table();
  py::object os_path = m.attr("os").attr("path");
  py::object path = os_path.attr("join")(m.attr("ROOT_DIR"), "config", "soc_atlas.yml");
  if (!py::bool_(os_path.attr("exists")(path))) write_default(m, path, table);
  py::object f = open_file(path, "r");
  py::object document;
  close_after(f, [&] { document = m.attr("yaml").attr("load")(f); });
  return document[py::str("SoCs")];
}

}  // namespace

void define_loader(py::module_& m) {
  face::def_function(
      m, "get_soc_atlas", [m]() { return get_soc_atlas(m); }, "()", nullptr);
}

}  // namespace orvo::atlas
