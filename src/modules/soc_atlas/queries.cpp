// The catalogue lookups and the compatibility report. Each reads the catalogue once, first, through
// the module's get_soc_atlas, so every answer reflects the file at that moment.
#include "parts.h"
#include "pyface.h"

namespace orvo::atlas {

namespace {

constexpr const char* kFrame = "####################";

py::object read_catalogue(const py::module_& m) {
  return m.attr("get_soc_atlas")();
}

// This is the Python `in` operator, so for the catalogue dict it tests keys and for lists it tests
// items. A result of -1 raises the error the interpreter already set.
bool contains(py::handle container, py::handle item) {
  const int result = PySequence_Contains(container.ptr(), item.ptr());
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

// The value must have an upper method (a str, in practice); anything else raises AttributeError.
py::object upper(py::handle value) {
  return value.attr("upper")();
}

// An entry without the key raises KeyError; no field has a default.
py::object entry_field(py::handle entry, const char* key) {
  return entry[py::str(key)];
}

// Calls step(soc, entry) for every catalogue entry, in file order.
template <typename Step>
void for_each_entry(const py::object& catalogue, Step&& step) {
  for (py::handle item : catalogue.attr("items")()) {
    const auto pair = py::reinterpret_borrow<py::tuple>(item);
    step(pair[0], pair[1]);
  }
}

// SoC names whose entry's `flag` is true, in file order.
py::list socs_with_flag(const py::module_& m, const char* flag) {
  py::object catalogue = read_catalogue(m);
  py::list socs;
  for_each_entry(catalogue, [&](py::handle soc, py::handle entry) {
    // The flag is tested for truthiness, and an entry lacking it raises KeyError.
    if (py::bool_(entry_field(entry, flag))) socs.append(soc);
  });
  return socs;
}

py::object get_npu_model_from_target(const py::module_& m, py::object target) {
  // The catalogue is read before the None check, so even a None target reads the file, and writes
  // it if it is missing.
  py::object catalogue = read_catalogue(m);
  if (target.is_none()) return py::none();
  // The lookup ignores the case of the target but needs upper-case catalogue keys: "tq2201" finds
  // "TQ2201".
  py::object soc = upper(target);
  if (!contains(catalogue, soc)) return py::none();
  return entry_field(catalogue[soc], "npu_model");
}

// NPU models become keys in the order first seen. With the built-in table this gives ZENA-B:
// [TQ2201, TQ2202], ZENA-D: [TQ2400], ZENA-C: [TQ2100], ZENA-A: [TQ2300].
py::dict get_all_targets_ordered_by_npu(const py::module_& m) {
  py::object catalogue = read_catalogue(m);
  py::dict by_model;
  for_each_entry(catalogue, [&](py::handle soc, py::handle entry) {
    py::object model = entry_field(entry, "npu_model");
    if (!contains(by_model, model)) {
      py::list socs;
      socs.append(soc);
      by_model[model] = socs;
    } else {
      py::object socs = by_model[model];
      if (!contains(socs, soc)) socs.attr("append")(soc);
    }
  });
  return by_model;
}

py::list get_cpus_with_npu(const py::module_& m, py::object npu_model) {
  py::object catalogue = read_catalogue(m);
  py::list socs;
  for_each_entry(catalogue, [&](py::handle soc, py::handle entry) {
    py::object model = entry_field(entry, "npu_model");
    // Only the argument is upper-cased, so "zena-b" finds ZENA-B entries, but a lower-case model
    // in the file never matches.
    if (model.equal(upper(npu_model))) socs.append(soc);
  });
  return socs;
}

// Unknown SoCs are reported and return False before any model check. Otherwise more than one
// distinct model fails: ["tq2201", "TQ2400"] gives [ZENA-B, ZENA-D], so the result is False. An
// empty list returns True.
bool is_target_compatible(const py::module_& m, py::object target_platform) {
  py::object catalogue = read_catalogue(m);
  py::list unsupported, models;
  for (py::handle item : target_platform) {
    py::object soc = upper(item);
    if (!contains(catalogue, soc)) {
      unsupported.append(soc);
      continue;
    }
    py::object model = entry_field(catalogue[soc], "npu_model");
    if (!contains(models, model)) models.append(model);
  }
  py::object log = m.attr("orvoLog");
  if (py::len(unsupported) > 0) {
    log.attr("e")("The target_platform contains platforms that are not currently supported.",
                  false);
    log.attr("p")(kFrame);
    log.attr("p")(
        py::str("Unsupport platforms: {}").format(py::str(" ").attr("join")(unsupported)));
    log.attr("p")(kFrame);
    return false;
  }
  if (py::len(models) > 1) {
    log.attr("orvo_e")("The target_platform contains incompatible NPU models, it`s not supported.");
    log.attr("p")(kFrame);
    for (py::handle item : target_platform) {
      // Indexing is possible here because any unknown SoC already returned above. Each line shows
      // the whole catalogue entry.
      log.attr("p")(py::str("{}: {}").format(item, catalogue[upper(item)]));
    }
    log.attr("p")(kFrame);
    return false;
  }
  return true;
}

py::list get_support_target_soc(const py::module_& m) {
  py::object catalogue = read_catalogue(m);
  py::list socs;
  // Iterating the catalogue yields its SoC names, in file order.
  for (py::handle soc : catalogue) socs.append(soc);
  return socs;
}

py::object get_target_npu_model(const py::module_& m, py::object target_soc) {
  py::object catalogue = read_catalogue(m);
  // Unlike get_npu_model_from_target, this does not upper-case and does not check for None, so
  // "tq2201" gives None.
  if (!contains(catalogue, target_soc)) return py::none();
  return entry_field(catalogue[target_soc], "npu_model");
}

}  // namespace

// orvo_platform_utils takes get_npu_model_from_target, get_all_targets_ordered_by_npu and
// get_cpus_with_npu from this module by name.
void define_queries(py::module_& m) {
  face::def_function(
      m, "get_npu_model_from_target",
      [m](py::object target) { return get_npu_model_from_target(m, target); }, "(target)", nullptr,
      py::arg("target"));
  face::def_function(
      m, "get_all_targets_ordered_by_npu", [m]() { return get_all_targets_ordered_by_npu(m); },
      "()", nullptr);
  face::def_function(
      m, "get_cpus_with_npu", [m](py::object npu_model) { return get_cpus_with_npu(m, npu_model); },
      "(npu_model)", nullptr, py::arg("npu_model"));
  face::def_function(
      m, "is_target_compatible",
      [m](py::object target_platform) { return is_target_compatible(m, target_platform); },
      "(target_platform)", nullptr, py::arg("target_platform"));
  face::def_function(
      m, "get_support_target_soc", [m]() { return get_support_target_soc(m); }, "()", nullptr);
  face::def_function(
      m, "get_target_npu_model",
      [m](py::object target_soc) { return get_target_npu_model(m, target_soc); }, "(target_soc)",
      nullptr, py::arg("target_soc"));
  // These two share socs_with_flag and differ only in the flag name they pass.
  face::def_function(
      m, "get_npu_inside_soc", [m]() { return socs_with_flag(m, "npu_inside"); }, "()", nullptr);
  face::def_function(
      m, "get_npu_assemble_soc", [m]() { return socs_with_flag(m, "npu_assemble"); }, "()",
      nullptr);
}

}  // namespace orvo::atlas
