// Finding, loading and binding the runtime library, and the dynamic loader that unloads it.
#include <vector>

#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"
#include "session_calls.h"

namespace orvo::runtime {

namespace {

// Which declarations a loaded library gets: by NPU generation, board and SoC.
enum class When { kAlways, kNewerApi, kOlderApi, kCoreMask, kInit2, kDynamicShape };

// An argument type: a name read from the module ("handle" is the context handle type, whose
// width follows the interpreter), optionally as a pointer to it.
struct Arg {
  const char* type;
  bool pointer = false;
};

struct Declaration {
  const char* function;
  When when;
  std::vector<Arg> args;
};

const char* const kHandle = "handle";

// Where the missing-library message sends the user. No download address of the runtime library is
// known to this package, so the message names the release to fetch instead of inventing a URL.
const char* const kRuntimeLibrarySource =
    "the NPU runtime release for 64-bit Arm Linux (Linux aarch64)";

// Every function of the runtime library that this package calls, with its argument types; every
// result is a c_int. Some handles are c_ulonglong whatever the interpreter's width.
const std::vector<Declaration>& binding_table() {
  static const std::vector<Declaration> table = {
      {"orvo_init",
       When::kNewerApi,
       {{kHandle, true}, {"c_void_p"}, {"c_uint"}, {"c_uint"}, {"ORVORtInitExtend", true}}},
      {"orvo_init", When::kOlderApi, {{kHandle, true}, {"c_void_p"}, {"c_uint"}, {"c_uint"}}},
      {"orvo_run", When::kNewerApi, {{kHandle}, {"ORVORtRunExtend", true}}},
      {"orvo_run", When::kOlderApi, {{kHandle}, {"ORVORunExtend", true}}},
      {"orvo_destroy", When::kAlways, {{kHandle}}},
      {"orvo_query", When::kAlways, {{kHandle}, {"c_int"}, {"c_void_p"}, {"c_uint"}}},
      {"orvo_inputs_set", When::kAlways, {{kHandle}, {"c_uint"}, {"ORVOInput", true}}},
      {"orvo_outputs_get",
       When::kAlways,
       {{kHandle}, {"c_uint"}, {"ORVOOutput", true}, {"ORVOOutputExtend", true}}},
      {"orvo_outputs_release", When::kAlways, {{kHandle}, {"c_uint"}, {"ORVOOutput", true}}},
      {"orvo_set_core_mask", When::kCoreMask, {{"c_ulonglong"}, {"c_uint"}}},
      {"orvo_init2",
       When::kInit2,
       {{"c_ulonglong", true}, {"c_void_p"}, {"c_uint"}, {"c_uint"}, {"ORVOInitExtend", true}}},
      {"orvo_set_input_shapes",
       When::kDynamicShape,
       {{"c_ulonglong"}, {"c_uint"}, {"ORVORtTensorAttr", true}}},
  };
  return table;
}

// The functions declared on every library, in the order their result types are declared.
const char* const kResultTypeOrder[] = {
    "orvo_init", "orvo_destroy",     "orvo_query",           "orvo_inputs_set",
    "orvo_run",  "orvo_outputs_get", "orvo_outputs_release",
};

py::object handle_type(const py::module_& m, const py::object& self) {
  const bool is_32bit = py::object(self.attr("architecture")).equal(py::str("32bit"));
  return m.attr(is_32bit ? "c_ulong" : "c_ulonglong");
}

py::list argument_types(const py::module_& m, const py::object& handle, const Declaration& decl) {
  py::list types;
  for (const Arg& arg : decl.args) {
    py::object type = std::string(arg.type) == kHandle ? handle : m.attr(arg.type);
    types.append(arg.pointer ? m.attr("POINTER")(type) : type);
  }
  return types;
}

void declare_argtypes(const py::module_& m, const py::object& lib, const py::object& handle,
                      When when) {
  for (const Declaration& decl : binding_table()) {
    if (decl.when == when)
      lib.attr(decl.function).attr("argtypes") = argument_types(m, handle, decl);
  }
}

void declare_restype(const py::module_& m, const py::object& lib, When when) {
  for (const Declaration& decl : binding_table()) {
    if (decl.when == when) lib.attr(decl.function).attr("restype") = m.attr("c_int");
  }
}

void declare(const py::module_& m, const py::object& lib, const py::object& handle, When when) {
  declare_argtypes(m, lib, handle, when);
  declare_restype(m, lib, when);
}

bool is_soc(const py::object& self, const char* name) {
  return py::object(self.attr("target_soc")).equal(py::str(name));
}

}  // namespace

Obj get_orvo_api_lib_path(Obj self) {
  py::module_ m = module();
  py::tuple probe = unpack(m.attr("ORVORuntime").attr("_is_npu_self")(), 2);
  if (!truthy(probe[0]) || !self.attr("target").is_none()) {
    raise_exception(py::str("Unsupported run platform: {} {}")
                        .format(self.attr("system"), self.attr("machine")));
  }
  py::object exists = m.attr("os").attr("path").attr("exists");
  for (py::handle candidate : m.attr("_RUNTIME_LIB_CANDIDATES")) {
    if (truthy(exists(candidate))) return py::reinterpret_borrow<py::object>(candidate);
  }
  raise_exception(py::str("Can not find dynamic library on {}!\n").format(probe[1]) +
                  py::str("Please download the liborvort.so from {} and move it to directory "
                          "/usr/lib/\n")
                      .format(kRuntimeLibrarySource));
}

Obj load_library(Obj self) {
  py::module_ m = module();
  py::object path = self.attr("_get_orvo_api_lib_path")();
  // Without an NPU model the binding cannot pick its call forms: say so before anything loads.
  if (self.attr("npu_model").is_none()) {
    raise_exception(py::str("Can not find the NPU model of target SoC {}! The SoC could not be "
                            "identified or has no NPU model in the catalogue.")
                        .format(self.attr("target_soc")));
  }
  py::object lib = m.attr("CDLL")(path);
  self.attr("lib") = lib;
  py::object handle = handle_type(m, self);
  const When api = uses_extended_records(self) ? When::kNewerApi : When::kOlderApi;

  declare_argtypes(m, lib, handle, api);
  declare_argtypes(m, lib, handle, When::kAlways);
  for (const char* function : kResultTypeOrder) {
    lib.attr(function).attr("restype") = m.attr("c_int");
  }
  if ((is_soc(self, "TQ2300") || is_soc(self, "TQ2400")) && truthy(self.attr("is_npu_self"))) {
    declare(m, lib, handle, When::kCoreMask);
  }
  if (!truthy(self.attr("is_npu_self")) && !is_soc(self, "SIMULATOR") && api == When::kOlderApi) {
    declare(m, lib, handle, When::kInit2);
  }
  return py::none();
}

Obj load_libdl(Obj self) {
  py::module_ m = module();
  py::object cdll = m.attr("CDLL");
  if (py::object(self.attr("os_platform")).equal(py::str("Darwin_x64"))) return cdll("libdl.dylib");
  try {
    return cdll("libdl.so.2");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    m.attr("orvoLog").attr("d")(e.value());
  }
  return cdll("libdl.so");
}

Obj extend_rt_lib(Obj self) {
  require_not_released(self);
  if (truthy(self.attr("support_dynamic"))) {
    py::module_ m = module();
    declare(m, self.attr("lib"), handle_type(m, self), When::kDynamicShape);
  }
  return py::none();
}

}  // namespace orvo::runtime
