// Python face of orvolite.api.orvo_runtime: module-level names, then the class ORVORuntime with
// its methods in class order.
#include <pybind11/pybind11.h>

#include "pyface.h"
#include "runtime_methods.h"
#include "runtime_module.h"

namespace py = pybind11;
using namespace orvo::runtime;
using orvo::face::def_method;
using orvo::face::def_static;
using py::arg;

namespace {

// A borrowed handle to the module, stored once at import. It holds no reference of its own.
py::handle g_module;

// Builds ORVORuntime as a plain class and attaches each method. Each signature string and its
// keyword defaults mirror one another.
void bind_class(py::module_& m) {
  py::object cls = orvo::face::make_plain_class(m, "ORVORuntime");
  py::module_ platform = py::module_::import("platform");
  // These class attributes are computed once at import. unload compares os_platform with
  // "Windows_x64", and build_graph compares architecture with "32bit".
  cls.attr("architecture") = platform.attr("architecture")()[py::int_(0)];
  cls.attr("machine") = platform.attr("machine")();
  cls.attr("system") = platform.attr("system")();
  // Calls the module-level get_os_platform. That function must therefore be bound before
  // bind_class runs, and g_module must already be set, since it reads the module through module().
  cls.attr("os_platform") = m.attr("get_os_platform")();

  // One False object is shared as the default of every boolean keyword.
  const py::object f = py::bool_(false);
  // core_mask defaults to the plain int 0, which set_core_mask treats as "leave the cores alone"
  // without calling the library.
  def_method(cls, "__init__", &construct,
             "(self, root_dir, target, device_id, perf_debug=False, eval_memory=False, "
             "async_mode=False, orvo2precompile=False, core_mask=0)",
             nullptr, arg("root_dir"), arg("target"), arg("device_id"), arg("perf_debug") = f,
             arg("eval_memory") = f, arg("async_mode") = f, arg("orvo2precompile") = f,
             arg("core_mask") = 0);
  // The static methods take no self. construct reaches several of them through the class looked up
  // on the module, rather than through self.
  def_static(cls, "_check_container", &check_container, "()", nullptr);
  def_static(cls, "_is_npu_self", &is_npu_self, "()", nullptr);
  def_static(cls, "_is_npu_assembled", &is_npu_assembled, "()", nullptr);
  def_method(cls, "_get_target_soc", &get_target_soc, "(self, target)", nullptr, arg("target"));
  def_method(cls, "_get_npu_model", &get_npu_model, "(self)", nullptr);
  def_static(cls, "get_ntb_devices", &get_ntb_devices, "()", nullptr);
  def_static(cls, "get_adb_devices", &get_adb_devices, "()", nullptr);
  def_method(cls, "_get_github_npu_dir_with_target_soc", &get_github_npu_dir_with_target_soc,
             "(self)", nullptr);
  def_method(cls, "_get_orvo_api_lib_path", &get_orvo_api_lib_path, "(self)", nullptr);
  def_method(cls, "_load_library", &load_library, "(self)", nullptr);
  def_method(cls, "_load_libdl", &load_libdl, "(self)", nullptr);
  def_static(cls, "_get_adb_path", &get_adb_path, "()", nullptr);
  def_static(cls, "_get_relayd_path", &get_relayd_path, "()", nullptr);
  def_method(cls, "_whether_device_use_ntb", &whether_device_use_ntb,
             "(self, relayd_path, device_id)", nullptr, arg("relayd_path"), arg("device_id"));
  def_static(cls, "_whether_device_using_adb_forward", &whether_device_using_adb_forward,
             "(adb_path)", nullptr, arg("adb_path"));
  def_static(cls, "_whether_relayd_running", &whether_relayd_running, "()", nullptr);
  def_method(cls, "_start_relayd", &start_relayd, "(self, relayd_path)", nullptr,
             arg("relayd_path"));
  def_static(cls, "_remove_adb_forward", &remove_adb_forward, "(adb_path, device_id)", nullptr,
             arg("adb_path"), arg("device_id"));
  def_static(cls, "_add_adb_forward", &add_adb_forward, "(adb_path, device_id)", nullptr,
             arg("adb_path"), arg("device_id"));
  def_static(cls, "_start_adb_forward", &start_adb_forward, "(adb_path, device_id)", nullptr,
             arg("adb_path"), arg("device_id"));
  def_method(cls, "_connect", &connect, "(self)", nullptr);
  def_method(cls, "_release_context", &release_context, "(self)", nullptr);
  def_method(cls, "build_graph", &build_graph, "(self, orvo_model, load_model_in_npu=False)",
             nullptr, arg("orvo_model"), arg("load_model_in_npu") = f);
  def_method(cls, "set_core_mask", &set_core_mask, "(self, core_mask)", nullptr, arg("core_mask"));
  def_method(cls, "run", &run, "(self, get_frame_id=False)", nullptr, arg("get_frame_id") = f);
  def_static(cls, "_get_type_format", &get_type_format, "(dtype)", nullptr, arg("dtype"));
  def_method(cls, "get_tensor_attr", &get_tensor_attr, "(self, index, is_output=False)", nullptr,
             arg("index"), arg("is_output") = f);
  // inputs_pass_through defaults to None, unlike the other optional flags, which default to False.
  def_method(cls, "set_inputs", &set_inputs,
             "(self, inputs, data_type, data_format, inputs_pass_through=None, eval_perf=False)",
             nullptr, arg("inputs"), arg("data_type"), arg("data_format"),
             arg("inputs_pass_through") = py::none(), arg("eval_perf") = f);
  def_method(cls, "get_outputs", &get_outputs, "(self, get_frame_id=False)", nullptr,
             arg("get_frame_id") = f);
  def_method(cls, "get_in_out_num", &get_in_out_num, "(self)", nullptr);
  def_method(cls, "get_output_shape", &get_output_shape, "(self, index)", nullptr, arg("index"));
  def_method(cls, "get_run_perf", &get_run_perf, "(self)", nullptr);
  def_method(cls, "check_dynamic_shape", &check_dynamic_shape, "(self)", nullptr);
  def_method(cls, "extend_rt_lib", &extend_rt_lib, "(self)", nullptr);
  def_method(cls, "check_rt_version", &check_rt_version, "(self)", nullptr);
  def_method(cls, "get_sdk_version", &get_sdk_version, "(self)", nullptr);
  def_method(cls, "release", &release, "(self)", nullptr);
  // The class is published only after every method is attached. The session code fetches it as
  // module().attr("ORVORuntime") at call time.
  m.attr("ORVORuntime") = cls;
}

}  // namespace

namespace orvo::runtime {
// Each call makes a new owning reference from the borrowed handle, so callers may keep it without
// affecting g_module.
py::module_ module() {
  return py::reinterpret_borrow<py::module_>(g_module);
}
}  // namespace orvo::runtime

// g_module must be set before any binding, because bind_class calls get_os_platform, which reaches
// the module through module().
PYBIND11_MODULE(orvo_runtime, m) {
  g_module = m;  // the module outlives every call into it
  bind_module_level(m);
  // The module-level names are bound before the class, because the class attributes read
  // get_os_platform from the module.
  bind_class(m);
}
