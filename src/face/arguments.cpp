/*
 * Turns a C++ callable and its Signature into a built-in function object called through the fast
 * calling convention. make_fast_function puts the method definition and CallTarget in a heap
 * FastFunction owned by a capsule that becomes the function's self. call_fast gets it back from
 * that capsule, fills one slot per parameter with bind_arguments and passes the slots to the
 * target. Binding errors are TypeErrors in the interpreter's wording, and other C++ exceptions
 * become Python errors before null is returned.
 */
#include "arguments.h"

#include <stdexcept>

namespace orvo::face {

namespace {

[[noreturn]] void fail(const std::string& message) {
  throw py::type_error(message);
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names read 'x' and 'y'; three or more get commas and a final ", and ", as in 'x', 'y',
    // and 'z'.
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + names[i] + "'";
  }
  return out;
}

}  // namespace

void Signature::finish() {
  positional_count = positional_defaults = 0;
  var_positional = var_keyword = kNone;
  ParameterKind last = ParameterKind::positional;
  // last starts at positional, so positional parameters may repeat, while a second *args or
  // **kwargs, or **kwargs before *args, is rejected.
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const Parameter& p = parameters[i];
    // The kinds are declared in the order they come in; only positional ones repeat.
    if (p.kind < last || (p.kind == last && p.kind != ParameterKind::positional))
      throw std::logic_error("parameters out of order: " + qualname);
    last = p.kind;
    if (p.kind == ParameterKind::var_positional) {
      var_positional = i;
    } else if (p.kind == ParameterKind::var_keyword) {
      var_keyword = i;
    } else {
      // Once a positional parameter has a default, each later one needs one too, so the defaults
      // are the trailing positional_defaults parameters.
      if (positional_defaults && !p.default_value)
        throw std::logic_error("required parameter after a default: " + qualname);
      ++positional_count;
      positional_defaults += p.default_value ? 1 : 0;
    }
  }
}

namespace {

[[noreturn]] void too_many_positional(const Signature& signature, std::size_t given) {
  const std::size_t count = signature.positional_count;
  const std::size_t defaults = signature.positional_defaults;
  // For 3 positional parameters, 1 of them defaulted, and 4 given, this reads "f() takes from 2 to
  // 3 positional arguments but 4 were given".
  const std::string takes =
      defaults ? "from " + std::to_string(count - defaults) + " to " + std::to_string(count)
               : std::to_string(count);
  fail(signature.qualname + "() takes " + takes + " positional argument" +
       (defaults || count != 1 ? "s" : "") + " but " + std::to_string(given) +
       (given == 1 ? " was" : " were") + " given");
}

}  // namespace

void bind_arguments(const Signature& signature, PyObject* const* args, std::size_t nargs,
                    PyObject* kwnames, py::object* bound) {
  const auto& params = signature.parameters;
  const std::size_t positional =
      nargs < signature.positional_count ? nargs : signature.positional_count;
  for (std::size_t i = 0; i < positional; ++i)
    bound[i] = py::reinterpret_borrow<py::object>(args[i]);
  // Arguments beyond positional_count go only to *args, which may be an empty tuple.
  if (signature.var_positional != Signature::kNone) {
    py::tuple rest(nargs - positional);
    for (std::size_t i = positional; i < nargs; ++i) {
      // PyTuple_SET_ITEM steals a reference, and args only lends them.
      Py_INCREF(args[i]);
      PyTuple_SET_ITEM(rest.ptr(), static_cast<Py_ssize_t>(i - positional), args[i]);
    }
    bound[signature.var_positional] = std::move(rest);
  }
  PyObject* surplus_keywords = nullptr;
  if (signature.var_keyword != Signature::kNone) {
    bound[signature.var_keyword] = py::dict();
    surplus_keywords = bound[signature.var_keyword].ptr();
  }

  // Keywords come first, as in the interpreter: an unknown or repeated name wins over a count.
  const std::size_t keywords = kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
  for (std::size_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    // Only the leading positional parameters are matched by name, so a keyword naming the *args or
    // **kwargs parameter itself goes to **kwargs or is unexpected.
    const std::string key = py::str(name);
    std::size_t j = 0;
    while (j < signature.positional_count && params[j].name != key) ++j;
    PyObject* value = args[nargs + k];
    if (j == signature.positional_count) {
      if (!surplus_keywords)
        fail(signature.qualname + "() got an unexpected keyword argument '" + key + "'");
      if (PyDict_SetItem(surplus_keywords, name, value) != 0) throw py::error_already_set();
      continue;
    }
    // A slot already filled by a positional argument or an earlier keyword is a repeat, which
    // relies on every slot starting null; for def f(a), f(1, 2, a=3) reports multiple values for
    // 'a'.
    if (bound[j]) fail(signature.qualname + "() got multiple values for argument '" + key + "'");
    bound[j] = py::reinterpret_borrow<py::object>(value);
  }

  if (nargs > signature.positional_count && signature.var_positional == Signature::kNone)
    too_many_positional(signature, nargs);

  std::vector<std::string> missing;
  for (std::size_t j = 0; j < signature.positional_count; ++j) {
    if (bound[j]) continue;
    if (params[j].default_value) {
      // Defaults fill only the slots no argument reached, and the default object itself is bound,
      // so every call shares it.
      bound[j] = params[j].default_value;
    } else {
      missing.push_back(params[j].name);
    }
  }
  if (!missing.empty())
    fail(signature.qualname + "() missing " + std::to_string(missing.size()) +
         " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " +
         quoted_list(missing));
}

namespace {

// What a built function's capsule owns: the method definition the function object points at, and
// the callable behind it.
struct FastFunction {
  std::string name;
  std::string doc;
  PyMethodDef def{};
  std::unique_ptr<CallTarget> target;
};

void set_python_error(const std::exception& e) {
  if (const auto* builtin = dynamic_cast<const py::builtin_exception*>(&e)) {
    builtin->set_error();
  } else if (dynamic_cast<const std::bad_alloc*>(&e)) {
    PyErr_NoMemory();
  } else if (dynamic_cast<const std::out_of_range*>(&e)) {
    PyErr_SetString(PyExc_IndexError, e.what());
  } else if (dynamic_cast<const std::invalid_argument*>(&e) ||
             dynamic_cast<const std::domain_error*>(&e) ||
             dynamic_cast<const std::length_error*>(&e)) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } else if (dynamic_cast<const std::overflow_error*>(&e)) {
    PyErr_SetString(PyExc_OverflowError, e.what());
  } else {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
}

PyObject* call_fast(PyObject* capsule, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames) {
  auto* function = static_cast<FastFunction*>(PyCapsule_GetPointer(capsule, nullptr));
  CallTarget& target = *function->target;
  // Signatures of up to 12 parameters bind into a stack array; only longer ones allocate the
  // vector.
  constexpr std::size_t kInline = 12;
  const std::size_t count = target.signature.parameters.size();
  try {
    py::object inline_slots[kInline];
    std::vector<py::object> more(count > kInline ? count : 0);
    py::object* bound = count > kInline ? more.data() : inline_slots;
    bind_arguments(target.signature, args, static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)),
                   kwnames, bound);
    // release hands the result's reference to the interpreter as the call's return value.
    return target.call(bound).release().ptr();
  } catch (py::error_already_set& e) {
    // Each failure path leaves a Python error set, as a null return requires.
    e.restore();
  } catch (const std::exception& e) {
    set_python_error(e);
  }
  return nullptr;
}

}  // namespace

py::object make_fast_function(const char* name, const std::string& doc, py::handle module_name,
                              std::unique_ptr<CallTarget> target) {
  // name and doc are copied into the FastFunction so the def pointers the function object keeps
  // stay valid while the capsule lives.
  auto* function = new FastFunction{name, doc, {}, std::move(target)};
  function->def.ml_name = function->name.c_str();
  function->def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_fast));
  function->def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
  function->def.ml_doc = function->doc.c_str();
  // The capsule deletes the FastFunction on its last release; if creating the function fails, that
  // happens here, otherwise the function holds the capsule as self.
  py::capsule owner(function, [](void* p) { delete static_cast<FastFunction*>(p); });
  PyObject* built = PyCFunction_NewEx(&function->def, owner.ptr(), module_name.ptr());
  if (!built) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(built);
}

}  // namespace orvo::face
