"""Models, container images and the call log of the simulated runtime library (tests/simrt).

Building a model::

    import simrt_model as sm

    desc = sm.model(
        inputs=[sm.tensor("image", [1, 2, 2, 3], dtype="uint8", layout="nhwc")],
        outputs=[sm.output([1, 2, 2, 3], op="affine", input=0, scale=2.0, bias=1.0)],
        api_version="1.6.0", fail={"orvo_run": -3})
    image = sm.model_image(desc)                 # a whole container image (bytes)
    sm.write_model_file(tmp_path / "m.orvo", desc)

Reading what the library received (``ORVO_SIMRT_LOG`` names the log file)::

    calls = sm.read_log(log_path, fn="orvo_inputs_set")
    assert sm.input_bytes(calls[-1], 0) == array.tobytes()

The ctypes records and ``load_library`` let a test drive the raw C functions.
The description format and the log format are documented in tests/simrt/README.md.
"""
import ctypes
import json
import pathlib
import struct

FORMAT = "orvo-simrt-model"
CONTAINER_MAGIC = 0x4F56524F
# From this container version on, the export section starts at 64 (bytes 24 to 63 reserved).
CUSTOM_OP_VERSION = 2

LIBRARY = "liborvo_simrt.so"
LIBRARY_NO_CORE_MASK = "liborvo_simrt_no_core_mask.so"
LIBRARY_NO_INPUT_SHAPES = "liborvo_simrt_no_input_shapes.so"
LIBRARY_NO_OUTPUTS_RELEASE = "liborvo_simrt_no_outputs_release.so"

TYPE_CODES = {"float32": 0, "float16": 1, "int8": 2, "uint8": 3, "int16": 4, "uint16": 5,
              "int32": 6, "uint32": 7, "int64": 8, "bool": 9}
LAYOUT_CODES = {"nchw": 0, "nhwc": 1, "nc1hwc2": 2, "undefined": 3}

HANDLE_BASE = 0x7E5100000000


def _code(value, table):
    return table[value] if isinstance(value, str) else int(value)


def tensor(name, dims, dtype="float32", layout="nhwc", size=None, dynamic_shapes=None):
    """One model input. `dtype` and `layout` are names or codes; `size` overrides the reported
    byte size; `dynamic_shapes` lists the shapes that set_input_shapes accepts."""
    spec = {"name": name, "dims": list(dims), "layout": _code(layout, LAYOUT_CODES),
            "type": _code(dtype, TYPE_CODES)}
    if size is not None:
        spec["size"] = size
    if dynamic_shapes is not None:
        spec["dynamic_shapes"] = [list(s) for s in dynamic_shapes]
    return spec


def output(dims, op="copy", input=0, inputs=None, scale=None, bias=None, value=None, name=None,
           layout=None, dtype=None, dims_from_input=None, null_buffer=False, reported_size=None):
    """One model output computed by `op`: "copy", "affine", "sum" or "const"."""
    spec = {"dims": list(dims), "op": op, "input": input}
    optional = {"inputs": inputs, "scale": scale, "bias": bias, "value": value, "name": name,
                "dims_from_input": dims_from_input, "reported_size": reported_size}
    spec.update({k: v for k, v in optional.items() if v is not None})
    if layout is not None:
        spec["layout"] = _code(layout, LAYOUT_CODES)
    if dtype is not None:
        spec["type"] = _code(dtype, TYPE_CODES)
    if null_buffer:
        spec["null_buffer"] = True
    return spec


def model(inputs, outputs, **options):
    """A model description. Options are the top-level keys of the format (generation,
    api_version, drv_version, perf_detail, perf_detail_len, perf_detail_null, run_sleep_ms,
    run_duration, frame_id, no_work, npu_cores, fail)."""
    desc = {"format": FORMAT, "inputs": list(inputs), "outputs": list(outputs)}
    desc.update(options)
    return desc


def export_section(description):
    """The export-section bytes of a description (a dict, or JSON text used as is)."""
    if isinstance(description, (bytes, bytearray)):
        return bytes(description)
    if isinstance(description, str):
        return description.encode("utf-8")
    return json.dumps(description).encode("utf-8")


def container(export_data, config_data=b"{}", version=1, custom_op_config=b"",
              custom_op_data=b""):
    """A model container image: magic, version and size-prefixed sections (little-endian u64).
    From version 2 on, bytes 24 to 63 are reserved zeros, the export data starts at 64, and the
    two custom-operator sections follow the configuration section."""
    if isinstance(config_data, dict):
        config_data = json.dumps(config_data).encode("utf-8")
    head = struct.pack("<QQQ", CONTAINER_MAGIC, version, len(export_data))
    if version >= CUSTOM_OP_VERSION:
        head += bytes(64 - len(head))
    image = head + export_data + struct.pack("<Q", len(config_data)) + config_data
    if version >= CUSTOM_OP_VERSION:
        for section in (custom_op_config, custom_op_data):
            image += struct.pack("<Q", len(section)) + section
    return image


def model_image(description, config=b"{}", version=1):
    """The container image carrying `description` in its export section."""
    return container(export_section(description), config, version)


def write_model_file(path, description, config=b"{}", version=1):
    path = pathlib.Path(path)
    path.write_bytes(model_image(description, config, version))
    return path


# ---------------------------------------------------------------- call log

def read_log(path, fn=None):
    """The calls recorded in the log file (a list of dicts, oldest first), optionally only those
    of function `fn`. A missing file reads as no calls."""
    path = pathlib.Path(path)
    if not path.exists():
        return []
    calls = [json.loads(line) for line in path.read_text().splitlines() if line.strip()]
    return [c for c in calls if fn is None or c["fn"] == fn]


def input_bytes(call, position):
    """The exact bytes that input record `position` of a logged orvo_inputs_set call carried."""
    entry = call["inputs"][position]
    if "hex" not in entry:
        raise ValueError("the log kept only the digest of this input")
    return bytes.fromhex(entry["hex"])


def fnv1a64(data):
    """The digest the log keeps for every input (16 lower-case hex digits)."""
    h = 0xCBF29CE484222325
    for b in bytes(data):
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


# ---------------------------------------------------------------- raw C interface

class ORVOInitExtend(ctypes.Structure):
    _fields_ = [("device_id", ctypes.c_char_p)]


class ORVORtInitExtend(ctypes.Structure):
    _fields_ = [("orvo_context", ctypes.c_ulonglong), ("real_model_offset", ctypes.c_int),
                ("real_model_size", ctypes.c_uint), ("reserved", ctypes.c_uint8 * 128)]


class ORVOInput(ctypes.Structure):
    _fields_ = [("index", ctypes.c_uint), ("buf", ctypes.c_void_p), ("size", ctypes.c_uint),
                ("pass_through", ctypes.c_uint8), ("type", ctypes.c_int), ("fmt", ctypes.c_int)]


class ORVORunExtend(ctypes.Structure):
    _fields_ = [("frame_id", ctypes.c_ulonglong)]


class ORVORtRunExtend(ctypes.Structure):
    _fields_ = [("frame_id", ctypes.c_ulonglong), ("non_block", ctypes.c_int),
                ("timeout_ms", ctypes.c_int), ("fence_fd", ctypes.c_int)]


class ORVOOutputExtend(ctypes.Structure):
    _fields_ = [("frame_id", ctypes.c_ulonglong)]


class ORVOOutput(ctypes.Structure):
    _fields_ = [("want_float", ctypes.c_uint8), ("is_prealloc", ctypes.c_uint8),
                ("index", ctypes.c_uint), ("buf", ctypes.c_void_p), ("size", ctypes.c_uint)]


class ORVOInputOutputNum(ctypes.Structure):
    _fields_ = [("n_input", ctypes.c_uint), ("n_output", ctypes.c_uint)]


class ORVOPerfDetail(ctypes.Structure):
    _fields_ = [("perf_data", ctypes.c_char_p), ("data_len", ctypes.c_ulonglong)]


class ORVOPerfRun(ctypes.Structure):
    _fields_ = [("run_duration", ctypes.c_longlong)]


_ATTR_FIELDS = [("index", ctypes.c_uint32), ("n_dims", ctypes.c_uint32),
                ("dims", ctypes.c_uint32 * 16), ("name", ctypes.c_char * 256),
                ("n_elems", ctypes.c_uint32), ("size", ctypes.c_uint32), ("fmt", ctypes.c_int),
                ("type", ctypes.c_int), ("qnt_type", ctypes.c_int), ("fl", ctypes.c_int8),
                ("zp", ctypes.c_uint32), ("scale", ctypes.c_float)]


class ORVOTensorAttr(ctypes.Structure):
    _fields_ = _ATTR_FIELDS


class ORVORtTensorAttr(ctypes.Structure):
    _fields_ = _ATTR_FIELDS + [("w_stride", ctypes.c_uint32),
                               ("stride_with_stride", ctypes.c_uint32),
                               ("pass_through", ctypes.c_uint8), ("h_stride", ctypes.c_uint32)]


class ORVOInputRange(ctypes.Structure):
    _fields_ = [("index", ctypes.c_uint32), ("shape_number", ctypes.c_uint32),
                ("fmt", ctypes.c_int), ("name", ctypes.c_char * 256),
                ("dyn_range", (ctypes.c_uint32 * 512) * 16), ("n_dims", ctypes.c_uint32)]


class ORVOSDKVersion(ctypes.Structure):
    _fields_ = [("api_version", ctypes.c_char * 256), ("drv_version", ctypes.c_char * 256)]


def load_library(path, generation="new"):
    """Loads a build of the simulated library with every exported function declared (newer or
    older record forms of orvo_init and orvo_run by `generation`). Functions a variant lacks are
    skipped."""
    lib = ctypes.CDLL(str(path))
    H = ctypes.c_ulonglong
    P = ctypes.POINTER
    newer = generation == "new"
    table = {
        "orvo_init": [P(H), ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
        + ([P(ORVORtInitExtend)] if newer else []),
        "orvo_init2": [P(ctypes.c_ulonglong), ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint,
                       P(ORVOInitExtend)],
        "orvo_destroy": [H],
        "orvo_query": [H, ctypes.c_int, ctypes.c_void_p, ctypes.c_uint],
        "orvo_inputs_set": [H, ctypes.c_uint, P(ORVOInput)],
        "orvo_set_input_shapes": [ctypes.c_ulonglong, ctypes.c_uint, P(ORVORtTensorAttr)],
        "orvo_run": [H, P(ORVORtRunExtend if newer else ORVORunExtend)],
        "orvo_outputs_get": [H, ctypes.c_uint, P(ORVOOutput), P(ORVOOutputExtend)],
        "orvo_outputs_release": [H, ctypes.c_uint, P(ORVOOutput)],
        "orvo_set_core_mask": [ctypes.c_ulonglong, ctypes.c_uint],
    }
    for name, argtypes in table.items():
        if not hasattr(lib, name):
            continue
        fn = getattr(lib, name)
        fn.argtypes = argtypes
        fn.restype = ctypes.c_int
    return lib


def query(lib, ctx, cmd, record):
    """orvo_query with a record passed the way the package passes it: address and size."""
    return lib.orvo_query(ctx, cmd, ctypes.cast(ctypes.pointer(record), ctypes.c_void_p),
                          ctypes.sizeof(record))
