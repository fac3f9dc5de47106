/*
 * Gives C++ callables and classes a Python face through the interpreter's own machinery.
 * make_signature, fed by the header's build template, pairs each C++ argument kind with a
 * parameter name and takes the *args and **kwargs names from the text signature. The class and
 * module helpers call type(), inspect, importlib and attribute assignment directly.
 */
#include "pyface.h"

#include <cctype>
#include <stdexcept>

namespace orvo::face {

std::string signature_doc(const char* name, const char* params, const char* doc) {
  // For name "f", params "(a, b=1)" and doc "Add." the result is "f(a, b=1)\n--\n\nAdd."; a null
  // doc leaves the text ending at the blank line.
  std::string out = std::string(name) + params + "\n--\n\n";
  if (doc) out += doc;
  return out;
}

namespace detail {

namespace {

// The name after "*" (stars == 1) or "**" (stars == 2) in a text signature like
// "(a, *rest, b=1, **options)".
std::string starred_name(const std::string& qualname, const char* params, std::size_t stars) {
  const std::string text(params);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '*') continue;
    std::size_t before = i;
    while (before > 0 && text[before - 1] == ' ') --before;
    std::size_t name = i;
    while (name < text.size() && text[name] == '*') ++name;
    std::size_t end = name;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
      ++end;
    const bool starts_parameter =
        before > 0 && (text[before - 1] == '(' || text[before - 1] == ',');
    // A star run counts only when it opens a parameter, has exactly `stars` stars and has a name
    // after it. In "(a, *rest, b=1, **options)" with stars 2, "*rest" fails the count and
    // "**options" yields "options".
    if (starts_parameter && name - i == stars && end > name) return text.substr(name, end - name);
    i = end - 1;
  }
  throw std::logic_error("no " + std::string(stars, '*') + "parameter in the text signature of " +
                         qualname);
}

}  // namespace

Signature make_signature(std::string qualname, bool with_self, const char* params,
                         const std::vector<ArgumentKind>& kinds, std::vector<Parameter> named) {
  Signature signature{std::move(qualname), {}};
  if (with_self) named.insert(named.begin(), Parameter{"self", {}});
  // Each kind other than args or kwargs takes the next name in order; starred kinds take none.
  std::size_t next = 0;
  for (ArgumentKind kind : kinds) {
    if (kind == ArgumentKind::args) {
      signature.parameters.push_back(
          {starred_name(signature.qualname, params, 1), {}, ParameterKind::var_positional});
    } else if (kind == ArgumentKind::kwargs) {
      signature.parameters.push_back(
          {starred_name(signature.qualname, params, 2), {}, ParameterKind::var_keyword});
    } else if (next < named.size()) {
      signature.parameters.push_back(std::move(named[next++]));
    }
  }
  // Leftover names, or too few names for the plain kinds, raise logic_error; kinds (plain, args)
  // with names ("cmd", "x") leave "x" unused and fail.
  if (next != named.size() || signature.parameters.size() != kinds.size())
    throw std::logic_error("parameter names do not match the function: " + signature.qualname);
  return signature;
}

std::string class_qualname(const py::object& cls, const char* name) {
  return std::string(py::str(cls.attr("__qualname__"))) + "." + name;
}

}  // namespace detail

void set_class_signature(py::object cls) {
  py::object init_signature =
      py::module_::import("inspect").attr("signature")(cls.attr("__init__"));
  py::list parameters(init_signature.attr("parameters").attr("values")());
  py::dict replacement;
  // The slice from 1 drops the first parameter, so "(self, record)" becomes "(record)".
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
  // When __all__ exists it alone decides what is bound, underscored names included; otherwise
  // every __dict__ name not starting with "_" is bound.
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
