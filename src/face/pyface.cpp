#include "pyface.h"

namespace orvo::face {

std::string signature_doc(const char* name, const char* params, const char* doc) {
  std::string out = std::string(name) + params + "\n--\n\n";
  if (doc) out += doc;
  return out;
}

namespace detail {
std::string class_qualname(const py::object& cls, const char* name) {
  return std::string(py::str(cls.attr("__qualname__"))) + "." + name;
}
}  // namespace detail

void rename_function(py::handle function, const char* name) {
  PyObject* fn = function.ptr();
  if (PyInstanceMethod_Check(fn)) fn = PyInstanceMethod_GET_FUNCTION(fn);
  if (!PyCFunction_Check(fn)) throw std::logic_error("rename_function: not a builtin function");
  // The method definition belongs to the function record and lives as long as the function.
  reinterpret_cast<PyCFunctionObject*>(fn)->m_ml->ml_name = name;
}

void set_class_signature(py::object cls) {
  py::object init_signature =
      py::module_::import("inspect").attr("signature")(cls.attr("__init__"));
  py::list parameters(init_signature.attr("parameters").attr("values")());
  py::dict replacement;
  replacement["parameters"] = parameters[py::slice(1, parameters.size(), 1)];
  cls.attr("__signature__") = init_signature.attr("replace")(**replacement);
}

py::object make_plain_class(py::module_& m, const char* name, py::tuple bases, const char* doc) {
  py::dict ns;
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = name;
  if (doc) ns["__doc__"] = doc;
  return py::module_::import("builtins").attr("type")(name, bases, ns);
}

py::module_ import_relative(const py::module_& m, const char* relative_name) {
  std::string package = py::str(m.attr("__name__"));
  package = package.substr(0, package.rfind('.'));
  return py::module_::import("importlib").attr("import_module")(relative_name, package);
}

void star_import(py::module_& target, const py::module_& source) {
  py::dict source_dict = source.attr("__dict__");
  if (py::hasattr(source, "__all__")) {
    for (py::handle name : source.attr("__all__")) target.attr(name) = source.attr(name);
    return;
  }
  for (auto item : source_dict) {
    std::string key = py::str(item.first);
    if (!key.empty() && key[0] != '_') target.attr(item.first) = item.second;
  }
}

}  // namespace orvo::face
