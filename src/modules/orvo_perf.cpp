// orvolite.api.orvo_perf: the memory profile report. The text work is native (memory_report.h);
// this face keeps the interpreter's own semantics for counts (unbounded int(), numbers of any
// type that compare with integers) and for errors.
#include <pybind11/pybind11.h>

#include <array>
#include <string>

#include "memory_report.h"
#include "pyface.h"

namespace py = pybind11;
namespace face = orvo::face;
namespace core = orvo::core;

namespace {

// The counterpart of str_to_utf8, used on text that the native report code returns.
py::str utf8_to_str(std::string_view text) {
  // surrogatepass: the text came from a str that may hold lone surrogates.
  PyObject* out =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
  if (!out) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(out);
}

// surrogatepass here too, so any str, lone surrogates included, round-trips through utf8_to_str.
py::bytes str_to_utf8(const py::handle& text) {
  PyObject* out = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
  if (!out) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(out);
}

// Below kBytesPerKiB the value is shown unchanged as "Byte"; below kBytesPerMiB it is divided into
// KiB, and otherwise into MiB, with no larger unit. Python comparison and true division keep it
// working for any number that compares with int.
py::tuple get_readable_value(const py::object& value) {
  const py::int_ kib(core::kBytesPerKiB);
  const py::int_ mib(core::kBytesPerMiB);
  if (value < kib) return py::make_tuple("Byte", py::str(value));
  const bool in_kib = value < mib;
  py::object quotient = py::reinterpret_steal<py::object>(
      PyNumber_TrueDivide(value.ptr(), in_kib ? kib.ptr() : mib.ptr()));
  // Errors of the division propagate, such as OverflowError for an int too large for a float.
  if (!quotient) throw py::error_already_set();
  const double number = PyFloat_AsDouble(quotient.ptr());
  // -1.0 is a valid result, so only -1.0 with an error set counts as a failure.
  if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return py::make_tuple(in_kib ? "KiB" : "MiB", core::format_fixed2(number));
}

// The counts that one line carries, read the way the interpreter reads a str line.
core::AllocationLine read_line(const py::handle& line, std::string& storage) {
  // The encoded text lives in the caller's storage, not in a local, so it outlives this call while
  // the parsed line is in use.
  storage = std::string(str_to_utf8(line));
  return core::read_allocation_line(storage);
}

// For a line that is not a str (the lines of a bytes text, say): the phrase tests and the
// count text through the line's own operations, so that their errors are the caller's.
core::AllocationLine read_foreign_line(const py::handle& line, py::object& count_text) {
  core::AllocationLine out;
  // Contains gives -1 on error; the comparison with 1 turns that into false, and the error check
  // below then raises.
  out.maximum = PySequence_Contains(line.ptr(), py::str("maximum allocation").ptr()) == 1;
  if (PyErr_Occurred()) throw py::error_already_set();
  out.total = PySequence_Contains(line.ptr(), py::str("total allocation").ptr()) == 1;
  if (PyErr_Occurred()) throw py::error_already_set();
  if (out.maximum || out.total) {
    // Only lines naming a kind are split; the count is the stripped second piece, so "total
    // allocation: 42" gives "42".
    py::object pieces = line.attr("split")(":");
    out.has_colon = py::len(pieces) > 1;
    if (out.has_colon) count_text = pieces[py::int_(1)].attr("strip")();
  }
  return out;
}

// A str is encoded once and split natively; anything else is split by its own splitlines, and each
// line is then read natively if it is a str, or else through its own operations. A count that no
// line supplies stays int 0.
py::object collect_memory_detail(const py::module_& m, const py::object& memory_detail_str) {
  std::string text_storage;
  std::vector<std::string_view> native_lines;
  py::list foreign_lines;
  const bool is_text = py::isinstance<py::str>(memory_detail_str);
  if (is_text) {
    text_storage = std::string(str_to_utf8(memory_detail_str));
    native_lines = core::split_text_lines(text_storage);
  } else {
    foreign_lines = py::list(memory_detail_str.attr("splitlines")());
  }

  std::array<py::object, 4> counts;
  for (auto& count : counts) count = py::int_(0);
  core::AllocationSlots slots;
  // Counts go through builtins int, so they have no size bound, and int's own errors, such as
  // ValueError for text that is not a number, reach the caller.
  py::object int_type = py::module_::import("builtins").attr("int");
  const std::size_t line_count = is_text ? native_lines.size() : foreign_lines.size();
  std::string line_storage;
  for (std::size_t i = 0; i < line_count; ++i) {
    core::AllocationLine line;
    py::object foreign_count;
    if (is_text) {
      line = core::read_allocation_line(native_lines[i]);
    } else if (py::isinstance<py::str>(foreign_lines[i])) {
      line = read_line(foreign_lines[i], line_storage);
    } else {
      line = read_foreign_line(foreign_lines[i], foreign_count);
    }
    if (!line.maximum && !line.total) continue;
    // A line that names a kind but has no colon fails as indexing its split would.
    if (!line.has_colon) throw py::index_error("list index out of range");
    py::object count_text =
        foreign_count ? foreign_count : py::object(utf8_to_str(line.count_text));
    // The same count serves both kinds when a line names both; each kind converts it itself.
    if (line.maximum) counts[static_cast<int>(slots.take_maximum())] = int_type(count_text);
    if (line.total) counts[static_cast<int>(slots.take_total())] = int_type(count_text);
  }

  py::object ordered_dict = m.attr("OrderedDict");
  auto section = [&](py::object maximum, py::object total) {
    py::object d = ordered_dict();
    d["maximum_allocation"] = maximum;
    d["total_allocation"] = total;
    return d;
  };
  using Slot = core::AllocationSlot;
  const auto at = [&](Slot slot) { return counts[static_cast<int>(slot)]; };
  py::object detail = ordered_dict();
  detail["system_memory"] = section(at(Slot::kSystemMaximum), at(Slot::kSystemTotal));
  detail["npu_memory"] = section(at(Slot::kNpuMaximum), at(Slot::kNpuTotal));
  // Totals use Python addition on the counts, so they are unbounded too.
  detail["total_memory"] = section(at(Slot::kSystemMaximum) + at(Slot::kNpuMaximum),
                                   at(Slot::kSystemTotal) + at(Slot::kNpuTotal));
  return detail;
}

// An item of the pair as str.format writes it into "{}".
std::string formatted(const py::object& item) {
  // Formatting with an empty spec is what "{}" does, so a custom __format__ gives the same text
  // here as in str.format.
  PyObject* text = PyObject_Format(item.ptr(), py::str("").ptr());
  if (!text) throw py::error_already_set();
  return std::string(str_to_utf8(py::reinterpret_steal<py::str>(text)));
}

core::ReadableValue readable(const py::module_& m, const py::object& value) {
  // Looked up on the module, so a replacement there is honoured; the pair is (unit, number), and
  // ReadableValue takes the number first.
  py::object pair = m.attr("get_readable_value")(value);
  return {formatted(pair[py::int_(1)]), formatted(pair[py::int_(0)])};
}

py::str format_memory_detail(const py::module_& m, const py::object& orvo_data,
                             const py::object& detail) {
  static constexpr const char* kSections[] = {"system_memory", "npu_memory", "total_memory"};
  static constexpr const char* kKeys[] = {"maximum_allocation", "total_allocation"};
  core::ReportValues values;
  // values is filled section by section: system, npu and then total, with the maximum before the
  // total in each.
  std::size_t next = 0;
  for (const char* section : kSections) {
    for (const char* key : kKeys) {
      values[next++] = readable(m, detail[py::str(section)][py::str(key)]);
    }
  }
  // The model size is len(orvo_data) in bytes, shown with the same unit rules as the counts.
  const core::ReadableValue model_size = readable(m, py::int_(py::len(orvo_data)));
  return utf8_to_str(core::format_memory_report(values, model_size));
}

}  // namespace

// Stored on the module because collect_memory_detail reads it from there on each call.
PYBIND11_MODULE(orvo_perf, m) {
  m.attr("OrderedDict") = py::module_::import("collections").attr("OrderedDict");
  face::def_function(m, "get_readable_value", &get_readable_value, "(value)", nullptr,
                     py::arg("value"));
  face::def_function(
      m, "collect_memory_detail",
      [m](py::object memory_detail_str) { return collect_memory_detail(m, memory_detail_str); },
      "(memory_detail_str)", nullptr, py::arg("memory_detail_str"));
  face::def_function(
      m, "format_memory_detail",
      [m](py::object orvo_data, py::object detail) {
        return format_memory_detail(m, orvo_data, detail);
      },
      "(orvo_data, detail)", nullptr, py::arg("orvo_data"), py::arg("detail"));
}
