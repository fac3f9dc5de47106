// Container check and board probes: where the code runs, read afresh on every call.
#include <string>
#include <utility>

#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"

namespace orvo::runtime {

namespace {

// A banner line framing the multi-line log messages.
const char* const kStars = "**************************************************";

// Looks the path up by constant name on the module at every call.
bool path_exists(const py::module_& m, const char* constant) {
  return truthy(m.attr("os").attr("path").attr("exists")(m.attr(constant)));
}

// The whole text of a file, or nothing when the operating system refuses it.
bool read_text(const py::object& path, py::object& text) {
  // Only OSError, for example a missing or unreadable file, counts as "nothing". Any other Python
  // error propagates, and `text` is left untouched on failure.
  try {
    face::with_open_file(path, "r", [&](const py::object& file) { text = file.attr("read")(); });
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_OSError)) return false;
    throw;
  }
  return true;
}

// The last name of `names` whose lower-case form occurs in the device-tree compatible text.
std::pair<bool, py::object> match_compatible(const py::module_& m, const py::object& names) {
  // Only each name is lower-cased; the compatible text is searched as read. Every name is tried,
  // and a later match overwrites host_soc. With names ["A", "B"] both present, the result is
  // (True, "B"). An unreadable file gives (False, None).
  bool found = false;
  py::object host_soc = py::none();
  py::object text;
  if (!read_text(m.attr("DEVICE_COMPATIBLE_NODE"), text)) return {found, host_soc};
  for (py::handle name : names) {
    if (contains(text, name.attr("lower")())) {
      found = true;
      host_soc = py::reinterpret_borrow<py::object>(name);
    }
  }
  return {found, host_soc};
}

}  // namespace

Obj check_container() {
  py::module_ m = module();
  // Without the container marker file nothing else is checked, and the probe returns None.
  if (!truthy(m.attr("os").attr("path").attr("exists")(m.attr("_DOCKERENV")))) return py::none();
  py::object log = m.attr("orvoLog");
  // Both device files are required. If either is missing, the banner is logged line by line
  // through `p` and construction stops.
  if (!path_exists(m, "DEVICE_COMPATIBLE_NODE") || !path_exists(m, "NPU_DRIVER_NODE")) {
    for (const char* line :
         {kStars, "!!! It is detected that some necessary files are missing in the container.",
          "!!! When starting the container, please use the -v parameter to map the corresponding "
          "files in the host to the container.",
          "The reference parameters of run container are as follows:",
          "    -v /dev/dri/renderD129:/dev/dri/renderD129",
          "    -v /proc/device-tree/compatible:/proc/device-tree/compatible", kStars}) {
      log.attr("p")(line);
    }
    // Raises a bare RuntimeError instance with no message. error_already_set carries the pending
    // Python error back to the caller.
    PyErr_SetObject(PyExc_RuntimeError, py::handle(PyExc_RuntimeError)().ptr());
    throw py::error_already_set();
  }
  // A missing runtime library only produces a warning, and construction continues.
  if (!path_exists(m, "LIBORVORT_PATH")) {
    log.attr("w")(kStars);
    log.attr("w")(py::str("!!! It is detected that {} is missing in the container.")
                      .format(m.attr("LIBORVORT_PATH")));
    for (const char* line :
         {"!!! Please put it into /usr/lib/ directory.",
          "!!! Or add the following parameters when running the container to map liborvort.so in "
          "the host to the container.",
          "```", "    -v /usr/lib/liborvort.so:/usr/lib/liborvort.so", "```", kStars}) {
      log.attr("w")(line);
    }
  }
  return py::none();
}

// Reports True when NPU_NODE exists, even if no compatible name matched. host_soc still comes only
// from the compatible text and may be None.
Obj is_npu_self() {
  py::module_ m = module();
  py::object names = m.attr("get_npu_inside_soc")();
  auto [found, host_soc] = match_compatible(m, names);
  py::object os = m.attr("os");
  const bool npu_node = truthy(os.attr("access")(m.attr("NPU_NODE"), os.attr("F_OK")));
  return py::make_tuple(py::bool_(npu_node || found), host_soc);
}

// Rests only on the compatible-text match, using the assemble list rather than the inside list.
Obj is_npu_assembled() {
  py::module_ m = module();
  py::object names = m.attr("get_npu_assemble_soc")();
  auto [found, host_soc] = match_compatible(m, names);
  return py::make_tuple(py::bool_(found), host_soc);
}

}  // namespace orvo::runtime
