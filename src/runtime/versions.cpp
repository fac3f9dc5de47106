// The runtime library's interface and driver versions, and what the interface version enables.
#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"
#include "session_calls.h"

namespace orvo::runtime {

namespace {
// Frames the version banner above and below.
const char* const kRule = "==============================================\n";
}

Obj get_sdk_version(Obj self) {
  const CallHold hold(self);
  py::module_ m = module();
  py::object record = new_record("ORVOSDKVersion");
  // The simulator target is refused before any query reaches the runtime.
  if (py::object(self.attr("target_soc")).equal(py::str("SIMULATOR"))) {
    raise_exception("Target hardware platform need be pointed before get sdk version.");
  }
  const long long result = query(self, m.attr("ORVO_QUERY_SDK_VERSION"), record);
  if (result < 0) raise_failure("Query ORVO SDK version Failed. Error code: {}", result);
  // The record holds both versions as bytes, decoded here as UTF-8 text.
  py::object api_version = record.attr("api_version").attr("decode")("utf-8");
  py::object drv_version = record.attr("drv_version").attr("decode")("utf-8");
  py::object banner = py::str(kRule) + py::str("ORVO VERSION:\n") +
                      py::str("  API: {}\n").format(api_version) +
                      py::str("  DRV: {}\n").format(drv_version) + py::str(kRule);
  // The tuple is (banner, API version, driver version); check_rt_version reads the API version at
  // index 1.
  return py::make_tuple(banner, api_version, drv_version);
}

// Sets support_dynamic to true when the API version is at least 1.5, that is, when the major is
// above 1, or the major is 1 and the minor is 5 or more. For example, "1.4.2" leaves it untouched,
// while "1.5.0" and "2.0.0" set it. The attribute is never set false here, so any earlier value
// stays.
Obj check_rt_version(Obj self) {
  py::tuple versions = unpack(self.attr("get_sdk_version")(), 3);
  // The API version text is unpacked as exactly three dot-separated parts; only the first two are
  // compared.
  py::tuple parts = unpack(versions[1].attr("split")("."), 3);
  py::object major = py::int_(parts[0]);
  if (major > py::int_(1)) {
    self.attr("support_dynamic") = true;
  } else if (major.equal(py::int_(1))) {
    if (py::int_(parts[1]) >= py::int_(5)) self.attr("support_dynamic") = true;
  }
  return py::none();
}

}  // namespace orvo::runtime
