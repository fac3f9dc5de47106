// version_compare: (major, minor, revision) compared as integers, part by part. Weighing the
// parts into one number let a minor or revision of 100 or more carry into the next part.
#include <pybind11/pybind11.h>

#include <array>
#include <string>

#include "parts.h"
#include "pyface.h"
#include "version.h"

namespace orvo::utils {

namespace {

// `a, b, c = ver.split(".")`, with the interpreter's unpacking errors.
std::array<py::object, 3> split_three(const py::object& ver) {
  py::object parts = ver.attr("split")(".");
  if (!py::isinstance<py::iterable>(parts)) {
    const std::string type_name = py::str(py::type::of(parts).attr("__name__"));
    throw py::type_error("cannot unpack non-iterable " + type_name + " object");
  }
  std::array<py::object, 3> out;
  std::size_t count = 0;
  for (py::handle part : parts) {
    if (count == out.size()) throw py::value_error("too many values to unpack (expected 3)");
    out[count++] = py::reinterpret_borrow<py::object>(part);
  }
  if (count < out.size()) {
    throw py::value_error("not enough values to unpack (expected 3, got " + std::to_string(count) +
                          ")");
  }
  return out;
}

// int() of each part, as canonical decimal text. PyNumber_Long is int() itself: an int subclass
// (a bool, say) becomes a plain int, whose text is its digits.
std::array<std::string, 3> to_decimal(const std::array<py::object, 3>& parts) {
  std::array<std::string, 3> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    PyObject* number = PyNumber_Long(parts[i].ptr());
    if (!number) throw py::error_already_set();
    out[i] = py::str(py::reinterpret_steal<py::object>(number));
  }
  return out;
}

int version_compare(py::object ver1, py::object ver2) {
  const auto parts1 = split_three(ver1);
  const auto parts2 = split_three(ver2);
  const auto text1 = to_decimal(parts1);
  const auto text2 = to_decimal(parts2);
  return core::compare_versions(core::VersionText{text1[0], text1[1], text1[2]},
                                core::VersionText{text2[0], text2[1], text2[2]});
}

}  // namespace

void define_version_compare(py::module_& m) {
  face::def_function(m, "version_compare", &version_compare, "(ver1, ver2)", nullptr,
                     py::arg("ver1"), py::arg("ver2"));
}

}  // namespace orvo::utils
