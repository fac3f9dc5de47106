// orvolite.utils.doc_codec: round-trip YAML load and dump, configured one way for the package.
// Every call builds a fresh YAML object; nothing is kept between calls.
#include <pybind11/pybind11.h>

#include "pyface.h"

namespace py = pybind11;
namespace face = orvo::face;

namespace {

py::object setup_yaml(const py::module_& m, const py::object& indent) {
  py::object ruamel_yaml = m.attr("ruamel").attr("yaml");
  py::object yaml = ruamel_yaml.attr("YAML")(py::arg("typ") = "rt");
  yaml.attr("version") = py::make_tuple(1, 2);
  yaml.attr("indent") = indent;
  // OrderedDict as a plain block mapping, not the tagged ordered-map form.
  yaml.attr("representer")
      .attr("add_representer")(m.attr("collections").attr("OrderedDict"),
                               ruamel_yaml.attr("RoundTripDumper").attr("represent_dict"));
  // Every sequence loads as a plain list.
  yaml.attr("constructor")
      .attr("add_constructor")(
          ruamel_yaml.attr("resolver").attr("BaseResolver").attr("DEFAULT_SEQUENCE_TAG"),
          m.attr("_list_constructor"));
  return yaml;
}

py::list list_constructor(const py::object& loader, const py::object& node) {
  // Exhausting the generator completes the sequence it yielded first.
  py::list steps(loader.attr("construct_yaml_seq")(node));
  // A new plain list: py::list() would hand back a list subclass unchanged.
  PyObject* items = PySequence_List(py::object(steps[0]).ptr());
  if (!items) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(items);
}

// The in-memory sink: ruamel.yaml hands UTF-8 bytes to a stream without an `encoding`.
void define_dumper(py::module_& m) {
  py::object cls = face::make_plain_class(m, "Dumper");
  face::def_method(
      cls, "__init__", [](py::object self) { self.attr("s") = py::bytes(""); }, "(self)", nullptr);
  face::def_method(
      cls, "write",
      [](py::object self, py::object s) {
        self.attr("s") = py::object(self.attr("s")) + s;
        return py::none();
      },
      "(self, s)", nullptr, py::arg("s"));
  face::def_method(
      cls, "read", [](py::object self) { return self.attr("s").attr("decode")("utf-8"); }, "(self)",
      nullptr);
  face::def_method(
      cls, "str", [](py::object self) { return self.attr("s").attr("decode")("utf-8"); }, "(self)",
      nullptr);
  face::def_method(
      cls, "get", [](py::object self) { return py::object(self.attr("s")); }, "(self)", nullptr);
  m.attr("Dumper") = cls;
}

py::none dump(const py::module_& m, py::object data, const py::object& f, const py::object& indent,
              const py::object& comments) {
  py::object yaml = m.attr("_setup_yaml")(indent);
  if (py::isinstance<py::str>(comments) && py::len(comments) > 0) {
    // A start comment needs a round-trip document: dump, parse back, then comment it.
    py::object sink = m.attr("Dumper")();
    yaml.attr("dump")(data, sink);
    data = yaml.attr("load")(sink.attr("read")());
    data.attr("yaml_set_start_comment")(comments);
  }
  yaml.attr("dump")(data, f);
  return py::none();
}

py::object load(const py::module_& m, const py::object& f) {
  py::object yaml = m.attr("_setup_yaml")();
  return yaml.attr("load")(f.attr("read")());
}

}  // namespace

PYBIND11_MODULE(doc_codec, m) {
  py::list all;
  all.append("dump");
  all.append("load");
  m.attr("__all__") = all;
  m.attr("collections") = py::module_::import("collections");
  py::module_::import("ruamel.yaml");
  m.attr("ruamel") = py::module_::import("ruamel");

  face::def_function(m, "_list_constructor", &list_constructor, "(loader, node)", nullptr,
                     py::arg("loader"), py::arg("node"));
  face::def_function(
      m, "_setup_yaml", [m](py::object indent) { return setup_yaml(m, indent); }, "(indent=2)",
      nullptr, py::arg("indent") = 2);
  define_dumper(m);
  face::def_function(
      m, "dump",
      [m](py::object data, py::object f, py::object indent, py::object comments) {
        return dump(m, data, f, indent, comments);
      },
      "(data, f, indent=2, comments=None)", nullptr, py::arg("data"), py::arg("f"),
      py::arg("indent") = 2, py::arg("comments") = py::none());
  face::def_function(
      m, "load", [m](py::object f) { return load(m, f); }, "(f)", nullptr, py::arg("f"));
}
