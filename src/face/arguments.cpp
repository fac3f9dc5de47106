#include "arguments.h"

namespace orvo::face {

namespace {

[[noreturn]] void fail(const std::string& message) {
  throw py::type_error(message);
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + names[i] + "'";
  }
  return out;
}

}  // namespace

void bind_arguments(const Signature& signature, const py::args& args, const py::kwargs& kwargs,
                    py::object* bound) {
  const auto& params = signature.parameters;
  const std::size_t count = params.size();
  const std::size_t given = args.size();
  const std::size_t positional = given < count ? given : count;
  for (std::size_t i = 0; i < positional; ++i) bound[i] = args[i];

  // Keywords come first, as in the interpreter: an unknown or repeated name wins over a count.
  for (auto item : kwargs) {
    const std::string key = py::str(item.first);
    std::size_t j = 0;
    while (j < count && params[j].name != key) ++j;
    if (j == count)
      fail(signature.qualname + "() got an unexpected keyword argument '" + key + "'");
    if (bound[j]) fail(signature.qualname + "() got multiple values for argument '" + key + "'");
    bound[j] = py::reinterpret_borrow<py::object>(item.second);
  }

  if (given > count) {
    std::size_t defaults = 0;
    for (const auto& p : params) defaults += p.default_value ? 1 : 0;
    std::string takes =
        defaults ? "from " + std::to_string(count - defaults) + " to " + std::to_string(count)
                 : std::to_string(count);
    fail(signature.qualname + "() takes " + takes + " positional argument" +
         (defaults || count != 1 ? "s" : "") + " but " + std::to_string(given) +
         (given == 1 ? " was" : " were") + " given");
  }

  std::vector<std::string> missing;
  for (std::size_t j = 0; j < count; ++j) {
    if (bound[j]) continue;
    if (params[j].default_value) {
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

}  // namespace orvo::face
