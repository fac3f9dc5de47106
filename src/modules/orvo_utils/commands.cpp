// exec_command and exec_adb_command: run a program to its end and hand back (code, text).
#include <pybind11/pybind11.h>

#include "parts.h"
#include "pyface.h"
#include "python_ops.h"

namespace orvo::utils {

namespace {

using face::raise_exception;

// UTF-8, else the same bytes as GBK; bytes valid in neither are an error of the call.
py::object decode_output(const py::object& data) {
  try {
    return data.attr("decode")("utf-8");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeDecodeError)) throw;
  }
  try {
    return data.attr("decode")("gbk");
  } catch (py::error_already_set&) {
    raise_exception("Execute command decode returncode error");
  }
}

// The argument vector of a command given as one string: its pieces between single spaces,
// empty pieces dropped, no quoting.
py::list split_words(const py::object& cmd) {
  py::list words;
  py::str empty("");
  for (py::handle piece : cmd.attr("split")(" ")) {
    if (py::reinterpret_borrow<py::object>(piece).not_equal(empty)) words.append(piece);
  }
  return words;
}

py::tuple run_capturing(const py::module_& m, const py::object& cmd, const py::object& use_shell,
                        const py::object& stderr_file) {
  py::object subprocess = m.attr("subprocess");
  py::object output;
  try {
    if (py::bool_(use_shell)) {
      output = subprocess.attr("check_output")(cmd, py::arg("shell") = true,
                                               py::arg("stderr") = stderr_file);
    } else {
      py::object final_cmd = py::isinstance<py::list>(cmd) ? cmd : split_words(cmd);
      output = subprocess.attr("check_output")(final_cmd, py::arg("stderr") = stderr_file);
    }
  } catch (py::error_already_set& e) {
    if (!e.matches(subprocess.attr("CalledProcessError"))) throw;
    py::object returncode = e.value().attr("returncode");
    stderr_file.attr("seek")(0);
    return py::make_tuple(returncode, decode_output(stderr_file.attr("read")()));
  }
  return py::make_tuple(0, decode_output(output));
}

py::tuple exec_command(const py::module_& m, const py::object& cmd, const py::object& use_shell) {
  // The child's standard error goes to an anonymous file, removed when it is closed.
  py::object stderr_file = m.attr("tempfile").attr("TemporaryFile")();
  py::tuple result;
  try {
    result = run_capturing(m, cmd, use_shell, stderr_file);
  } catch (...) {
    stderr_file.attr("close")();
    throw;
  }
  stderr_file.attr("close")();
  return result;
}

// The argument vector is built as a list, so that a space in the adb path or the device id
// cannot add or split arguments, and an empty device id still goes to "-s".
py::object exec_adb_command(const py::module_& m, const py::object& adb_path,
                            const py::object& device_id, const py::object& cmd) {
  // The text form is still built: a non-str argument fails here, before anything starts.
  py::object text = device_id.is_none()
                        ? adb_path + py::str(" ") + cmd
                        : adb_path + py::str(" -s ") + device_id + py::str(" ") + cmd;
  (void)text;
  py::list argv;
  argv.append(adb_path);
  if (!device_id.is_none()) {
    argv.append(py::str("-s"));
    argv.append(device_id);
  }
  for (py::handle word : split_words(cmd)) argv.append(word);
  return m.attr("exec_command")(argv);
}

}  // namespace

void define_commands(py::module_& m) {
  face::def_function(
      m, "exec_command",
      [m](py::object cmd, py::object use_shell) { return exec_command(m, cmd, use_shell); },
      "(cmd, use_shell=False)", nullptr, py::arg("cmd"), py::arg("use_shell") = false);
  face::def_function(
      m, "exec_adb_command",
      [m](py::object adb_path, py::object device_id, py::object cmd) {
        return exec_adb_command(m, adb_path, device_id, cmd);
      },
      "(adb_path, device_id, cmd)", nullptr, py::arg("adb_path"), py::arg("device_id"),
      py::arg("cmd"));
}

}  // namespace orvo::utils
