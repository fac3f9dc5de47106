// The methods of ORVORuntime, one C++ function each; orvo_runtime.cpp binds them in class order.
// Static methods take no self. Every parameter arrives as the Python object the caller passed.
#pragma once

#include <pybind11/pybind11.h>

namespace orvo::runtime {

namespace py = pybind11;
using Obj = py::object;

// Binding: container check, board probes, target resolution, library loading, versions.
Obj check_container();
Obj is_npu_self();
Obj is_npu_assembled();
Obj get_target_soc(Obj self, Obj target);
Obj get_npu_model(Obj self);
Obj get_github_npu_dir_with_target_soc(Obj self);
Obj get_orvo_api_lib_path(Obj self);
Obj load_library(Obj self);
Obj load_libdl(Obj self);
Obj extend_rt_lib(Obj self);
Obj check_rt_version(Obj self);
Obj get_sdk_version(Obj self);

// Device link: adb and relayd locations, listings, forwarding, proxy, connection step.
Obj get_ntb_devices();
Obj get_adb_devices();
Obj get_adb_path();
Obj get_relayd_path();
Obj whether_device_use_ntb(Obj self, Obj relayd_path, Obj device_id);
Obj whether_device_using_adb_forward(Obj adb_path);
Obj whether_relayd_running();
Obj start_relayd(Obj self, Obj relayd_path);
Obj remove_adb_forward(Obj adb_path, Obj device_id);
Obj add_adb_forward(Obj adb_path, Obj device_id);
Obj start_adb_forward(Obj adb_path, Obj device_id);
Obj connect(Obj self);

// Inference session.
Obj construct(Obj self, Obj root_dir, Obj target, Obj device_id, Obj perf_debug, Obj eval_memory,
              Obj async_mode, Obj orvo2precompile, Obj core_mask);
Obj release_context(Obj self);
Obj build_graph(Obj self, Obj orvo_model, Obj load_model_in_npu);
Obj set_core_mask(Obj self, Obj core_mask);
Obj run(Obj self, Obj get_frame_id);
Obj get_type_format(Obj dtype);
Obj get_tensor_attr(Obj self, Obj index, Obj is_output);
Obj set_inputs(Obj self, Obj inputs, Obj data_type, Obj data_format, Obj inputs_pass_through,
               Obj eval_perf);
Obj get_outputs(Obj self, Obj get_frame_id);
Obj get_in_out_num(Obj self);
Obj get_output_shape(Obj self, Obj index);
Obj get_run_perf(Obj self);
Obj check_dynamic_shape(Obj self);
Obj release(Obj self);

}  // namespace orvo::runtime
