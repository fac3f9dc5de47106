// What the files of the device link share: host facts, the board probe, the listing readers and
// the way a refusal is reported.
#pragma once

#include <pybind11/pybind11.h>

namespace orvo::runtime {

namespace py = pybind11;

// A class attribute of ORVORuntime, read anew on every call so that tests can pose as any host.
py::object host_fact(const char* name);

// `sequence[index]`, e.g. the code (0) or the text (1) of a command result.
py::object item(const py::object& sequence, int index);

// `value == text` with the interpreter's equality.
bool equals(const py::handle& value, const char* text);

// Whether a command result reports success: its code (item 0) equals 0.
bool succeeded(const py::object& result);

// The first item of a `_is_npu_self()` result: whether this machine is itself an NPU board.
bool finds_local_npu(const py::object& probe_result);

// Runs `program devices` with an argument list and no shell, so that blanks and shell
// metacharacters in the package path stay part of the path. A program that cannot be started
// comes back as a failed listing: (its error number, the system's message).
py::object run_device_listing(const py::object& program);

// Runs `relayd devices` as run_device_listing does, except on "Windows_x64": there the program
// that cannot be started raises its OSError unchanged, before anything is logged.
py::object run_relayd_listing(const py::object& program);

// The serials of an `adb devices` output: after the header line, every line of exactly two
// TAB-separated fields names a board.
py::list read_adb_listing(const py::object& text);

// The identifiers of a `relayd devices` output: every line of exactly three fields whose third is
// "USB_DEVICE" or "PCIE" names a board.
py::list read_relayd_listing(const py::object& text);

// Logs at error level that the `program devices` listing failed, with its code and text.
void log_listing_failure(const char* program, const py::object& result);

// orvoLog.e(message, False): logs at error level and goes on.
void log_error(const py::object& message);

// Raises Exception("Init runtime environment failed!").
[[noreturn]] void fail_connection();

// Logs `cause` at error level, then fails the connection.
[[noreturn]] void refuse_connection(const py::object& cause);

}  // namespace orvo::runtime
