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

struct Parameter {
  std::string name;
  py::object default_value;  // null when the parameter is required
};

struct Signature {
  std::string qualname;  // as the interpreter names the function in its messages
  std::vector<Parameter> parameters;
};

// Fills `bound` (one slot per parameter) from the call's positional arguments and keyword
// names/values (the fast calling convention's layout), or raises TypeError.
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

template <typename T>
constexpr bool takes_variadic() {
  using D = std::decay_t<T>;
  return std::is_same_v<D, py::args> || std::is_same_v<D, py::kwargs>;
}

template <typename Tuple>
struct any_variadic;
template <typename... A>
struct any_variadic<std::tuple<A...>> : std::bool_constant<(takes_variadic<A>() || ...)> {};

inline void collect(std::vector<Parameter>& out, const py::arg& a) {
  out.push_back({a.name, {}});
}
inline void collect(std::vector<Parameter>& out, const py::arg_v& a) {
  out.push_back({a.name, a.value});
}

template <typename T>
T convert(py::object& value) {
  if constexpr (std::is_same_v<std::decay_t<T>, py::object>) {
    return std::move(value);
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

// Callables that take *args or **kwargs themselves keep pybind11's own binding.
template <typename F>
constexpr bool binds_by_name() {
  return !detail::any_variadic<typename detail::callable_traits<std::decay_t<F>>::arguments>::value;
}

// A C++ callable behind a built function: its signature and how to call it with bound arguments.
struct CallTarget {
  explicit CallTarget(Signature s) : signature(std::move(s)) {}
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
// are bound straight from the call's argument array, with no tuple or dict built for them.
// `doc` is the full docstring (text signature first).
py::object make_fast_function(const char* name, const std::string& doc,
                              std::unique_ptr<CallTarget> target);

template <typename F>
py::object bind_by_name(const char* name, const std::string& doc, F&& f, Signature signature) {
  using Decayed = std::decay_t<F>;
  constexpr std::size_t arity =
      std::tuple_size_v<typename detail::callable_traits<Decayed>::arguments>;
  if (signature.parameters.size() != arity)
    throw std::logic_error("parameter names do not match the function: " + signature.qualname);
  return make_fast_function(
      name, doc,
      std::make_unique<TypedCallTarget<Decayed>>(std::forward<F>(f), std::move(signature)));
}

}  // namespace orvo::face
