// Helpers that give C++ functions an exact Python face: plain classes made with type(), functions
// whose signature inspect.signature() can read and whose arguments bind as a plain function's,
// static methods, sibling-module imports.
#pragma once

#include <pybind11/pybind11.h>

#include "arguments.h"

#include <string>
#include <utility>
#include <vector>

namespace orvo::face {

namespace py = pybind11;

// "name(params)\n--\n\ndoc": CPython reads the text signature from this form of docstring.
std::string signature_doc(const char* name, const char* params, const char* doc);

namespace detail {

// One parameter per C++ argument: "self" first for a method, then the py::arg annotations in
// order for the named arguments; a py::args or py::kwargs argument is the *args or **kwargs
// parameter named in `params`. Keyword-only parameters (named ones after *args) are not taken.
Signature make_signature(std::string qualname, bool with_self, const char* params,
                         const std::vector<ArgumentKind>& kinds, std::vector<Parameter> named);

std::string class_qualname(const py::object& cls, const char* name);

// The built function, its arguments bound by name as for a plain Python function.
template <typename F, typename... Extra>
py::object build(const char* name, F&& f, const char* params, const char* doc, std::string qualname,
                 bool with_self, py::handle module_name, const Extra&... extra) {
  using arguments = typename callable_traits<std::decay_t<F>>::arguments;
  std::vector<Parameter> named;
  (collect(named, extra), ...);
  Signature signature = make_signature(std::move(qualname), with_self, params,
                                       argument_kinds<arguments>::get(), std::move(named));
  return bind_by_name(name, signature_doc(name, params, doc), module_name, std::forward<F>(f),
                      std::move(signature));
}

}  // namespace detail

// A function of module `m` with Python-level parameters `params`, e.g. "(cmd, device_id=None)".
// `extra` holds the py::arg annotations, one per named parameter; a py::args or py::kwargs
// argument of `f` takes the *args or **kwargs of `params`.
template <typename F, typename... Extra>
void def_function(py::module_& m, const char* name, F&& f, const char* params, const char* doc,
                  const Extra&... extra) {
  py::object name_of_module = m.attr("__name__");
  m.attr(name) =
      detail::build(name, std::forward<F>(f), params, doc, name, false, name_of_module, extra...);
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
  py::object fn =
      detail::build(name, std::forward<F>(f), params, doc, detail::class_qualname(cls, name), true,
                    cls.attr("__module__"), extra...);
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr()));
  if (!method) throw py::error_already_set();
  py::setattr(cls, name, method);
  if (std::string(name) == "__init__") set_class_signature(cls);
}

// A static method: called on the class or an instance alike, with no self.
template <typename F, typename... Extra>
void def_static(py::object cls, const char* name, F&& f, const char* params, const char* doc,
                const Extra&... extra) {
  py::object fn =
      detail::build(name, std::forward<F>(f), params, doc, detail::class_qualname(cls, name), false,
                    cls.attr("__module__"), extra...);
  py::setattr(cls, name, py::module_::import("builtins").attr("staticmethod")(fn));
}

// Imports a module of the same package as `m`: relative_name like ".orvo_log" or "..orvo_log".
py::module_ import_relative(const py::module_& m, const char* relative_name);

// Binds every public name of `source` in `target`, as `from source import *` does.
void star_import(py::module_& target, const py::module_& source);

}  // namespace orvo::face
