// Binds call arguments to named parameters the way the interpreter binds them for a function
// written in Python, with the interpreter's own TypeError messages ("f() missing 1 required
// positional argument: 'x'"), so that built functions behave like plain ones when misused.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo::face {

namespace py = pybind11;

enum class ParameterKind {
  positional,      // positional or keyword
  var_positional,  // *args: a tuple of the surplus positional arguments
  var_keyword,     // **kwargs: a dict of the keywords no other parameter takes
};

struct Parameter {
  std::string name;
  py::object default_value;  // null when the parameter is required
  ParameterKind kind = ParameterKind::positional;
};

struct Signature {
  std::string qualname;  // as the interpreter names the function in its messages
  std::vector<Parameter> parameters;

  // Checks the order of the parameters (positional ones, then *args, then **kwargs; no required
  // parameter after one with a default) and records where each kind is. Called once before the
  // first binding.
  void finish();

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t positional_count = 0;     // the leading positional-or-keyword parameters
  std::size_t positional_defaults = 0;  // how many of those have a default
  std::size_t var_positional = kNone;   // index of *args
  std::size_t var_keyword = kNone;      // index of **kwargs
};

// Fills `bound` (one slot per parameter) from the call's positional arguments and keyword
// names/values (the fast calling convention's layout), or raises TypeError. `signature` is
// finished.
void bind_arguments(const Signature& signature, PyObject* const* args, std::size_t nargs,
                    PyObject* kwnames, py::object* bound);

namespace detail {

template <typename T>
struct callable_traits : callable_traits<decltype(&T::operator())> {};
template <typename R, typename... A>
struct callable_traits<R (*)(A...)> {
  using result = R;
  using arguments = std::tuple<A...>;
};
template <typename R, typename C, typename... A>
struct callable_traits<R (C::*)(A...) const> : callable_traits<R (*)(A...)> {};
template <typename R, typename C, typename... A>
struct callable_traits<R (C::*)(A...)> : callable_traits<R (*)(A...)> {};

enum class ArgumentKind { named, args, kwargs };

// A py::args or py::kwargs argument of a C++ callable is its *args or **kwargs parameter.
template <typename T>
constexpr ArgumentKind argument_kind() {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, py::args>) return ArgumentKind::args;
  if constexpr (std::is_same_v<D, py::kwargs>) return ArgumentKind::kwargs;
  return ArgumentKind::named;
}

template <typename Tuple>
struct argument_kinds;
template <typename... A>
struct argument_kinds<std::tuple<A...>> {
  static std::vector<ArgumentKind> get() { return {argument_kind<A>()...}; }
};

inline void collect(std::vector<Parameter>& out, const py::arg& a) {
  out.push_back({a.name, {}});
}
inline void collect(std::vector<Parameter>& out, const py::arg_v& a) {
  out.push_back({a.name, a.value});
}

template <typename T>
T convert(py::object& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, py::object>) {
    return std::move(value);
  } else if constexpr (argument_kind<D>() != ArgumentKind::named) {
    return py::reinterpret_steal<D>(value.release());  // the tuple or dict bind_arguments made
  } else {
    try {
      return value.cast<std::decay_t<T>>();
    } catch (const py::cast_error&) {
      throw py::type_error("incompatible argument type: " +
                           std::string(py::str(py::type::of(value).attr("__name__"))));
    }
  }
}

template <typename F, std::size_t... I>
py::object call_bound(F& f, py::object* bound, std::index_sequence<I...>) {
  using traits = callable_traits<std::decay_t<F>>;
  using R = typename traits::result;
  if constexpr (std::is_void_v<R>) {
    f(convert<std::tuple_element_t<I, typename traits::arguments>>(bound[I])...);
    return py::none();
  } else if constexpr (std::is_base_of_v<py::object, std::decay_t<R>>) {
    return f(convert<std::tuple_element_t<I, typename traits::arguments>>(bound[I])...);
  } else if constexpr (std::is_base_of_v<py::handle, std::decay_t<R>>) {
    return py::reinterpret_borrow<py::object>(
        f(convert<std::tuple_element_t<I, typename traits::arguments>>(bound[I])...));
  } else {
    return py::cast(f(convert<std::tuple_element_t<I, typename traits::arguments>>(bound[I])...));
  }
}

}  // namespace detail

// A C++ callable behind a built function: its signature and how to call it with bound arguments.
struct CallTarget {
  explicit CallTarget(Signature s) : signature(std::move(s)) { signature.finish(); }
  virtual ~CallTarget() = default;
  virtual py::object call(py::object* bound) = 0;
  Signature signature;
};

template <typename F>
struct TypedCallTarget final : CallTarget {
  TypedCallTarget(F f, Signature s) : CallTarget(std::move(s)), function(std::move(f)) {}
  py::object call(py::object* bound) override {
    using traits = detail::callable_traits<F>;
    constexpr std::size_t arity = std::tuple_size_v<typename traits::arguments>;
    return detail::call_bound(function, bound, std::make_index_sequence<arity>());
  }
  F function;
};

// A built-in function object called through the interpreter's fast calling convention: arguments
// are bound straight from the call's argument array, with no tuple or dict built for them (but
// for *args and **kwargs). `doc` is the full docstring (text signature first); `module_name`
// becomes the function's __module__.
py::object make_fast_function(const char* name, const std::string& doc, py::handle module_name,
                              std::unique_ptr<CallTarget> target);

// `signature` has one parameter per argument of `f`, in order; py::args and py::kwargs arguments
// are the *args and **kwargs parameters.
template <typename F>
py::object bind_by_name(const char* name, const std::string& doc, py::handle module_name, F&& f,
                        Signature signature) {
  using Decayed = std::decay_t<F>;
  constexpr std::size_t arity =
      std::tuple_size_v<typename detail::callable_traits<Decayed>::arguments>;
  if (signature.parameters.size() != arity)
    throw std::logic_error("parameter names do not match the function: " + signature.qualname);
  return make_fast_function(
      name, doc, module_name,
      std::make_unique<TypedCallTarget<Decayed>>(std::forward<F>(f), std::move(signature)));
}

}  // namespace orvo::face
