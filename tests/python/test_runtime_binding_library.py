"""ORVORuntime loading and binding of a real runtime library: the simulated one."""
import ctypes

import pytest

import simrt_model as sm
from conftest import SIMRT_DIR
from orvolite.api import orvo_runtime as rt
from simboard import simboard

ORVORuntime = rt.ORVORuntime
P = ctypes.POINTER
H = ctypes.c_ulonglong
ALWAYS = {
    "orvo_destroy": [H],
    "orvo_query": [H, ctypes.c_int, ctypes.c_void_p, ctypes.c_uint],
    "orvo_inputs_set": [H, ctypes.c_uint, P(rt.ORVOInput)],
    "orvo_outputs_get": [H, ctypes.c_uint, P(rt.ORVOOutput), P(rt.ORVOOutputExtend)],
    "orvo_outputs_release": [H, ctypes.c_uint, P(rt.ORVOOutput)],
}
NEWER = {
    "orvo_init": [P(H), ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, P(rt.ORVORtInitExtend)],
    "orvo_run": [H, P(rt.ORVORtRunExtend)],
}
OLDER = {
    "orvo_init": [P(H), ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint],
    "orvo_run": [H, P(rt.ORVORunExtend)],
}
CORE_MASK = {"orvo_set_core_mask": [ctypes.c_ulonglong, ctypes.c_uint]}
INIT2 = {"orvo_init2": [P(ctypes.c_ulonglong), ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint,
                        P(rt.ORVOInitExtend)]}
INPUT_SHAPES = {
    "orvo_set_input_shapes": [ctypes.c_ulonglong, ctypes.c_uint, P(rt.ORVORtTensorAttr)]}


def simrt(variant=""):
    path = SIMRT_DIR / f"liborvo_simrt{variant}.so"
    assert path.exists(), f"build the simulated runtime library first: {path}"
    return path


def loaded(monkeypatch, tmp_path, soc, variant="", catalogue=None, **attrs):
    """A runtime object on a simulated `soc` board, resolved and loaded as the constructor does."""
    board = simboard(monkeypatch, tmp_path, soc, simrt(variant), catalogue=catalogue)
    obj = object.__new__(ORVORuntime)
    obj.target = None
    obj.target_soc = obj._get_target_soc(None)
    obj.is_npu_self = ORVORuntime._is_npu_self()[0]
    obj.npu_model = obj._get_npu_model()
    obj.lib = None
    for name, value in attrs.items():
        setattr(obj, name, value)
    obj._load_library()
    return obj, board


def declared(lib):
    """The functions declared on `lib`, with their argument types."""
    return {name: list(fn.argtypes) for name, fn in vars(lib).items()
            if name.startswith("orvo_") and fn.argtypes is not None}


@pytest.mark.parametrize("soc, catalogue, expected", [
    ("TQ2300", None, {**NEWER, **ALWAYS, **CORE_MASK}),
    ("TQ2400", None, {**NEWER, **ALWAYS, **CORE_MASK}),
    ("TQ2201", None, {**NEWER, **ALWAYS}),
    ("TQ2100", None, {**NEWER, **ALWAYS}),
    ("TQ2201", {"TQ2201": ("HERON", True, False)}, {**OLDER, **ALWAYS}),
    ("TQ2400", {"TQ2400": ("BISON", True, False)}, {**OLDER, **ALWAYS, **CORE_MASK}),
])
def test_declarations_follow_npu_generation_and_soc(monkeypatch, tmp_path, soc, catalogue,
                                                    expected):
    obj, board = loaded(monkeypatch, tmp_path, soc, catalogue=catalogue)
    assert obj.lib._name == str(board.library)
    assert declared(obj.lib) == expected
    for name in expected:
        assert getattr(obj.lib, name).restype is ctypes.c_int, name


@pytest.mark.parametrize("is_npu_self, target_soc, npu_model, init2", [
    (False, "TQ2201", "HERON", True),
    (False, "SIMULATOR", "HERON", False),
    (False, "TQ2201", "ZENA-B", False),
    (True, "TQ2201", "HERON", False),
])
def test_init2_only_for_an_attached_older_npu(monkeypatch, tmp_path, is_npu_self, target_soc,
                                              npu_model, init2):
    obj, _ = loaded(monkeypatch, tmp_path, "TQ2201", is_npu_self=is_npu_self,
                    target_soc=target_soc, npu_model=npu_model)
    got = declared(obj.lib)
    assert ("orvo_init2" in got) is init2
    if init2:
        assert got["orvo_init2"] == INIT2["orvo_init2"]
        assert obj.lib.orvo_init2.restype is ctypes.c_int


def test_a_32bit_interpreter_narrows_only_the_plain_handles(monkeypatch, tmp_path):
    # A 64-bit interpreter cannot tell c_ulong from c_ulonglong: give c_ulong a 4-byte stand-in.
    monkeypatch.setattr(rt, "c_ulong", ctypes.c_uint32)
    monkeypatch.setattr(ORVORuntime, "architecture", "32bit")
    obj, _ = loaded(monkeypatch, tmp_path, "TQ2300", is_npu_self=True)
    got = declared(obj.lib)
    assert got["orvo_init"][0] is P(ctypes.c_uint32)
    for name in ("orvo_run", "orvo_destroy", "orvo_query", "orvo_inputs_set", "orvo_outputs_get",
                 "orvo_outputs_release"):
        assert got[name][0] is ctypes.c_uint32, name
    assert got["orvo_set_core_mask"][0] is ctypes.c_ulonglong

    obj.support_dynamic = True
    obj.extend_rt_lib()
    assert declared(obj.lib)["orvo_set_input_shapes"][0] is ctypes.c_ulonglong


class RecordingLibrary:
    """Stands in for CDLL: each function records the type declarations made on it, in order."""

    def __init__(self, path):
        self.path = path
        self.declarations = []

    def __getattr__(self, name):
        function = RecordingFunction(name, self.declarations)
        setattr(self, name, function)
        return function


class RecordingFunction:
    def __init__(self, name, declarations):
        object.__setattr__(self, "_trace", (name, declarations))

    def __setattr__(self, attribute, value):
        name, declarations = self._trace
        declarations.append((name, attribute, value))
        object.__setattr__(self, attribute, value)


ARGTYPES_ORDER = ["orvo_init", "orvo_run", "orvo_destroy", "orvo_query", "orvo_inputs_set",
                  "orvo_outputs_get", "orvo_outputs_release"]
RESTYPE_ORDER = ["orvo_init", "orvo_destroy", "orvo_query", "orvo_inputs_set", "orvo_run",
                 "orvo_outputs_get", "orvo_outputs_release"]


@pytest.mark.parametrize("target_soc, npu_model, is_npu_self, extra", [
    ("TQ2201", "ZENA-B", True, []),
    ("TQ2400", "ZENA-D", True, ["orvo_set_core_mask"]),
    ("TQ2201", "HERON", False, ["orvo_init2"]),
])
def test_declarations_are_made_in_binding_order(monkeypatch, tmp_path, target_soc, npu_model,
                                                is_npu_self, extra):
    board = simboard(monkeypatch, tmp_path, target_soc, simrt())
    monkeypatch.setattr(rt, "CDLL", RecordingLibrary)
    obj = object.__new__(ORVORuntime)
    obj.target, obj.target_soc, obj.npu_model = None, target_soc, npu_model
    obj.is_npu_self, obj.lib = is_npu_self, None
    assert obj._load_library() is None
    assert obj.lib.path == str(board.library)
    expected = ([(name, "argtypes") for name in ARGTYPES_ORDER]
                + [(name, "restype") for name in RESTYPE_ORDER]
                + [(name, attribute) for name in extra for attribute in ("argtypes", "restype")])
    assert [(name, attribute) for name, attribute, _ in obj.lib.declarations] == expected
    assert all(value is ctypes.c_int for _, attribute, value in obj.lib.declarations
               if attribute == "restype")


def test_missing_function_fails_with_earlier_declarations_kept(monkeypatch, tmp_path):
    with pytest.raises(AttributeError, match="orvo_set_core_mask"):
        loaded(monkeypatch, tmp_path, "TQ2300", variant="_no_core_mask")
    # The same library serves a SoC that needs no core mask.
    obj, _ = loaded(monkeypatch, tmp_path / "again", "TQ2201", variant="_no_core_mask")
    assert declared(obj.lib) == {**NEWER, **ALWAYS}


def test_a_failed_binding_keeps_the_loaded_library(monkeypatch, tmp_path):
    board = simboard(monkeypatch, tmp_path, "TQ2300", simrt("_no_core_mask"))
    obj = object.__new__(ORVORuntime)
    obj.target, obj.target_soc, obj.is_npu_self, obj.npu_model = None, "TQ2300", True, "ZENA-A"
    obj.lib = None
    with pytest.raises(AttributeError):
        obj._load_library()
    assert obj.lib._name == str(board.library)
    assert declared(obj.lib) == {**NEWER, **ALWAYS}


def test_extend_binds_input_shapes_only_with_dynamic_support(monkeypatch, tmp_path):
    obj, _ = loaded(monkeypatch, tmp_path, "TQ2300", support_dynamic=False)
    assert obj.extend_rt_lib() is None
    assert "orvo_set_input_shapes" not in declared(obj.lib)
    obj.support_dynamic = True
    assert obj.extend_rt_lib() is None
    assert declared(obj.lib)["orvo_set_input_shapes"] == INPUT_SHAPES["orvo_set_input_shapes"]
    assert obj.lib.orvo_set_input_shapes.restype is ctypes.c_int


def test_extend_on_a_library_without_input_shapes(monkeypatch, tmp_path):
    obj, _ = loaded(monkeypatch, tmp_path, "TQ2300", variant="_no_input_shapes",
                    support_dynamic=True)
    with pytest.raises(AttributeError, match="orvo_set_input_shapes"):
        obj.extend_rt_lib()


def test_declared_handle_refuses_a_missing_context(monkeypatch, tmp_path):
    obj, _ = loaded(monkeypatch, tmp_path, "TQ2300", context=None)
    with pytest.raises(ctypes.ArgumentError):
        obj.get_sdk_version()


def test_the_loader_unloads_the_simulated_library(monkeypatch, tmp_path):
    obj, _ = loaded(monkeypatch, tmp_path, "TQ2300")
    dl = obj._load_libdl()
    dl.dlclose.argtypes = [ctypes.c_void_p]
    assert dl.dlclose(obj.lib._handle) == 0


@pytest.mark.parametrize("api, fail, enabled", [
    ("1.4.9", {}, False),
    ("1.5.0", {}, True),
    ("2.1.0", {}, True),
    ("1.5.0", {"orvo_query:5": -7},
     "Query ORVO SDK version Failed. Error code: ORVO_ERR_CTX_INVALID"),
])
def test_versions_of_a_constructed_runtime_come_from_its_library(monkeypatch, tmp_path, api, fail,
                                                                 enabled):
    board = simboard(monkeypatch, tmp_path, "TQ2300", simrt())
    obj = ORVORuntime(str(board.root), None, None)
    desc = sm.model([sm.tensor("x", [1, 4])], [sm.output([1, 4])], api_version=api,
                    drv_version="0.9.6", fail=fail)
    obj.build_graph(sm.model_image(desc))
    try:
        if isinstance(enabled, str):
            with pytest.raises(Exception) as err:
                obj.check_rt_version()
            assert str(err.value) == enabled and obj.support_dynamic is False
            return
        banner, got_api, drv = obj.get_sdk_version()
        assert (got_api, drv) == (api, "0.9.6") and f"  API: {api}\n" in banner
        obj.check_rt_version()
        assert obj.support_dynamic is enabled
        obj.extend_rt_lib()
        assert ("orvo_set_input_shapes" in declared(obj.lib)) is enabled
    finally:
        obj.release()


def test_a_released_runtime_refuses_the_version_operations(monkeypatch, tmp_path):
    board = simboard(monkeypatch, tmp_path, "TQ2300", simrt())
    obj = ORVORuntime(str(board.root), None, None)
    obj.build_graph(sm.model_image(sm.model([sm.tensor("x", [1, 4])], [sm.output([1, 4])])))
    obj.support_dynamic = True
    obj.release()
    for operation in (obj.get_sdk_version, obj.check_rt_version, obj.extend_rt_lib):
        with pytest.raises(Exception, match="^The runtime has been released\\.$"):
            operation()
