/*
 * Names a runtime result by looking up its decimal string, for example "-1", in
 * orvo_runtime_api_ret_code, falling back to the number itself.
 */
#include "runtime_module.h"

#include <string>

namespace orvo::runtime {

py::object named_result(long long result) {
  py::dict names = module().attr("orvo_runtime_api_ret_code");
  py::str key(std::to_string(result));
  if (names.contains(key)) return names[key];
  return py::int_(result);
}

}  // namespace orvo::runtime
