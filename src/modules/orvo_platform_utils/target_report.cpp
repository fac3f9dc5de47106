// list_support_target_platform: the SoC families of the catalogue, or the targets a model was
// filled with beside the SoCs that share the NPU model of its first target.
#include "parts.h"
#include "pyface.h"

namespace orvo::platform_utils {

namespace {

const char* const kStars = "**************************************************";

void print_lines(const py::module_& m, std::initializer_list<py::object> lines) {
  py::object print = m.attr("orvoLog").attr("p");
  for (const py::object& line : lines) print(line);
}

py::none list_families(const py::module_& m) {
  py::object families = m.attr("get_all_targets_ordered_by_npu")();
  py::list pieces;
  py::str family_line("chip family {}: {}\n");
  int index = 1;
  for (py::handle item : families.attr("items")()) {
    py::object socs = py::reinterpret_borrow<py::tuple>(item)[1];
    pieces.append(family_line.format(index, py::str(",").attr("join")(socs)));
    ++index;
  }
  py::object text = py::str("").attr("join")(pieces).attr("strip")("\n");
  print_lines(m, {py::str(kStars), py::str("All ORVO Toolkit supported target platforms:"), text,
                  py::str(kStars)});
  return py::none();
}

py::object list_model_targets(const py::module_& m, const py::object& model_path) {
  py::object model = m.attr("ORVOModel")();
  model.attr("load")(model_path);
  py::object text = model.attr("config_data").attr("decode")("utf-8");
  py::object config =
      m.attr("json").attr("loads")(text, py::arg("object_pairs_hook") = m.attr("OrderedDict"));

  py::object filled;
  py::object npu_model;
  if (config.attr("keys")().contains("target_platform")) {
    filled = config["target_platform"];
    npu_model = m.attr("get_npu_model_from_target")(filled[py::int_(0)]);
  } else {
    filled = py::list();
    npu_model = m.attr("get_npu_model_from_target")("tq1100");
  }
  // A target the catalogue does not know has no NPU model, so nothing supports the model: an
  // empty list rather than a lookup of None.
  py::object supported = npu_model.is_none() ? py::list() : m.attr("get_cpus_with_npu")(npu_model);

  py::object result = m.attr("OrderedDict")();
  result["filled_target_platform"] = filled;
  result["support_target_platform"] = supported;
  print_lines(m, {py::str(kStars),
                  py::str("Target platforms filled in ORVO model:         {}").format(filled),
                  py::str("Target platforms supported by this ORVO model: {}").format(supported),
                  py::str(kStars)});
  return result;
}

py::object list_support_target_platform(const py::module_& m, const py::object& model_path) {
  if (model_path.is_none()) return list_families(m);
  return list_model_targets(m, model_path);
}

}  // namespace

void define_target_report(py::module_& m) {
  face::def_function(
      m, "list_support_target_platform",
      [m](py::object model_path) { return list_support_target_platform(m, model_path); },
      "(model_path)", nullptr, py::arg("model_path"));
}

}  // namespace orvo::platform_utils
