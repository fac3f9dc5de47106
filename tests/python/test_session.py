"""ORVORuntime sessions end to end on a simulated board: construction, context, queries, run,
outputs, performance, core masks, the dynamic-shape probe and release."""
import ctypes
import pathlib
import shutil

import numpy as np
import pytest

import simrt_model as sm
from conftest import SIMRT_DIR
from orvolite.api import orvo_runtime as rt
from orvolite.api.orvo_model import ORVOModel
from simboard import simboard

ORVORuntime = rt.ORVORuntime
RELEASED = "^The runtime has been released\\.$"
ATTRIBUTES = ["root_dir", "perf_debug", "eval_memory", "async_mode", "orvo2precompile",
              "core_mask", "target", "target_soc", "is_npu_self", "is_npu_assemble", "npu_model",
              "device_id", "lib", "context", "graph_is_built", "adb_path", "relayd_path",
              "support_dynamic", "is_dynamic_shape"]


class Session:
    """Boards, runtime objects and the simulated library's call log of one test."""

    def __init__(self, monkeypatch, tmp_path):
        self.monkeypatch = monkeypatch
        self.tmp_path = tmp_path
        self.log = tmp_path / "simrt.log"
        monkeypatch.setenv("ORVO_SIMRT_LOG", str(self.log))
        self.objects = []
        self.boards = []
        self.board = None

    def board_for(self, soc="TQ2300", library=sm.LIBRARY, npu_model=None):
        """A board carrying `soc`, with a private copy of the library so that its unloading shows
        in the process's memory map whatever other tests keep loaded."""
        place = self.tmp_path / f"board{len(self.boards)}"
        lib = place / "lib" / "liborvo_rt.so"
        lib.parent.mkdir(parents=True)
        source = SIMRT_DIR / library
        assert source.exists(), f"build the simulated runtime library first: {source}"
        shutil.copy(source, lib)
        catalogue = None
        if npu_model is not None:
            catalogue = {soc: (npu_model, True, False)}
        self.board = simboard(self.monkeypatch, place, soc, lib, catalogue=catalogue)
        self.boards.append(self.board)
        return self.board

    def runtime(self, soc="TQ2300", npu_model=None, **options):
        board = self.board_for(soc, npu_model=npu_model)
        obj = ORVORuntime(str(board.root), None, None, **options)
        self.objects.append(obj)
        return obj

    def built(self, desc, soc="TQ2300", npu_model=None, **options):
        obj = self.runtime(soc, npu_model, **options)
        assert obj.build_graph(sm.model_image(desc)) == 0
        return obj

    def calls(self, fn=None):
        return sm.read_log(self.log, fn)

    def close(self):
        for obj in self.objects:
            obj.release()


@pytest.fixture
def session(monkeypatch, tmp_path):
    s = Session(monkeypatch, tmp_path)
    yield s
    s.close()


@pytest.fixture
def logged(monkeypatch):
    """Warnings and info lines of the logger, as (level, text)."""
    lines = []
    for level in ("i", "w"):
        monkeypatch.setattr(rt.orvoLog, level,
                            staticmethod(lambda msg, level=level: lines.append((level, msg))))
    return lines


def mapped(path):
    return str(path) in pathlib.Path("/proc/self/maps").read_text()


def affine_model(**options):
    return sm.model([sm.tensor("x", [1, 4])],
                    [sm.output([1, 4], op="affine", scale=2.0, bias=1.0)], **options)


def feed(obj, *arrays):
    assert obj.set_inputs(list(arrays), ["float32"] * len(arrays), ["nhwc"] * len(arrays)) == 0


# ---------------------------------------------------------------- construction

def test_construction_runs_its_steps_in_order_and_records_the_board(session, monkeypatch):
    board = session.board_for("TQ2300")
    steps = []
    depth = [0]  # steps call probes of their own: only the constructor's calls count
    for name in ("_get_target_soc", "_get_npu_model", "_load_library", "_connect"):
        original = getattr(ORVORuntime, name)

        def step(self, *args, _name=name, _original=original):
            steps.append((_name, list(vars(self))))
            depth[0] += 1
            try:
                return _original(self, *args)
            finally:
                depth[0] -= 1
        monkeypatch.setattr(ORVORuntime, name, step)
    for name in ("_check_container", "_is_npu_self", "_is_npu_assembled", "_get_adb_path",
                 "_get_relayd_path"):
        original = getattr(ORVORuntime, name)

        def static_step(_name=name, _original=original):
            if depth[0] == 0:
                steps.append((_name, None))
            return _original()
        monkeypatch.setattr(ORVORuntime, name, staticmethod(static_step))

    obj = ORVORuntime(str(board.root), None, None, perf_debug=1, eval_memory="",
                      orvo2precompile=[], core_mask=3)
    session.objects.append(obj)

    assert steps == [
        ("_check_container", None),
        ("_get_target_soc", ATTRIBUTES[:7]),
        ("_is_npu_self", None),
        ("_is_npu_assembled", None),
        ("_get_npu_model", ATTRIBUTES[:10]),
        ("_load_library", ATTRIBUTES[:15]),
        ("_get_adb_path", None),
        ("_get_relayd_path", None),
        ("_connect", ATTRIBUTES[:17]),
    ]
    assert list(vars(obj)) == ATTRIBUTES
    assert (obj.perf_debug, obj.eval_memory, obj.async_mode, obj.orvo2precompile,
            obj.core_mask) == (1, "", False, [], 3)
    assert (obj.target, obj.target_soc, obj.is_npu_self, obj.npu_model) == (
        None, "TQ2300", True, "ZENA-A")
    assert obj.lib._name == str(board.library) and mapped(board.library)
    assert (obj.context, obj.graph_is_built, obj.support_dynamic, obj.is_dynamic_shape) == (
        None, False, False, False)
    assert session.calls() == []  # the core mask option is only stored


def test_construction_lets_the_first_failing_step_escape(session, monkeypatch):
    board = session.board_for("TQ2300")
    connected = []
    monkeypatch.setattr(ORVORuntime, "_is_npu_assembled", staticmethod(lambda: (True, "x", 1)))
    monkeypatch.setattr(ORVORuntime, "_connect", lambda self: connected.append(self))
    with pytest.raises(ValueError, match="too many values to unpack"):
        ORVORuntime(str(board.root), None, None)
    assert connected == []


# ---------------------------------------------------------------- context creation

@pytest.mark.parametrize("options, in_npu, flags", [
    ({}, False, 0x1),
    ({"perf_debug": True}, False, 0x9),
    ({}, True, 0x11),
    ({"perf_debug": 1, "eval_memory": "yes"}, False, 0x80000009),
    ({"perf_debug": 1, "eval_memory": 1, "async_mode": 1, "orvo2precompile": 1}, True,
     0xC000001D),
])
def test_build_graph_from_a_model_file_composes_the_flags(session, tmp_path, options, in_npu,
                                                          flags):
    path = sm.write_model_file(tmp_path / "m.orvo", affine_model())
    model = ORVOModel()
    assert model.load(str(path), load_model_in_npu=in_npu) == 0
    obj = session.runtime(**options)

    assert obj.build_graph(model.orvo_data, load_model_in_npu=in_npu) == 0

    (init,) = session.calls("orvo_init")
    assert (init["flags"], init["size"], init["ret"]) == (flags, len(model.orvo_data), 0)
    assert init.get("model_path") == (str(path) if in_npu else None)
    assert init["extend"] is not None  # the newer record form for a ZENA NPU
    assert obj.context == init["ctx"] and obj.context > 2**32
    assert obj.graph_is_built is True


def test_an_older_npu_uses_the_four_argument_init_and_the_short_run_record(session):
    obj = session.built(affine_model(generation="old"), npu_model="HERON")
    feed(obj, np.zeros((1, 4), np.float32))
    assert obj.run(get_frame_id=True) == (0, 1)
    (init,) = session.calls("orvo_init")
    (run,) = session.calls("orvo_run")
    assert init["extend"] is None and run["extend"] is None


@pytest.mark.parametrize("soc, assembled, device_id, sent", [
    ("TQ1250", False, "abc", None),
    ("TQ1250", True, "abc", "abc"),
    ("TQ2201", False, "dév-1", "dév-1"),
    ("TQ2201", True, None, None),
])
def test_an_attached_older_npu_passes_its_device_id_to_init2(session, soc, assembled, device_id,
                                                             sent):
    obj = session.runtime(npu_model="HERON")
    obj.is_npu_self, obj.target_soc, obj.is_npu_assemble, obj.device_id = (
        False, soc, assembled, device_id)
    P = ctypes.POINTER  # the declaration an attached board's binding makes
    obj.lib.orvo_init2.argtypes = [P(ctypes.c_ulonglong), ctypes.c_void_p, ctypes.c_uint,
                                   ctypes.c_uint, P(rt.ORVOInitExtend)]
    obj.lib.orvo_init2.restype = ctypes.c_int

    assert obj.build_graph(sm.model_image(affine_model(generation="old"))) == 0
    assert session.calls("orvo_init") == []
    (init,) = session.calls("orvo_init2")
    assert (init["device_id"], init["flags"], obj.context) == (sent, 1, init["ctx"])


def test_a_second_build_graph_ends_the_earlier_context_once_the_new_one_exists(session):
    obj = session.built(affine_model())
    first = obj.context
    failing = affine_model(fail={"orvo_init": -6})
    with pytest.raises(Exception, match="error code: ORVO_ERR_MODEL_INVALID$"):
        obj.build_graph(sm.model_image(failing))
    assert obj.context == first and session.calls("orvo_destroy") == []

    assert obj.build_graph(sm.model_image(affine_model())) == 0
    second = obj.context
    assert second != first
    assert [(c["fn"], c["ctx"]) for c in session.calls()[-2:]] == [
        ("orvo_init", second), ("orvo_destroy", first)]
    obj.release()
    assert [c["ctx"] for c in session.calls("orvo_destroy")] == [first, second]


# ---------------------------------------------------------------- queries

@pytest.mark.parametrize("npu_model, generation, record, shape", [
    (None, "new", "ORVORtTensorAttr", [1, 2, 3, 5]),
    ("HERON", "old", "ORVOTensorAttr", [5, 3, 2, 1]),
    ("BISON", "old", "ORVOTensorAttr", [5, 3, 2, 1]),
    ("HERON_BISON", "old", "ORVOTensorAttr", [1, 2, 3, 5]),
])
def test_tensor_queries_follow_the_npu_model(session, npu_model, generation, record, shape):
    desc = sm.model([sm.tensor("x", [1, 30]), sm.tensor("y", [1, 30])],
                    [sm.output([1, 2, 3, 5], name="out"), sm.output([], op="const")],
                    generation=generation)
    obj = session.built(desc, npu_model=npu_model)

    assert obj.get_in_out_num() == (2, 2)
    attr = obj.get_tensor_attr(1)
    assert type(attr) is getattr(rt, record)
    assert (attr.index, attr.name, attr.n_dims, list(attr.dims[:2])) == (1, b"y", 2, [1, 30])
    out = obj.get_tensor_attr(index=0, is_output=1)
    assert (out.name, out.n_elems, out.size) == (b"out", 30, 120)
    assert obj.get_output_shape(0) == shape
    assert obj.get_output_shape(1) == []
    assert [c["cmd"] for c in session.calls("orvo_query")] == [0, 1, 2, 2, 2]
    with pytest.raises(TypeError):
        obj.get_tensor_attr("0")
    assert len(session.calls("orvo_query")) == 5


class AttrLib:
    """Stands in for the runtime's orvo_query: reports one output attribute record."""

    def __init__(self, n_dims, dims):
        self.n_dims, self.dims = n_dims, dims

    def orvo_query(self, context, command, address, size):
        record = rt.ORVOTensorAttr.from_address(address.value)
        record.n_dims = self.n_dims
        record.dims[:len(self.dims)] = self.dims
        return 0


@pytest.mark.parametrize("npu_model, n_dims, dims, shape", [
    ("HERON", 0, [], []),
    ("HERON", 16, list(range(1, 17)), list(range(16, 0, -1))),
    ("ZENA-A", 16, list(range(1, 17)), list(range(1, 17))),
    ("HERON", 17, list(range(1, 17)), IndexError),
    ("ZENA-A", 2**32 - 1, [], IndexError),
])
def test_output_shape_reads_no_dimension_past_the_record(npu_model, n_dims, dims, shape):
    obj = object.__new__(ORVORuntime)
    obj.lib, obj.context, obj.npu_model = AttrLib(n_dims, dims), 5, npu_model
    if shape is IndexError:
        with pytest.raises(IndexError):
            obj.get_output_shape(0)
    else:
        assert obj.get_output_shape(0) == shape


@pytest.mark.parametrize("dtype, code", [
    (np.dtype("float32"), "f"), (np.dtype("bool"), "?"), (np.dtype("int32"), -1),
    (np.dtype("float64"), -1),
])
def test_type_format_codes(dtype, code):
    assert ORVORuntime._get_type_format(dtype) == code
    assert ORVORuntime._get_type_format(dtype=dtype) == code


def test_type_format_reads_the_dtype_name():
    class Named:
        def __init__(self, name):
            self.name = name

        def __eq__(self, other):
            return False
    assert [ORVORuntime._get_type_format(Named(n)) for n in ("int", "float", "x")] == ["i", "f", -1]


# ---------------------------------------------------------------- run and outputs

def test_run_and_collect_outputs_copied_out_of_the_runtime(session):
    desc = sm.model(
        [sm.tensor("x", [1, 2, 3])],
        [sm.output([1, 2, 3], op="affine", scale=2.0, bias=1.0),
         sm.output([], op="const", value=7.5),
         sm.output([3, 2], op="copy", reported_size=64)])  # extra bytes are ignored
    obj = session.built(desc)
    x = np.arange(6, dtype=np.float32).reshape(1, 2, 3)
    feed(obj, x)

    assert obj.run() == 0
    outputs = obj.get_outputs()
    assert len(outputs) == 3
    for array in outputs:
        assert array.dtype == np.float32 and array.flags.owndata
    np.testing.assert_array_equal(outputs[0], x * 2 + 1)
    assert outputs[1].shape == () and outputs[1] == 7.5
    np.testing.assert_array_equal(outputs[2], x.reshape(3, 2))

    (get,) = session.calls("orvo_outputs_get")
    (release,) = session.calls("orvo_outputs_release")
    assert release["bufs"] == [o["buf"] for o in get["outputs"]]

    outputs[0][...] = -1  # the caller's copy: a later collection is unaffected
    np.testing.assert_array_equal(obj.get_outputs()[0], x * 2 + 1)


def test_frame_ids_of_runs_and_outputs(session):
    obj = session.built(affine_model())
    feed(obj, np.ones((1, 4), np.float32))
    assert obj.run(get_frame_id=True) == (0, 1)
    assert obj.run("yes") == (0, 2)
    *arrays, frame = obj.get_outputs(get_frame_id=True)
    assert frame == 2 and len(arrays) == 1

    quiet = session.built(affine_model(frame_id=False))
    feed(quiet, np.ones((1, 4), np.float32))
    assert quiet.run(True) == (0, 0)
    assert quiet.get_outputs(True)[-1] == 0


def test_run_hands_back_a_failed_result_without_raising(session):
    obj = session.built(affine_model(fail={"orvo_run": [-3, -99]}))
    assert obj.run() == -3
    assert obj.run(True) == (-99, 0)


@pytest.mark.parametrize("output, message", [
    (sm.output([1, 4], null_buffer=True), "NULL pointer access"),
    (sm.output([1, 4], reported_size=15), "buffer is smaller than requested size"),
])
def test_outputs_go_back_to_the_runtime_when_a_copy_fails(session, output, message):
    desc = sm.model([sm.tensor("x", [1, 4])], [sm.output([1, 4]), output])
    obj = session.built(desc)
    feed(obj, np.ones((1, 4), np.float32))
    obj.run()
    with pytest.raises(ValueError, match=f"^{message}$"):
        obj.get_outputs()
    (get,) = session.calls("orvo_outputs_get")
    (release,) = session.calls("orvo_outputs_release")
    assert release["ret"] == 0
    assert release["bufs"] == [o["buf"] for o in get["outputs"]]


def test_a_failed_output_release_only_warns(session, logged):
    obj = session.built(affine_model(fail={"orvo_outputs_release": [-5, -42]}))
    feed(obj, np.ones((1, 4), np.float32))
    obj.run()
    np.testing.assert_array_equal(obj.get_outputs()[0], np.full((1, 4), 3, np.float32))
    assert len(obj.get_outputs()) == 1
    assert logged == [("w", "Release outputs failed, ret code: ORVO_ERR_PARAM_INVALID"),
                      ("w", "Release outputs failed, ret code: -42")]


def test_a_model_without_outputs_cannot_be_collected(session):
    obj = session.built(sm.model([sm.tensor("x", [1, 4])], []))
    with pytest.raises(IndexError):
        obj.get_outputs()
    assert session.calls("orvo_outputs_get") == []


# ---------------------------------------------------------------- performance

@pytest.mark.parametrize("options, text", [
    ({"perf_detail": "abc"}, "abc"),
    ({"perf_detail": "abc", "perf_detail_len": 2}, "ab"),
    ({"perf_detail": "abc", "perf_detail_len": 0}, ""),
    ({"perf_detail": "abc", "perf_detail_len": 4096}, "abc"),  # never read past the text
    ({"perf_detail": "abc", "perf_detail_len": 8, "perf_detail_null": True}, ""),
    ({"perf_detail": "délai"}, "délai"),
])
def test_detailed_performance_text(session, options, text):
    obj = session.built(affine_model(**options), perf_debug=True)
    assert obj.get_run_perf() == text
    assert session.calls("orvo_query")[-1]["cmd"] == rt.ORVO_QUERY_PERF_DETAIL


def test_performance_text_cut_inside_a_character_fails_to_decode(session):
    obj = session.built(affine_model(perf_detail="é", perf_detail_len=1), perf_debug=True)
    with pytest.raises(UnicodeDecodeError):
        obj.get_run_perf()


@pytest.mark.parametrize("duration", [1234, 0, -5])
def test_run_duration_as_decimal_text(session, duration):
    obj = session.built(affine_model(run_duration=duration))
    assert obj.get_run_perf() == str(duration)
    assert session.calls("orvo_query")[-1]["cmd"] == rt.ORVO_QUERY_PERF_RUN


def test_measured_run_duration(session):
    obj = session.built(affine_model(run_sleep_ms=20))
    assert obj.get_run_perf() == "0"
    feed(obj, np.ones((1, 4), np.float32))
    obj.run()
    (run,) = session.calls("orvo_run")
    assert obj.get_run_perf() == str(run["duration_us"])
    assert run["duration_us"] >= 20000


# ---------------------------------------------------------------- core masks

WARNING_A = ('The TQ2300 platform has only two NPU cores. "NPU_CORE_0_1_2" is not supported and '
             'will be automatically replaced with "NPU_CORE_0_1".')
WARNING_B = ('The TQ2300 platform has only two NPU cores. "NPU_CORE_2" is not supported and '
             'will be automatically replaced with "NPU_CORE_0".')


@pytest.mark.parametrize("soc, mask, sent, warning", [
    ("TQ2300", 7, 3, WARNING_A),
    ("TQ2300", 4, 1, WARNING_B),
    ("TQ2300", 0xFFFF, 3, None),
    ("TQ2300", 1, 1, None),
    ("TQ2300", 2, 2, None),
    ("TQ2300", 3, 3, None),
    ("TQ2400", 0xFFFF, 7, None),
    ("TQ2400", 4, 4, None),
    ("TQ2400", 7, 7, None),
])
def test_core_masks_per_soc(session, logged, soc, mask, sent, warning):
    obj = session.built(affine_model(), soc=soc)
    assert obj.set_core_mask(mask) == 0
    assert [c["core_mask"] for c in session.calls("orvo_set_core_mask")] == [sent]
    assert logged == ([("w", warning)] if warning else [])


@pytest.mark.parametrize("soc, mask, message", [
    ("TQ2201", 1, "The core_mask is only supported by ['TQ2400', 'TQ2300']. Please do not set "
                  "this parameter on other platforms."),
    ("TQ2201", 5, "The core_mask is only supported by ['TQ2400', 'TQ2300']."),
    ("TQ2400", 5, "The core mode 5 is not supported currently."),
])
def test_core_masks_refused_before_the_runtime(session, soc, mask, message):
    obj = session.built(affine_model(), soc=soc)
    with pytest.raises(ValueError) as err:
        obj.set_core_mask(core_mask=mask)
    assert str(err.value).startswith(message)
    assert session.calls("orvo_set_core_mask") == []


def test_automatic_core_mask_sends_nothing_anywhere(session):
    for soc in ("TQ2201", "TQ2300"):
        obj = session.runtime(soc)  # not even a context is needed
        assert obj.set_core_mask(0) == 0
    assert session.calls() == []


# ---------------------------------------------------------------- dynamic shapes

def dynamic_model(api_version="1.6.0", **options):
    return sm.model([sm.tensor("x", [1, 4], dynamic_shapes=[[1, 4], [2, 4]])],
                    [sm.output([1, 4])], api_version=api_version, **options)


def test_dynamic_shape_probe_needs_runtime_support(session, logged):
    obj = session.built(dynamic_model(api_version="1.4.0"))
    obj.check_rt_version()
    assert obj.check_dynamic_shape() == 0
    assert obj.is_dynamic_shape is False
    assert logged == [("i", "The runtime library does not support dynamic shape.")]
    assert [c["cmd"] for c in session.calls("orvo_query")] == [rt.ORVO_QUERY_SDK_VERSION]


def test_dynamic_shape_probe_marks_the_model_once(session, logged):
    obj = session.built(dynamic_model(fail={"orvo_query:13": [0, -30]}))
    obj.check_rt_version()
    assert obj.check_dynamic_shape() is None and obj.is_dynamic_shape is True
    assert obj.check_dynamic_shape() is None and obj.is_dynamic_shape is True
    probes = session.calls("orvo_query")[-2:]
    assert [c["cmd"] for c in probes] == [13, 13] and probes[0]["index"] == 0
    assert logged == [("w", "Query dynamic range failed. Ret code: -30. (If it is a static shape "
                            "ORVO model, please ignore the above warning message.)")]


def test_static_model_probe_only_warns(session, logged):
    obj = session.built(affine_model(api_version="1.5.0"))
    obj.check_rt_version()
    assert obj.check_dynamic_shape() is None and obj.is_dynamic_shape is False
    assert logged == [("w", "Query dynamic range failed. Ret code: ORVO_ERR_FAIL. (If it is a "
                            "static shape ORVO model, please ignore the above warning message.)")]


# ---------------------------------------------------------------- release

def test_release_destroys_the_context_and_unloads_the_library(session):
    obj = session.built(affine_model())
    context, library = obj.context, session.board.library
    lib = obj.lib
    assert obj.release() is None
    assert [c["ctx"] for c in session.calls("orvo_destroy")] == [context]
    assert (obj.context, obj.graph_is_built, obj.lib) == (None, False, lib)
    assert not mapped(library)


def test_release_right_after_construction_unloads_without_destroying(session):
    obj = session.runtime()
    assert obj.release() is None
    assert session.calls() == [] and not mapped(session.board.library)
    assert obj.graph_is_built is False


def test_a_released_runtime_refuses_every_operation(session, monkeypatch):
    obj = session.built(affine_model())
    obj.release()
    unloads = []
    monkeypatch.setattr(ORVORuntime, "_load_libdl", lambda self: unloads.append(self))
    before = len(session.calls())

    operations = [
        lambda: obj.build_graph(sm.model_image(affine_model())),
        lambda: obj.set_core_mask(0),
        lambda: obj.set_inputs([np.ones((1, 4), np.float32)], ["float32"], ["nhwc"]),
        lambda: obj.run(),
        lambda: obj.get_outputs(),
        lambda: obj.get_in_out_num(),
        lambda: obj.get_tensor_attr(0),
        lambda: obj.get_output_shape(0),
        lambda: obj.get_run_perf(),
        lambda: obj.check_dynamic_shape(),
    ]
    for operation in operations:
        with pytest.raises(Exception, match=RELEASED) as err:
            operation()
        assert type(err.value) is Exception

    assert obj.release() is None and obj._release_context() is None
    assert unloads == [] and len(session.calls()) == before


def test_release_removes_the_adb_forward_first(session, monkeypatch):
    obj = session.built(affine_model())
    order = []
    monkeypatch.setattr(ORVORuntime, "_remove_adb_forward", staticmethod(
        lambda adb_path, device_id: order.append(("forward", adb_path, device_id))))
    original = ORVORuntime._release_context
    monkeypatch.setattr(ORVORuntime, "_release_context",
                        lambda self: order.append(("context", self.context)) or original(self))
    obj.adb_path = "/opt/adb"
    context = obj.context
    obj.release()
    assert order == [("forward", "/opt/adb", None), ("context", context)]


def test_release_on_a_windows_host_frees_the_library_through_kernel32(session, monkeypatch):
    obj = session.runtime()
    freed = []

    class Kernel32:
        @staticmethod
        def FreeLibrary(handle):
            freed.append(handle)
            return 1

    monkeypatch.setattr(rt, "windll", type("WinDLL", (), {"kernel32": Kernel32}), raising=False)
    monkeypatch.setattr(ORVORuntime, "os_platform", "Windows_x64")
    monkeypatch.setattr(ORVORuntime, "_load_libdl",
                        lambda self: pytest.fail("no dynamic loader on Windows"))
    handle = obj.lib._handle
    obj.release()
    assert freed == [handle]
    # The library itself is still loaded: unload it for real.
    dl = ctypes.CDLL("libdl.so.2")
    dl.dlclose.argtypes = [ctypes.c_void_p]
    dl.dlclose(handle)


def test_a_failed_unload_can_be_retried(session, monkeypatch):
    obj = session.built(affine_model())

    def broken(self):
        raise OSError("no loader")
    original = ORVORuntime.__dict__["_load_libdl"]
    monkeypatch.setattr(ORVORuntime, "_load_libdl", broken)
    with pytest.raises(OSError):
        obj.release()
    assert obj.context is None and obj.graph_is_built is True
    monkeypatch.setattr(ORVORuntime, "_load_libdl", original)
    obj.release()
    assert len(session.calls("orvo_destroy")) == 1 and not mapped(session.board.library)
