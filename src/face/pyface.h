// Helpers that give C++ functions an exact Python face: plain classes made with type(), functions
// whose signature inspect.signature() can read, static methods, sibling-module imports.
#pragma once

#include <pybind11/pybind11.h>

#include "arguments.h"

#include <string>
#include <utility>

namespace orvo::face {

namespace py = pybind11;

// "name(params)\n--\n\ndoc": CPython reads the text signature from this form of docstring.
std::string signature_doc(const char* name, const char* params, const char* doc);

// Renames a built function object; needed for "__init__" when pybind11 builds it, since it would
// otherwise take it for a constructor of its own class types.
void rename_function(py::handle function, const char* name);

namespace detail {

template <typename... Extra>
Signature signature_of(std::string qualname, bool with_self, const Extra&... extra) {
  Signature signature{std::move(qualname), {}};
  if (with_self) signature.parameters.push_back({"self", {}});
  (detail::collect(signature.parameters, extra), ...);
  return signature;
}

std::string class_qualname(const py::object& cls, const char* name);

// The built function: arguments bound by name as for a plain Python function, or by pybind11
// when `f` takes *args or **kwargs itself.
template <typename F, typename... Extra>
py::object build(const char* build_name, const char* doc_name, F&& f, const char* params,
                 const char* doc, Signature signature, const Extra&... extra) {
  const std::string full_doc = signature_doc(doc_name, params, doc);
  if constexpr (binds_by_name<F>()) {
    return bind_by_name(doc_name, full_doc, std::forward<F>(f), std::move(signature));
  } else {
    py::options options;
    options.disable_function_signatures();
    py::object built = py::cpp_function(std::forward<F>(f), py::name(build_name),
                                        py::doc(full_doc.c_str()), extra...);
    if (std::string(build_name) != doc_name) rename_function(built, doc_name);
    return built;
  }
}

}  // namespace detail

// A free function (or a static method before wrapping) with Python-level parameters `params`,
// e.g. "(cmd, device_id=None)". `extra` holds the py::arg annotations, one per parameter.
template <typename F, typename... Extra>
py::object make_function(const char* name, F&& f, const char* params, const char* doc,
                         const Extra&... extra) {
  return detail::build(name, name, std::forward<F>(f), params, doc,
                       detail::signature_of(name, false, extra...), extra...);
}

template <typename F, typename... Extra>
void def_function(py::module_& m, const char* name, F&& f, const char* params, const char* doc,
                  const Extra&... extra) {
  auto fn = make_function(name, std::forward<F>(f), params, doc, extra...);
  fn.attr("__module__") = m.attr("__name__");
  m.attr(name) = fn;
}

// Gives inspect.signature(cls) the parameters of cls.__init__ without self: inspect cannot see
// through a built-in __init__ on its own.
void set_class_signature(py::object cls);

// A plain Python class made by type(name, bases, {}) in module `m`; attributes are added in order
// by the caller.
py::object make_plain_class(py::module_& m, const char* name, py::tuple bases = py::tuple(),
                            const char* doc = nullptr);

// An instance method: `f` takes the instance as its first argument; `params` includes "self".
template <typename F, typename... Extra>
void def_method(py::object cls, const char* name, F&& f, const char* params, const char* doc,
                const Extra&... extra) {
  const bool is_init = std::string(name) == "__init__";
  // pybind11 would take a function named "__init__" for a constructor of its own types.
  py::object fn = detail::build(
      is_init ? "init_" : name, name, std::forward<F>(f), params, doc,
      detail::signature_of(detail::class_qualname(cls, name), true, extra...), extra...);
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr()));
  if (!method) throw py::error_already_set();
  py::setattr(cls, name, method);
  if (is_init) set_class_signature(cls);
}

// A static method: called on the class or an instance alike, with no self.
template <typename F, typename... Extra>
void def_static(py::object cls, const char* name, F&& f, const char* params, const char* doc,
                const Extra&... extra) {
  py::object fn = detail::build(
      name, name, std::forward<F>(f), params, doc,
      detail::signature_of(detail::class_qualname(cls, name), false, extra...), extra...);
  py::setattr(cls, name, py::module_::import("builtins").attr("staticmethod")(fn));
}

// Imports a module of the same package as `m`: relative_name like ".orvo_log" or "..orvo_log".
py::module_ import_relative(const py::module_& m, const char* relative_name);

// Binds every public name of `source` in `target`, as `from source import *` does.
void star_import(py::module_& target, const py::module_& source);

}  // namespace orvo::face
