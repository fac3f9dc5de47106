// The life of a session: construction, context creation, core selection, run, the dynamic-shape
// probe and release.
#include <utility>

#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"
#include "session_calls.h"
#include "session_inputs_parts.h"

namespace orvo::runtime {

namespace {

// Fetched from the module at every call, so replacing the class's static methods there takes
// effect in the session code.
py::object runtime_class() {
  return module().attr("ORVORuntime");
}

// Uses Python ==, so a value's own equality rules apply. For example, numpy scalars compare by
// value.
bool equals(py::handle value, const char* text) {
  return py::reinterpret_borrow<py::object>(value).equal(py::str(text));
}

bool equals(py::handle value, py::handle other) {
  return py::reinterpret_borrow<py::object>(value).equal(other);
}

// The init flags of a new context, as an unsigned 32-bit value.
py::object init_flags(py::handle self, py::handle load_model_in_npu) {
  py::module_ m = module();
  py::object flags = m.attr("ORVO_FLAG_PRIOR_MEDIUM");
  const std::pair<py::object, const char*> options[] = {
      {self.attr("perf_debug"), "ORVO_FLAG_COLLECT_PERF_MASK"},
      {self.attr("eval_memory"), "ORVO_FLAG_PRIV_COLLECT_MEMPROFILE_MASK"},
      {self.attr("async_mode"), "ORVO_FLAG_ASYNC_MASK"},
      {self.attr("orvo2precompile"), "ORVO_FLAG_PRIV_ORVO_PRECOMPILE_MASK"},
      {py::reinterpret_borrow<py::object>(load_model_in_npu), "ORVO_FLAG_LOAD_MODEL_IN_NPU"},
  };
  for (const auto& [option, flag] : options) {
    if (truthy(option)) flags = flags | m.attr(flag);
  }
  return m.attr("c_uint")(flags);
}

// orvo_init2's record: the device id, unless the board cannot take one.
py::object init2_record(py::handle self) {
  // device_id must offer encode, as a str does, since it is passed as UTF-8 bytes.
  py::object device_id = self.attr("device_id");
  const bool takes_device =
      !equals(self.attr("target_soc"), "TQ1250") || truthy(self.attr("is_npu_assemble"));
  // Returns None, meaning no record, on a TQ1250 that is not assembled, or when device_id is None.
  // Otherwise the record is passed by reference.
  if (!takes_device || device_id.is_none()) return py::none();
  py::object record = new_record("ORVOInitExtend");
  record.attr("device_id") = device_id.attr("encode")("utf-8");
  return module().attr("byref")(record);
}

// Destroys the context, if any, then unloads the runtime library.
void unload(py::handle self) {
  py::module_ m = module();
  py::object context = self.attr("context");
  if (!context.is_none()) {
    self.attr("lib").attr("orvo_destroy")(context);
    self.attr("context") = py::none();
  }
  if (equals(self.attr("os_platform"), "Windows_x64")) {
    m.attr("windll").attr("kernel32").attr("FreeLibrary")(self.attr("lib").attr("_handle"));
  } else {
    // Outside Windows, dlclose comes from libdl. Its argtypes are set to c_void_p so that ctypes
    // passes the handle at pointer width instead of its default C int conversion.
    py::object dlclose = self.attr("_load_libdl")().attr("dlclose");
    py::list argtypes;
    argtypes.append(m.attr("c_void_p"));
    dlclose.attr("argtypes") = argtypes;
    dlclose(self.attr("lib").attr("_handle"));
  }
}

}  // namespace

// Attributes are set in the order the later steps read them. The probes and _get_target_soc run
// before the library loads, and adb_path and relayd_path exist before _connect.
Obj construct(Obj self, Obj root_dir, Obj target, Obj device_id, Obj perf_debug, Obj eval_memory,
              Obj async_mode, Obj orvo2precompile, Obj core_mask) {
  self.attr("root_dir") = root_dir;
  self.attr("perf_debug") = perf_debug;
  self.attr("eval_memory") = eval_memory;
  self.attr("async_mode") = async_mode;
  self.attr("orvo2precompile") = orvo2precompile;
  self.attr("core_mask") = core_mask;
  self.attr("_check_container")();
  self.attr("target") = target;
  self.attr("target_soc") = self.attr("_get_target_soc")(target);
  // unpack(…, 2) expects a pair. Only the flag is kept, and the host SoC name is dropped.
  self.attr("is_npu_self") = unpack(runtime_class().attr("_is_npu_self")(), 2)[0];
  self.attr("is_npu_assemble") = unpack(runtime_class().attr("_is_npu_assembled")(), 2)[0];
  self.attr("npu_model") = self.attr("_get_npu_model")();
  self.attr("device_id") = device_id;
  self.attr("lib") = py::none();
  self.attr("context") = py::none();
  // Stays False until build_graph succeeds, and release sets it back to False.
  self.attr("graph_is_built") = false;
  self.attr("_load_library")();
  self.attr("adb_path") = runtime_class().attr("_get_adb_path")();
  self.attr("relayd_path") = runtime_class().attr("_get_relayd_path")();
  self.attr("_connect")();
  self.attr("support_dynamic") = false;
  self.attr("is_dynamic_shape") = false;
  return py::none();
}

Obj build_graph(Obj self, Obj orvo_model, Obj load_model_in_npu) {
  // The hold lives until build_graph returns or raises.
  const CallHold hold(self);
  py::module_ m = module();
  py::object size = py::int_(py::len(orvo_model));
  py::object flags = init_flags(self, load_model_in_npu);
  const bool is_32bit = equals(self.attr("architecture"), "32bit");
  // The library writes the new context through byref into this cell. Its width follows the
  // interpreter: c_uint on 32-bit, c_uint64 otherwise.
  py::object cell = m.attr(is_32bit ? "c_uint" : "c_uint64")();
  py::object cell_ref = m.attr("byref")(cell);
  py::object lib = self.attr("lib");

  py::object result;
  // There are three init paths. An npu_model containing ZENA uses orvo_init with ORVORtInitExtend.
  // Running on the board's own NPU uses four-argument orvo_init. Anything else uses orvo_init2
  // with the device record or None.
  if (uses_extended_records(self)) {
    py::object record = new_record("ORVORtInitExtend");
    result = lib.attr("orvo_init")(cell_ref, orvo_model, size, flags, m.attr("byref")(record));
  } else if (truthy(self.attr("is_npu_self"))) {
    result = lib.attr("orvo_init")(cell_ref, orvo_model, size, flags);
  } else {
    result = lib.attr("orvo_init2")(cell_ref, orvo_model, size, flags, init2_record(self));
  }
  const long long ret = result_code(result);
  // Negative results raise with the named code. On failure the object keeps its earlier context,
  // and graph_is_built is unchanged.
  if (ret < 0) raise_failure("ORVO init failed. error code: {}", ret);

  // One context per object: a context built earlier ends once its successor exists.
  py::object previous = self.attr("context");
  self.attr("context") = cell.attr("value");
  self.attr("graph_is_built") = true;
  // Destroyed only after the new context is stored, so an earlier context stays in use until init
  // has succeeded.
  if (!previous.is_none()) lib.attr("orvo_destroy")(previous);
  return result;
}

Obj set_core_mask(Obj self, Obj core_mask) {
  const CallHold hold(self);
  py::module_ m = module();
  // Zero returns 0 without calling the library. Because this is Python ==, False and 0.0 take the
  // same path.
  if (equals(core_mask, py::int_(0))) return py::int_(0);
  py::object log = m.attr("orvoLog");
  // An unsupported platform or mode is only logged as an error. The call still goes on to the
  // library.
  if (!contains(m.attr("MULTI_NPU_SOC"), self.attr("target_soc"))) {
    log.attr("e")(py::str("The core_mask is only supported by {}. Please do not set this "
                          "parameter on other platforms.")
                      .format(m.attr("MULTI_NPU_SOC")));
  }
  if (!contains(m.attr("CURRENT_SUPPORT_NPU_CORE_MODE"), core_mask)) {
    log.attr("e")(py::str("The core mode {} is not supported currently.").format(core_mask));
  }

  // The two-core TQ2300 cannot honour masks that name a third core.
  py::object mask = core_mask;
  // The checks run in sequence on the updated mask. On a TQ2300, NPU_CORE_0_1_2 → NPU_CORE_0_1,
  // NPU_CORE_2 → NPU_CORE_0, and NPU_CORE_ALL → NPU_CORE_0_1 without a warning.
  if (equals(mask, m.attr("NPU_CORE_0_1_2")) && equals(self.attr("target_soc"), "TQ2300")) {
    log.attr("w")(
        "The TQ2300 platform has only two NPU cores. \"NPU_CORE_0_1_2\" is not supported and "
        "will be automatically replaced with \"NPU_CORE_0_1\".");
    mask = m.attr("NPU_CORE_0_1");
  }
  if (equals(mask, m.attr("NPU_CORE_2")) && equals(self.attr("target_soc"), "TQ2300")) {
    log.attr("w")(
        "The TQ2300 platform has only two NPU cores. \"NPU_CORE_2\" is not supported and will "
        "be automatically replaced with \"NPU_CORE_0\".");
    mask = m.attr("NPU_CORE_0");
  }
  if (equals(mask, m.attr("NPU_CORE_ALL")) && equals(self.attr("target_soc"), "TQ2300")) {
    mask = m.attr("NPU_CORE_0_1");
  }
  // On a TQ2400, NPU_CORE_ALL is spelled out as NPU_CORE_0_1_2.
  if (equals(mask, m.attr("NPU_CORE_ALL")) && equals(self.attr("target_soc"), "TQ2400")) {
    mask = m.attr("NPU_CORE_0_1_2");
  }

  py::object result =
      self.attr("lib").attr("orvo_set_core_mask")(self.attr("context"), m.attr("c_uint")(mask));
  const long long ret = result_code(result);
  if (ret < 0) raise_failure("ORVO set core mask failed. error code: {}", ret);
  return result;
}

Obj run(Obj self, Obj get_frame_id) {
  const CallHold hold(self);
  // The record family follows npu_model, as in build_graph.
  py::object record = new_record(uses_extended_records(self) ? "ORVORtRunExtend" : "ORVORunExtend");
  // The result is returned as the library gave it. Unlike build_graph and set_core_mask, a
  // negative code is not raised here.
  py::object result = self.attr(attr_name("lib"))
                          .attr(attr_name("orvo_run"))(self.attr(attr_name("context")),
                                                       module().attr(attr_name("byref"))(record));
  // frame_id is read from the record after the call, so it holds what the library wrote.
  if (truthy(get_frame_id)) return py::make_tuple(result, record.attr(attr_name("frame_id")));
  return result;
}

Obj get_type_format(Obj dtype) {
  // Names are compared exactly. "int" maps to "i", "float" or "float32" to "f", and the dtype
  // itself equal to "bool" to "?". Anything else gives -1.
  if (equals(dtype.attr("name"), "int")) return py::str("i");
  if (equals(dtype.attr("name"), "float") || equals(dtype.attr("name"), "float32")) {
    return py::str("f");
  }
  if (equals(dtype, "bool")) return py::str("?");
  return py::int_(-1);
}

Obj check_dynamic_shape(Obj self) {
  const CallHold hold(self);
  py::module_ m = module();
  // support_dynamic is False from construct onward unless changed elsewhere. In that case the
  // method returns 0, whereas every other path returns None.
  if (!truthy(self.attr("support_dynamic"))) {
    m.attr("orvoLog").attr("i")("The runtime library does not support dynamic shape.");
    return py::int_(0);
  }
  py::object record = new_record("ORVOInputRange");
  const long long ret = query(self, m.attr("ORVO_QUERY_INPUT_DYNAMIC_RANGE"), record);
  // A failed range query is only a warning, because static-shape models fail it too.
  // is_dynamic_shape then stays False.
  if (ret < 0) {
    m.attr("orvoLog").attr("w")(
        py::str("Query dynamic range failed. Ret code: {}. (If it is a static shape ORVO model, "
                "please ignore the above warning message.)")
            .format(named_result(ret)));
    return py::none();
  }
  self.attr("is_dynamic_shape") = true;
  return py::none();
}

Obj release(Obj self) {
  // When the scope reports done, release returns at once, so a repeated call does nothing.
  ReleaseScope scope(self);
  if (scope.done()) return py::none();
  py::object adb_path = self.attr("adb_path");
  if (!adb_path.is_none()) {
    // The adb forward is removed only when an adb path was found. This happens before the context
    // and library go.
    runtime_class().attr("_remove_adb_forward")(adb_path, self.attr("device_id"));
  }
  // Called through self, so release_context sees that this thread is already releasing and unloads
  // without opening a second scope.
  self.attr("_release_context")();
  // Committed before graph_is_built is cleared. An exception in the steps above leaves the scope
  // uncommitted.
  scope.commit();
  self.attr("graph_is_built") = false;
  return py::none();
}

Obj release_context(Obj self) {
  // Inside release the calls in progress have ended already; called on its own, it is a release.
  if (releasing_in_this_thread(self)) {
    unload(self);
    return py::none();
  }
  // A standalone call opens its own scope, and a done scope means there is nothing left to unload.
  ReleaseScope scope(self);
  if (scope.done()) return py::none();
  unload(self);
  scope.commit();
  return py::none();
}

}  // namespace orvo::runtime
