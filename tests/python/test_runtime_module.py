"""orvo_runtime at module level: import order, constants, tables, ctypes records, host identity."""
import ctypes
import inspect
import json
import os
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import BUILD_DIR, PACKAGE_ROOT, REPO
from orvolite.api import orvo_runtime as rt


def run_fresh(code, cwd=None):
    """Runs `code` in a fresh interpreter that imports from the build tree; returns its stdout."""
    env = dict(os.environ, PYTHONPATH=str(BUILD_DIR))
    done = subprocess.run(["/usr/bin/python3", "-c", textwrap.dedent(code)], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_import_binds_its_names_in_order_as_the_same_objects(tmp_path):
    out = run_fresh("""
        import ctypes, json, numpy
        from orvolite.api import orvo_runtime as rt, orvo_utils, orvo_log
        from orvolite.api.npu_config import soc_atlas
        names = list(vars(rt))
        same = {
            "np": rt.np is numpy,
            "c_int": rt.c_int is ctypes.c_int,
            "Structure": rt.Structure is ctypes.Structure,
            "exec_command": rt.exec_command is orvo_utils.exec_command,
            "version_compare": rt.version_compare is orvo_utils.version_compare,
            "subprocess": rt.subprocess is orvo_utils.subprocess,
            "orvoLog": rt.orvoLog is orvo_log.ORVOLog,
            "get_npu_inside_soc": rt.get_npu_inside_soc is soc_atlas.get_npu_inside_soc,
        }
        print(json.dumps({
            "names": names,
            "ctypes": [n for n in vars(ctypes) if not n.startswith("_")],
            "utils": [n for n in vars(orvo_utils) if not n.startswith("_")],
            "same": same,
            "initpy": rt.initpy_file_path,
            "root": rt.ROOT_DIR,
        }))
    """, cwd=tmp_path)
    got = json.loads(out)
    names = [n for n in got["names"] if not n.startswith("__")]
    expected = (["os", "sys", "platform", "psutil", "time", "np"] + got["ctypes"] + got["utils"]
                + ["orvoLog", "get_support_target_soc", "get_npu_inside_soc",
                   "get_npu_assemble_soc", "get_target_npu_model", "initpy_file_path",
                   "ROOT_DIR", "MULTI_NPU_SOC"])
    assert names[:len(expected)] == expected
    assert names.index("ORVOSDKVersion") < names.index("orvo_runtime_api_ret_code")
    assert names[names.index("LIBORVORT_PATH") + 1:] == [
        "_DOCKERENV", "_RUNTIME_LIB_CANDIDATES", "get_os_platform", "ORVORuntime"]
    assert all(got["same"].values()), got["same"]
    assert got["initpy"] == str(PACKAGE_ROOT / "api" / "__init__.py")
    assert got["root"] == str(PACKAGE_ROOT)  # absolute, no trailing separator, cwd elsewhere


# The constants and tables in module order, with their values.
CONSTANTS = [
    ("MULTI_NPU_SOC", ["TQ2400", "TQ2300"]),
    ("ORVO_MAX_DIMS", 16), ("ORVO_MAX_NUM_CHANNEL", 15), ("ORVO_MAX_NAME_LEN", 256),
    ("ORVO_MAX_DYNAMIC_SHAPE_NUM", 512),
    ("ORVO_QUERY_IN_OUT_NUM", 0), ("ORVO_QUERY_INPUT_ATTR", 1), ("ORVO_QUERY_OUTPUT_ATTR", 2),
    ("ORVO_QUERY_PERF_DETAIL", 3), ("ORVO_QUERY_PERF_RUN", 4), ("ORVO_QUERY_SDK_VERSION", 5),
    ("ORVO_QUERY_MEM_SIZE", 6), ("ORVO_QUERY_CUSTOM_STRING", 7),
    ("ORVO_QUERY_NATIVE_INPUT_ATTR", 8), ("ORVO_QUERY_NATIVE_OUTPUT_ATTR", 9),
    ("ORVO_QUERY_NATIVE_NHWC_INPUT_ATTR", 10), ("ORVO_QUERY_NATIVE_NHWC_OUTPUT_ATTR", 11),
    ("ORVO_QUERY_DEVICE_MEM_INFO", 12), ("ORVO_QUERY_INPUT_DYNAMIC_RANGE", 13),
    ("ORVO_QUERY_CURRENT_INPUT_ATTR", 14), ("ORVO_QUERY_CURRENT_OUTPUT_ATTR", 15),
    ("ORVO_FLAG_PRIOR_HIGH", 0), ("ORVO_FLAG_PRIOR_MEDIUM", 1), ("ORVO_FLAG_PRIOR_LOW", 2),
    ("ORVO_FLAG_ASYNC_MASK", 4), ("ORVO_FLAG_COLLECT_PERF_MASK", 8),
    ("ORVO_FLAG_PRIV_COLLECT_MEMPROFILE_MASK", 2147483648),
    ("ORVO_FLAG_PRIV_ORVO_PRECOMPILE_MASK", 1073741824), ("ORVO_FLAG_LOAD_MODEL_IN_NPU", 16),
    ("ORVO_FLAG_PRIV_DUMP_FEATURE", 536870912), ("ORVO_FLAG_PRIV_DUMP_NEED_QUANT", 268435456),
    ("ORVO_FLAG_PRIV_DUMP_FEATURE_QUANT", 805306368),
    ("NPU_CORE_AUTO", 0), ("NPU_CORE_0", 1), ("NPU_CORE_1", 2), ("NPU_CORE_2", 4),
    ("NPU_CORE_0_1", 3), ("NPU_CORE_0_1_2", 7), ("NPU_CORE_ALL", 65535),
    ("CURRENT_SUPPORT_NPU_CORE_MODE", (0, 1, 2, 4, 3, 7, 65535)),
    ("ORVO_TENSOR_NCHW", 0), ("ORVO_TENSOR_NHWC", 1), ("ORVO_TENSOR_NC1HWC2", 2),
    ("ORVO_TENSOR_UNDEFINED", 3),
    ("EVAL_MEMORY_MIN_DRV_VER", "0.9.4"), ("PRECOMPILE_MIN_DRV_VER", "0.9.7"),
    ("orvo_input_data_type", {"float32": 0, "float16": 1, "int8": 2, "uint8": 3, "int16": 4,
                              "uint16": 5, "int32": 6, "uint32": 7, "int64": 8, "bool": 9}),
    ("orvo_input_data_format", {"nchw": 0, "nhwc": 1}),
    ("orvo_input_data_format_str", {0: "nchw", 1: "nhwc", 2: "nc1hwc2", 3: "undefined"}),
]

TAIL = [
    ("orvo_runtime_api_ret_code", {
        "0": "ORVO_SUCC", "-1": "ORVO_ERR_FAIL", "-2": "ORVO_ERR_TIMEOUT",
        "-3": "ORVO_ERR_DEVICE_UNAVAILABLE", "-4": "ORVO_ERR_MALLOC_FAIL",
        "-5": "ORVO_ERR_PARAM_INVALID", "-6": "ORVO_ERR_MODEL_INVALID",
        "-7": "ORVO_ERR_CTX_INVALID", "-8": "ORVO_ERR_INPUT_INVALID",
        "-9": "ORVO_ERR_OUTPUT_INVALID", "-10": "ORVO_ERR_DEVICE_UNMATCH",
        "-11": "ORVO_ERR_INCOMPATILE_PRE_COMPILE_MODEL",
        "-12": "ORVO_ERR_INCOMPATILE_OPTIMIZATION_LEVEL_VERSION",
        "-13": "ORVO_ERR_TARGET_PLATFORM_UNMATCH",
        "-14": "ORVO_ERR_NON_PRE_COMPILED_MODEL_ON_MINI_DRIVER"}),
    ("orvo_npu_core_mode", {0: "NPU_CORE_AUTO", 1: "NPU_CORE_0", 2: "NPU_CORE_1",
                            4: "NPU_CORE_2", 3: "NPU_CORE_0_1", 7: "NPU_CORE_0_1_2"}),
    ("RELAYD", "relayd"),
    ("DEVICE_COMPATIBLE_NODE", "/proc/device-tree/compatible"),
    ("NPU_NODE", "/sys/bus/platform/devices/ffbc0000.npu"),
    ("NPU_DRIVER_NODE", "/dev/dri/renderD129"),
    ("LIBORVORT_PATH", "/usr/lib/liborvort.so"),
    ("_DOCKERENV", "/.dockerenv"),
    ("_RUNTIME_LIB_CANDIDATES", ("/usr/lib/liborvo_runtime.so", "/usr/lib64/liborvo_runtime.so",
                                 "/usr/lib/liborvort.so")),
]


@pytest.mark.parametrize("table", [CONSTANTS, TAIL], ids=["interface", "names_and_paths"])
def test_constants_and_tables_have_exact_values_types_and_order(table):
    names = list(vars(rt))
    start = names.index(table[0][0])
    assert names[start:start + len(table)] == [name for name, _ in table]
    for name, expected in table:
        value = getattr(rt, name)
        assert type(value) is type(expected), name
        assert value == expected, name
        if isinstance(expected, dict):
            assert list(value.items()) == list(expected.items()), name


def test_result_names_are_keyed_by_text_and_core_modes_lack_all():
    assert rt.orvo_runtime_api_ret_code.get(-7) is None
    assert rt.orvo_runtime_api_ret_code.get("-15") is None
    with pytest.raises(KeyError):
        rt.orvo_npu_core_mode[rt.NPU_CORE_ALL]
    assert "{}".format(rt.MULTI_NPU_SOC) == "['TQ2400', 'TQ2300']"


# (record, size, alignment, [(field, offset, size)]) on a 64-bit interpreter.
RECORDS = [
    ("ORVOInitExtend", 8, 8, [("device_id", 0, 8)]),
    ("ORVORtInitExtend", 144, 8, [("orvo_context", 0, 8), ("real_model_offset", 8, 4),
                                  ("real_model_size", 12, 4), ("reserved", 16, 128)]),
    ("ORVOInput", 32, 8, [("index", 0, 4), ("buf", 8, 8), ("size", 16, 4),
                          ("pass_through", 20, 1), ("type", 24, 4), ("fmt", 28, 4)]),
    ("ORVORunExtend", 8, 8, [("frame_id", 0, 8)]),
    ("ORVORtRunExtend", 24, 8, [("frame_id", 0, 8), ("non_block", 8, 4), ("timeout_ms", 12, 4),
                                ("fence_fd", 16, 4)]),
    ("ORVOOutputExtend", 8, 8, [("frame_id", 0, 8)]),
    ("ORVOOutput", 24, 8, [("want_float", 0, 1), ("is_prealloc", 1, 1), ("index", 4, 4),
                           ("buf", 8, 8), ("size", 16, 4)]),
    ("ORVOInputOutputNum", 8, 4, [("n_input", 0, 4), ("n_output", 4, 4)]),
    ("ORVOPerfDetail", 16, 8, [("perf_data", 0, 8), ("data_len", 8, 8)]),
    ("ORVOPerfRun", 8, 8, [("run_duration", 0, 8)]),
    ("ORVOTensorAttr", 360, 4, [
        ("index", 0, 4), ("n_dims", 4, 4), ("dims", 8, 64), ("name", 72, 256),
        ("n_elems", 328, 4), ("size", 332, 4), ("fmt", 336, 4), ("type", 340, 4),
        ("qnt_type", 344, 4), ("fl", 348, 1), ("zp", 352, 4), ("scale", 356, 4)]),
    ("ORVORtTensorAttr", 376, 4, [
        ("index", 0, 4), ("n_dims", 4, 4), ("dims", 8, 64), ("name", 72, 256),
        ("n_elems", 328, 4), ("size", 332, 4), ("fmt", 336, 4), ("type", 340, 4),
        ("qnt_type", 344, 4), ("fl", 348, 1), ("zp", 352, 4), ("scale", 356, 4),
        ("w_stride", 360, 4), ("stride_with_stride", 364, 4), ("pass_through", 368, 1),
        ("h_stride", 372, 4)]),
    ("ORVOInputRange", 33040, 4, [("index", 0, 4), ("shape_number", 4, 4), ("fmt", 8, 4),
                                  ("name", 12, 256), ("dyn_range", 268, 32768),
                                  ("n_dims", 33036, 4)]),
    ("ORVOSDKVersion", 512, 1, [("api_version", 0, 256), ("drv_version", 256, 256)]),
]


@pytest.mark.skipif(ctypes.sizeof(ctypes.c_void_p) != 8, reason="layouts of a 64-bit interpreter")
def test_records_match_the_runtime_layout_in_declaration_order():
    names = list(vars(rt))
    first = names.index("ORVOInitExtend")
    assert names[first:first + len(RECORDS)] == [name for name, *_ in RECORDS]
    for name, size, align, fields in RECORDS:
        cls = getattr(rt, name)
        assert cls.__bases__ == (ctypes.Structure,) and cls.__module__ == rt.__name__
        assert [f for f, *_ in cls._fields_] == [f for f, *_ in fields], name
        assert (ctypes.sizeof(cls), ctypes.alignment(cls)) == (size, align), name
        assert [(f, getattr(cls, f).offset, getattr(cls, f).size) for f, *_ in fields] == fields
        assert bytes(cls()) == bytes(size)


@pytest.mark.skipif(ctypes.sizeof(ctypes.c_void_p) != 8, reason="layouts of a 64-bit interpreter")
def test_records_match_the_simulated_library_header():
    header = (REPO / "tests" / "simrt" / "include" / "orvo_rt_abi.h").read_text()
    sizes = re.findall(r"static_assert\(sizeof\((ORVO\w+)\) == (\d+)", header)
    offsets = re.findall(r"static_assert\(offsetof\((ORVO\w+), (\w+)\) == (\d+)", header)
    assert len(sizes) == 14 and offsets
    for record, size in sizes:
        assert ctypes.sizeof(getattr(rt, record)) == int(size), record
    for record, field, offset in offsets:
        assert getattr(getattr(rt, record), field).offset == int(offset), f"{record}.{field}"


def test_record_field_types_keep_signedness_and_array_shapes():
    signed = {f: t for f, t in rt.ORVOTensorAttr._fields_}
    assert signed["fl"] is ctypes.c_int8 and signed["zp"] is ctypes.c_uint32
    assert signed["scale"] is ctypes.c_float and signed["name"]._type_ is ctypes.c_char
    attr = rt.ORVOTensorAttr(fl=-1, zp=0xFFFFFFFF, fmt=-2)
    assert (attr.fl, attr.zp, attr.fmt) == (-1, 0xFFFFFFFF, -2)
    dyn = dict(rt.ORVOInputRange._fields_)["dyn_range"]
    assert (dyn._length_, dyn._type_._length_) == (16, 512)
    rng = rt.ORVOInputRange()
    rng.dyn_range[3][5] = 77
    raw = bytes(rng)
    offset = 268 + 4 * (512 * 3 + 5)
    assert int.from_bytes(raw[offset:offset + 4], sys.byteorder) == 77
    for cls in (rt.ORVORtInitExtend, rt.ORVORunExtend, rt.ORVORtRunExtend, rt.ORVOOutputExtend):
        handle = cls._fields_[0][1]
        assert handle is ctypes.c_ulonglong
        setattr(cls(), cls._fields_[0][0], 2**64 - 1)  # the full unsigned 64-bit range fits


def test_newer_tensor_attr_starts_with_the_older_one_and_strings_use_the_whole_field():
    new = rt.ORVORtTensorAttr(index=3, n_dims=2, n_elems=12, size=48, fl=-3, zp=9, scale=0.5,
                              w_stride=7)
    new.dims[0], new.dims[1], new.name = 3, 4, b"input_0"
    old = rt.ORVOTensorAttr.from_buffer_copy(bytes(new)[:ctypes.sizeof(rt.ORVOTensorAttr)])
    assert [old.index, old.n_dims, old.dims[0], old.dims[1], old.name, old.n_elems, old.size,
            old.fl, old.zp, old.scale] == [3, 2, 3, 4, b"input_0", 12, 48, -3, 9, 0.5]

    version = rt.ORVOSDKVersion.from_buffer_copy(b"7" * 256 + b"1.2.3\0" + bytes(250))
    assert version.api_version == b"7" * 256 and version.drv_version == b"1.2.3"


def test_handle_fields_follow_a_32bit_interpreter():
    # A 64-bit interpreter cannot tell c_ulong from c_ulonglong: give c_ulong a 4-byte stand-in.
    out = run_fresh("""
        import ctypes, json, platform
        platform.architecture = lambda *a, **k: ("32bit", "ELF")
        ctypes.c_ulong = ctypes.c_uint32
        from orvolite.api import orvo_runtime as rt
        print(json.dumps([[name, ctypes.sizeof(getattr(rt, name))] for name in
            ("ORVORtInitExtend", "ORVORunExtend", "ORVORtRunExtend", "ORVOOutputExtend")]
            + [rt.get_os_platform(), rt.ORVORuntime.architecture]))
    """)
    assert json.loads(out) == [["ORVORtInitExtend", 140], ["ORVORunExtend", 4],
                               ["ORVORtRunExtend", 16], ["ORVOOutputExtend", 4],
                               "Linux_x32", "32bit"]


@pytest.mark.parametrize("arch, system, expected", [
    ("64bit", "Linux", "Linux_x64"),
    ("64bit", "Darwin", "Darwin_x64"),
    ("32bit", "Windows", "Windows_x32"),
    ("", "Linux", "Linux_x32"),
])
def test_get_os_platform_follows_the_pointer_width(monkeypatch, arch, system, expected):
    monkeypatch.setattr(rt.platform, "architecture", lambda *a, **k: (arch, "ELF"))
    monkeypatch.setattr(rt.platform, "system", lambda: system)
    assert rt.get_os_platform() == expected
    assert str(inspect.signature(rt.get_os_platform)) == "()"


def test_class_attributes_record_the_host_once():
    import platform
    cls = rt.ORVORuntime
    assert cls.__bases__ == (object,) and cls.__module__ == rt.__name__
    assert [cls.architecture, cls.machine, cls.system, cls.os_platform] == [
        platform.architecture()[0], platform.machine(), platform.system(), rt.get_os_platform()]
    assert [n for n in vars(cls) if not n.startswith("__")][:4] == [
        "architecture", "machine", "system", "os_platform"]


# The method table in class order: (name, static, signature).
METHODS = [
    ("__init__", False, "(self, root_dir, target, device_id, perf_debug=False, eval_memory=False, "
                        "async_mode=False, orvo2precompile=False, core_mask=0)"),
    ("_check_container", True, "()"), ("_is_npu_self", True, "()"),
    ("_is_npu_assembled", True, "()"), ("_get_target_soc", False, "(self, target)"),
    ("_get_npu_model", False, "(self)"), ("get_ntb_devices", True, "()"),
    ("get_adb_devices", True, "()"), ("_get_github_npu_dir_with_target_soc", False, "(self)"),
    ("_get_orvo_api_lib_path", False, "(self)"), ("_load_library", False, "(self)"),
    ("_load_libdl", False, "(self)"), ("_get_adb_path", True, "()"),
    ("_get_relayd_path", True, "()"),
    ("_whether_device_use_ntb", False, "(self, relayd_path, device_id)"),
    ("_whether_device_using_adb_forward", True, "(adb_path)"),
    ("_whether_relayd_running", True, "()"), ("_start_relayd", False, "(self, relayd_path)"),
    ("_remove_adb_forward", True, "(adb_path, device_id)"),
    ("_add_adb_forward", True, "(adb_path, device_id)"),
    ("_start_adb_forward", True, "(adb_path, device_id)"), ("_connect", False, "(self)"),
    ("_release_context", False, "(self)"),
    ("build_graph", False, "(self, orvo_model, load_model_in_npu=False)"),
    ("set_core_mask", False, "(self, core_mask)"), ("run", False, "(self, get_frame_id=False)"),
    ("_get_type_format", True, "(dtype)"),
    ("get_tensor_attr", False, "(self, index, is_output=False)"),
    ("set_inputs", False, "(self, inputs, data_type, data_format, inputs_pass_through=None, "
                          "eval_perf=False)"),
    ("get_outputs", False, "(self, get_frame_id=False)"), ("get_in_out_num", False, "(self)"),
    ("get_output_shape", False, "(self, index)"), ("get_run_perf", False, "(self)"),
    ("check_dynamic_shape", False, "(self)"), ("extend_rt_lib", False, "(self)"),
    ("check_rt_version", False, "(self)"), ("get_sdk_version", False, "(self)"),
    ("release", False, "(self)"),
]


def test_method_table_in_class_order_with_static_flags_and_signatures():
    members = vars(rt.ORVORuntime)
    methods = [name for name in members
               if callable(members[name]) or isinstance(members[name], staticmethod)]
    assert methods == [name for name, *_ in METHODS]
    for name, static, signature in METHODS:
        assert isinstance(members[name], staticmethod) is static, name
        assert str(inspect.signature(getattr(rt.ORVORuntime, name))) == signature, name
