// Which SoC a runtime object works for, and which NPU model that SoC carries.
#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"

namespace orvo::runtime {

// When no target is given, the SoC comes from ORVORuntime's two probes, each a pair of a flag and
// a SoC name; the self probe wins over the assembled one, and if neither flag is truthy an
// exception is raised.
Obj get_target_soc(Obj /*self*/, Obj target) {
  py::module_ m = module();
  py::object support_target_soc = m.attr("get_support_target_soc")();
  if (target.is_none()) {
    py::object cls = m.attr("ORVORuntime");
    // Both probes run before either result is looked at, and each result is unpacked as a pair.
    py::tuple self_probe = unpack(cls.attr("_is_npu_self")(), 2);
    py::tuple assembled_probe = unpack(cls.attr("_is_npu_assembled")(), 2);
    if (truthy(self_probe[0])) return self_probe[1];
    if (truthy(assembled_probe[0])) return assembled_probe[1];
    raise_exception("Please specify the target in init_runtime!");
  }
  // The upper-cased name is both checked against the supported list and returned, so a lower-case
  // target matches its upper-case entry.
  py::object upper = target.attr("upper")();
  if (contains(support_target_soc, upper)) return upper;
  raise_exception(
      py::str("Unsupported target: {}! Currently, ORVO Toolkit Lite support these targets: {}")
          .format(target, support_target_soc));
}

Obj get_npu_model(Obj self) {
  return module().attr("get_target_npu_model")(self.attr("target_soc"));
}

// Compares the lower-cased target_soc. Both tq2201 and tq2202 share the TQ220X directory, and any
// other SoC gives UNKNOWN.
Obj get_github_npu_dir_with_target_soc(Obj self) {
  const auto soc_is = [&](const char* name) {
    return self.attr("target_soc").attr("lower")().equal(py::str(name));
  };
  if (soc_is("tq2201")) return py::str("TQ220X");
  if (soc_is("tq2202")) return py::str("TQ220X");
  if (soc_is("tq2400")) return py::str("TQ2400");
  return py::str("UNKNOWN");
}

}  // namespace orvo::runtime
