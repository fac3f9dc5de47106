"""The simulated runtime library driven through its raw C functions with ctypes."""
import ctypes
import struct

import pytest

import simrt_model as sm
from conftest import SIMRT_DIR


@pytest.fixture
def log_path(tmp_path, monkeypatch):
    path = tmp_path / "simrt.log"
    monkeypatch.setenv("ORVO_SIMRT_LOG", str(path))
    return path


def _model(generation):
    return sm.model(
        [sm.tensor("image", [1, 2, 2, 3], dtype="uint8", layout="nhwc"),
         sm.tensor("bias", [12], dtype="float32", layout="undefined")],
        [sm.output([1, 2, 2, 3], op="affine", input=0, scale=0.5, bias=-1.0, name="scaled"),
         sm.output([12], op="sum", inputs=[0, 1])],
        generation=generation, api_version="1.6.0", drv_version="0.9.6",
        perf_detail="layer: 3us\n")


def _init(lib, image, generation, flags=0x1):
    handle = ctypes.c_ulonglong()
    extra = (ctypes.byref(sm.ORVORtInitExtend()),) if generation == "new" else ()
    ret = lib.orvo_init(ctypes.byref(handle), image, len(image), flags, *extra)
    return ret, handle.value


@pytest.mark.parametrize("generation", ["new", "old"])
def test_one_model_end_to_end(log_path, generation):
    lib = sm.load_library(SIMRT_DIR / sm.LIBRARY, generation)
    image = sm.model_image(_model(generation))
    flags = 0x1 | 0x8  # medium priority, collect perf
    ret, ctx = _init(lib, image, generation, flags)
    assert ret == 0
    assert ctx > 0xFFFFFFFF

    num = sm.ORVOInputOutputNum()
    assert sm.query(lib, ctx, 0, num) == 0
    assert (num.n_input, num.n_output) == (2, 2)
    attr_type = sm.ORVORtTensorAttr if generation == "new" else sm.ORVOTensorAttr
    attr = attr_type(index=0)
    assert sm.query(lib, ctx, 1, attr) == 0
    assert (attr.name, list(attr.dims[:attr.n_dims]), attr.size, attr.type, attr.fmt) == \
        (b"image", [1, 2, 2, 3], 12, 3, 1)
    out_attr = attr_type(index=0)
    assert sm.query(lib, ctx, 2, out_attr) == 0
    assert (out_attr.name, out_attr.n_elems) == (b"scaled", 12)
    version = sm.ORVOSDKVersion()
    assert sm.query(lib, ctx, 5, version) == 0
    assert (version.api_version, version.drv_version) == (b"1.6.0", b"0.9.6")

    pixels = bytes(range(0, 24, 2))
    offsets = struct.pack("<12f", *[float(i) for i in range(12)])
    buffers = [ctypes.create_string_buffer(pixels, len(pixels)),
               ctypes.create_string_buffer(offsets, len(offsets))]
    inputs = (sm.ORVOInput * 2)()
    for i, (buf, data, type_code, fmt) in enumerate([(buffers[0], pixels, 3, 1),
                                                     (buffers[1], offsets, 0, 3)]):
        inputs[i].index = i
        inputs[i].buf = ctypes.cast(buf, ctypes.c_void_p)
        inputs[i].size = len(data)
        inputs[i].type = type_code
        inputs[i].fmt = fmt
    assert lib.orvo_inputs_set(ctx, 2, inputs) == 0
    ctypes.memset(buffers[0], 0xFF, len(pixels))  # the library kept its own copy

    run_ext = sm.ORVORtRunExtend() if generation == "new" else sm.ORVORunExtend()
    assert lib.orvo_run(ctx, ctypes.byref(run_ext)) == 0
    assert run_ext.frame_id == 1

    outputs = (sm.ORVOOutput * 2)()
    for i in range(2):
        outputs[i].want_float = 1
        outputs[i].index = i
    out_ext = sm.ORVOOutputExtend()
    assert lib.orvo_outputs_get(ctx, 2, outputs, ctypes.byref(out_ext)) == 0
    assert out_ext.frame_id == 1
    values = [list((ctypes.c_float * 12).from_address(o.buf)) for o in outputs]
    assert [o.size for o in outputs] == [48, 48]
    assert values[0] == [p * 0.5 - 1.0 for p in pixels]
    assert values[1] == [p + i for i, p in enumerate(pixels)]
    assert lib.orvo_outputs_release(ctx, 2, outputs) == 0
    assert lib.orvo_outputs_release(ctx, 2, outputs) < 0  # released already

    detail = sm.ORVOPerfDetail()
    assert sm.query(lib, ctx, 3, detail) == 0
    assert detail.perf_data[:detail.data_len] == b"layer: 3us\n"
    assert lib.orvo_destroy(ctx) == 0
    assert lib.orvo_destroy(ctx) == -7
    assert sm.query(lib, ctx, 0, num) == -7

    calls = sm.read_log(log_path)
    assert [c["fn"] for c in calls] == [
        "orvo_init", "orvo_query", "orvo_query", "orvo_query", "orvo_query", "orvo_inputs_set",
        "orvo_run", "orvo_outputs_get", "orvo_outputs_release", "orvo_outputs_release",
        "orvo_query", "orvo_destroy", "orvo_destroy", "orvo_query"]
    assert calls[0]["flags"] == flags and calls[0]["size"] == len(image)
    assert (calls[0]["extend"] is None) == (generation == "old")
    submitted = sm.read_log(log_path, "orvo_inputs_set")[0]
    assert sm.input_bytes(submitted, 0) == pixels
    assert sm.input_bytes(submitted, 1) == offsets
    assert submitted["inputs"][1]["fnv1a64"] == sm.fnv1a64(offsets)
    assert [c["ret"] for c in calls[-2:]] == [-7, -7]


def test_model_file_by_path_and_injected_failures(tmp_path, log_path):
    lib = sm.load_library(SIMRT_DIR / sm.LIBRARY)
    desc = sm.model([sm.tensor("x", [2])], [sm.output([2])],
                    fail={"orvo_run": [0, -20], "orvo_query:4": 5}, run_duration=1234)
    path = sm.write_model_file(tmp_path / "model.orvo", desc, version=2)
    text = str(path).encode("utf-8")
    ret, ctx = _init(lib, text, "new", 0x1 | 0x10)  # load in NPU: the path, no NUL
    assert ret == 0
    data = ctypes.create_string_buffer(struct.pack("<2f", 1.0, 2.0), 8)
    record = sm.ORVOInput(index=0, buf=ctypes.cast(data, ctypes.c_void_p), size=8, type=0, fmt=1)
    assert lib.orvo_inputs_set(ctx, 1, ctypes.byref(record)) == 0
    assert [lib.orvo_run(ctx, ctypes.byref(sm.ORVORtRunExtend())) for _ in range(3)] == \
        [0, -20, -20]
    perf = sm.ORVOPerfRun()
    assert sm.query(lib, ctx, 4, perf) == 5
    assert perf.run_duration == 1234
    assert lib.orvo_destroy(ctx) == 0
    init = sm.read_log(log_path, "orvo_init")[0]
    assert init["model_path"] == str(path)
    runs = sm.read_log(log_path, "orvo_run")
    assert runs[0]["frame_id"] == 1
    assert runs[1]["injected"] and "frame_id" not in runs[1]  # a failed run did nothing


@pytest.mark.parametrize("name, missing", [
    (sm.LIBRARY, None),
    (sm.LIBRARY_NO_CORE_MASK, "orvo_set_core_mask"),
    (sm.LIBRARY_NO_INPUT_SHAPES, "orvo_set_input_shapes"),
    (sm.LIBRARY_NO_OUTPUTS_RELEASE, "orvo_outputs_release"),
])
def test_builds_lack_exactly_their_function(name, missing):
    lib = ctypes.CDLL(str(SIMRT_DIR / name))
    for fn in ("orvo_init", "orvo_init2", "orvo_destroy", "orvo_query", "orvo_inputs_set",
               "orvo_run", "orvo_outputs_get", "orvo_outputs_release", "orvo_set_core_mask",
               "orvo_set_input_shapes"):
        assert hasattr(lib, fn) == (fn != missing), fn
