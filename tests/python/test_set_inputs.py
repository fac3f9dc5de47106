"""ORVORuntime.set_inputs on the simulated board: the bytes, codes and shapes the runtime library
received (its call log), the layout rules, the argument checks and the perf-evaluation feed."""
import types

import numpy as np
import pytest

import simrt_model as sm
from conftest import SIMRT_DIR
from simboard import simboard

LIBRARY = SIMRT_DIR / sm.LIBRARY

pytestmark = pytest.mark.skipif(not LIBRARY.exists(), reason="simulated runtime not built")

NCHW, NHWC, UNDEFINED = 0, 1, 3


class Session:
    """A built graph on the simulated board, the call log and the warnings logged."""

    def __init__(self, monkeypatch, tmp_path, description, catalogue=None):
        board = simboard(monkeypatch, tmp_path, "TQ2300", LIBRARY, catalogue=catalogue)
        self.module = board.runtime
        self.log = tmp_path / "calls.log"
        monkeypatch.setenv("ORVO_SIMRT_LOG", str(self.log))
        self.warnings = []
        monkeypatch.setattr(self.module.orvoLog, "w", self.warnings.append)
        self.rt = self.module.ORVORuntime(str(board.root), None, None)
        self.rt.build_graph(sm.model_image(description))

    def calls(self, fn):
        return sm.read_log(self.log, fn)

    def submitted(self):
        """The input entries of the last orvo_inputs_set call."""
        return self.calls("orvo_inputs_set")[-1]["inputs"]

    def close(self):
        self.rt.release()


@pytest.fixture
def session(monkeypatch, tmp_path):
    opened = []

    def open_session(inputs, **options):
        s = Session(monkeypatch, tmp_path, sm.model(inputs, [sm.output([1], op="const")],
                                                    **options))
        opened.append(s)
        return s

    yield open_session
    for s in opened:
        s.close()


def sent(entry):
    """The bytes the runtime received for one input record."""
    return bytes.fromhex(entry["hex"])


def pattern(shape, dtype):
    """Distinct values, so a misplaced element or byte shows."""
    count = int(np.prod(shape))
    if dtype == "bool":
        return (np.arange(count) % 3 == 0).reshape(shape)
    values = (np.arange(count) * 37 + 11) % 251
    return values.astype(dtype).reshape(shape)


# ---------------------------------------------------------------- layout reconciliation

NCHW_SHAPE, NHWC_SHAPE = (1, 3, 5, 7), (1, 5, 7, 3)

# model layout, model dims, declared layout, array shape, dtype, axes the runtime reads the array
# through (None: unchanged), code sent, warnings logged
LAYOUT_ROWS = [
    pytest.param(UNDEFINED, NCHW_SHAPE, "nhwc", NHWC_SHAPE, "float32", (0, 3, 1, 2), UNDEFINED, 2,
                 id="undefined-nhwc-4d"),
    pytest.param(UNDEFINED, (2, 9, 4), "nhwc", (2, 9, 4), "bool", None, UNDEFINED, 0,
                 id="undefined-nhwc-3d"),
    pytest.param(UNDEFINED, NCHW_SHAPE, "nchw", NCHW_SHAPE, "int16", None, UNDEFINED, 0,
                 id="undefined-nchw"),
    pytest.param(NHWC, NHWC_SHAPE, "nchw", NCHW_SHAPE, "uint8", (0, 2, 3, 1), NHWC, 1,
                 id="nhwc-nchw-4d"),
    pytest.param(NHWC, (6, 5), "nchw", (6, 5), "float16", None, NCHW, 1, id="nhwc-nchw-2d"),
    pytest.param(NHWC, NHWC_SHAPE, "nhwc", NHWC_SHAPE, "int64", None, NHWC, 0, id="nhwc-nhwc"),
    pytest.param(NCHW, NCHW_SHAPE, "nchw", NCHW_SHAPE, "float32", None, NCHW, 1, id="nchw-nchw"),
    pytest.param(NCHW, NCHW_SHAPE, "nhwc", NCHW_SHAPE, "int8", None, NHWC, 1, id="nchw-nhwc"),
]


@pytest.mark.parametrize("model_layout, dims, declared, shape, dtype, axes, code, warnings",
                         LAYOUT_ROWS)
def test_layout_rules_decide_the_bytes_and_code_sent(session, model_layout, dims, declared, shape,
                                                      dtype, axes, code, warnings):
    s = session([sm.tensor("x", dims, dtype=dtype, layout=model_layout)])
    array = pattern(shape, dtype)
    expected = (np.transpose(array, axes) if axes else array).tobytes()

    assert s.rt.set_inputs([array], dtype, declared) == 0

    (entry,) = s.submitted()
    assert sent(entry) == expected
    assert (entry["index"], entry["size"], entry["type"], entry["fmt"], entry["pass_through"]) == (
        0, array.nbytes, sm.TYPE_CODES[dtype], code, 0)
    assert len(s.warnings) == warnings


def test_warnings_name_the_input_and_the_change(session):
    s = session([sm.tensor("a", NCHW_SHAPE, layout=UNDEFINED),
                 sm.tensor("b", NHWC_SHAPE, layout=NHWC),
                 sm.tensor("c", (15, 7), layout=NHWC),
                 sm.tensor("d", NCHW_SHAPE, layout=NCHW)])
    arrays = [pattern(NHWC_SHAPE, "float32"), pattern(NCHW_SHAPE, "float32"),
              pattern((15, 7), "float32"), pattern(NCHW_SHAPE, "float32")]
    s.rt.set_inputs(arrays, None, ["nhwc", "nchw", "nchw", "nchw"])
    assert s.warnings == [
        "The data format queried by input[0] is ORVO_TENSOR_UNDEFINED, but the input buffer "
        "filled in inference is in NHWC format.",
        "The input buffer will be transposed automatically.",
        "The input[1] need NHWC data format, but NCHW set, the data format and data buffer will "
        "be changed to NHWC.",
        "The input[2] need NHWC data format, but the shape is not 4D, no data transpose. Please "
        "try to feed input as 4D data.",
        "The data format of input[3](nchw) is not supported currently, this may cause wrong "
        "result.",
    ]


@pytest.mark.parametrize("make_view, declared, axes", [
    pytest.param(lambda a: a[:, :, ::2, :], "nhwc", None, id="sliced"),
    pytest.param(lambda a: a[:, :, ::-1, :], "nhwc", None, id="reversed"),
    pytest.param(lambda a: a.transpose(0, 2, 3, 1), "nhwc", None, id="transposed-view"),
    pytest.param(lambda a: np.asfortranarray(a), "nchw", (0, 2, 3, 1), id="fortran-order"),
    pytest.param(lambda a: a[:, :, ::2, :], "nchw", (0, 2, 3, 1), id="sliced-then-transposed"),
    pytest.param(lambda a: a[..., ::-1], "nhwc", None, id="last-axis-reversed"),
    pytest.param(lambda a: a[..., ::-2], "nhwc", None, id="last-axis-stepped-back"),
    pytest.param(lambda a: a[::-1, ::-1, ::-1, ::-1], "nhwc", None, id="all-axes-reversed"),
    pytest.param(lambda a: a[..., ::-1], "nchw", (0, 2, 3, 1), id="reversed-then-transposed"),
])
def test_arrays_that_are_views_reach_the_runtime_in_row_major_order(session, make_view, declared,
                                                                    axes):
    base = pattern((1, 3, 6, 4), "float32")
    array = make_view(base)
    shape = array.shape if axes is None else np.transpose(array, axes).shape
    s = session([sm.tensor("x", shape, layout=NHWC)])
    s.rt.set_inputs([array], None, declared)
    expected = np.ascontiguousarray(np.transpose(array, axes) if axes else array).tobytes()
    assert sent(s.submitted()[0]) == expected


class LookAlike:
    """Passes isinstance(x, np.ndarray) through __class__ without being a NumPy array."""

    def __init__(self, array):
        self._array = array

    @property
    def __class__(self):
        return np.ndarray

    def __getattr__(self, name):
        return getattr(self._array, name)

    def transpose(self, *axes):
        return LookAlike(self._array.transpose(*axes))


class OwnBytes(np.ndarray):
    """An array whose bytes are its elements in reverse order."""

    def tobytes(self, order="C"):
        return np.ndarray.tobytes(self, order)[::-1]


class Tagged(np.ndarray):
    """A subclass that keeps NumPy's bytes."""


def masked(array):
    return np.ma.masked_array(array, mask=array % 3 == 0, fill_value=-5)


# Objects other than NumPy's own arrays send what their tobytes() returns, transposed through
# np.transpose when the layout rules say so.
@pytest.mark.parametrize("wrap", [
    pytest.param(LookAlike, id="look-alike"),
    pytest.param(masked, id="masked-array"),
    pytest.param(lambda a: a.view(OwnBytes), id="own-tobytes"),
    pytest.param(lambda a: a.view(Tagged), id="plain-subclass"),
])
@pytest.mark.parametrize("declared, axes", [("nhwc", None), ("nchw", (0, 2, 3, 1))],
                         ids=["as-given", "transposed"])
def test_objects_other_than_plain_arrays_send_their_own_bytes(session, wrap, declared, axes):
    obj = wrap(pattern((1, 3, 6, 4), "float32"))
    s = session([sm.tensor("x", obj.shape if axes is None else (1, 6, 4, 3), layout=NHWC)])
    expected = (np.transpose(obj, axes) if axes else obj).tobytes()
    assert s.rt.set_inputs([obj], None, declared) == 0
    (entry,) = s.submitted()
    assert (sent(entry), entry["size"]) == (expected, len(expected))


def test_a_mock_array_is_read_through_its_attributes(session):
    from unittest import mock
    s = session([sm.tensor("x", NHWC_SHAPE, layout=NHWC)])
    fake = mock.MagicMock(spec=np.ndarray, shape=NHWC_SHAPE, size=105, dtype=np.dtype("float32"))
    # Its tobytes() gives a mock, which no buffer can be made of.
    with pytest.raises(TypeError, match="bytes-like object is required, not 'MagicMock'"):
        s.rt.set_inputs([fake], None, "nhwc")
    fake.tobytes.assert_called_once_with()
    assert s.calls("orvo_inputs_set") == []


def test_row_major_arrays_are_handed_over_in_place_and_others_copied(session):
    s = session([sm.tensor("x", NHWC_SHAPE, dtype="uint8", layout=NHWC),
                 sm.tensor("y", NHWC_SHAPE, dtype="float32", layout=NHWC)])
    library = s.rt.lib
    seen = []

    class Recording:
        def __getattr__(self, name):
            return getattr(library, name)

        def orvo_inputs_set(self, context, count, records):
            seen.append([records[i].buf for i in range(count)])
            return library.orvo_inputs_set(context, count, records)

    s.rt.lib = Recording()
    in_place, transposed = pattern(NHWC_SHAPE, "uint8"), pattern(NCHW_SHAPE, "float32")
    s.rt.set_inputs([in_place, transposed], None, ["nhwc", "nchw"])
    ((first, second),) = seen
    assert first == in_place.ctypes.data
    assert second != transposed.ctypes.data
    assert sent(s.submitted()[1]) == transposed.transpose(0, 2, 3, 1).tobytes()


def test_a_lone_array_is_wrapped_with_a_warning(session):
    s = session([sm.tensor("x", NHWC_SHAPE, dtype="uint8", layout=NHWC)])
    array = pattern(NHWC_SHAPE, "uint8")
    assert s.rt.set_inputs(array, None, None) == 0
    assert sent(s.submitted()[0]) == array.tobytes()
    assert s.warnings == ["Inputs should be placed in a list, like [img1, img2], both the img1 "
                          "and img2 are ndarray."]


def test_reused_argument_lists_give_the_same_bytes_and_stay_unchanged(session):
    s = session([sm.tensor("x", NHWC_SHAPE, dtype="uint8", layout=NHWC),
                 sm.tensor("y", NCHW_SHAPE, dtype="float32", layout=UNDEFINED)])
    first, second = pattern(NCHW_SHAPE, "uint8"), pattern(NHWC_SHAPE, "float32")
    inputs, data_type, data_format = [first, second], ["uint8", "float32"], ["nchw", "nhwc"]
    flags = [0, 1]

    s.rt.set_inputs(inputs, data_type, data_format, flags)
    s.rt.set_inputs(inputs, data_type, data_format, flags)

    one, two = s.calls("orvo_inputs_set")
    assert one["inputs"] == two["inputs"]
    assert sent(two["inputs"][0]) == first.transpose(0, 2, 3, 1).tobytes()
    assert inputs[0] is first and inputs[1] is second
    assert (data_type, data_format, flags) == (["uint8", "float32"], ["nchw", "nhwc"], [0, 1])


def test_codes_and_flags_given_as_other_sequences_are_read_by_position(session):
    s = session([sm.tensor("x", (2, 3), dtype="uint8", layout=NHWC),
                 sm.tensor("y", (4,), dtype="int32", layout=NHWC)])
    arrays = [pattern((2, 3), "uint8"), pattern((4,), "int32")]
    s.rt.set_inputs(arrays, (3, 6), (NHWC, NHWC), (1, 0))
    assert [(e["type"], e["fmt"], e["pass_through"]) for e in s.submitted()] == [(3, 1, 1),
                                                                                 (6, 1, 0)]



# Entries reach the record fields as ctypes stores them: ints wrap to the field's width, a float is
# refused before anything is submitted.
@pytest.mark.parametrize("types, flags, expected", [
    pytest.param((2**32 + 3,), [300], (3, 44), id="wide-ints-wrap"),
    pytest.param((3,), [True], (3, 1), id="bool-flag"),
    pytest.param((3,), [1.5], TypeError, id="float-flag"),
    pytest.param((3.0,), [0], TypeError, id="float-type"),
])
def test_codes_and_flags_are_stored_as_the_record_fields_take_them(session, types, flags,
                                                                   expected):
    s = session([sm.tensor("x", (2, 3), dtype="uint8", layout=NHWC)])
    call = ([pattern((2, 3), "uint8")], types, None, flags)
    if expected is TypeError:
        with pytest.raises(TypeError):
            s.rt.set_inputs(*call)
        assert s.calls("orvo_inputs_set") == []
    else:
        s.rt.set_inputs(*call)
        assert [(e["type"], e["pass_through"]) for e in s.submitted()] == [expected]

# ---------------------------------------------------------------- dynamic shapes

def enable_dynamic_shapes(rt):
    rt.check_rt_version()
    rt.extend_rt_lib()
    rt.check_dynamic_shape()
    assert rt.is_dynamic_shape is True


# An NPU model without "ZENA" works with the older attribute records; the shapes still go out in
# the extended ones.
@pytest.mark.parametrize("catalogue, generation, wrap", [
    pytest.param(None, "new", np.asarray, id="extended-records"),
    pytest.param({"TQ2300": ("HERON", True, False)}, "old", np.asarray, id="older-records"),
    pytest.param(None, "new", LookAlike, id="look-alike-arrays"),
])
def test_dynamic_shapes_reach_the_runtime(monkeypatch, tmp_path, catalogue, generation, wrap):
    description = sm.model(
        [sm.tensor("x", (1, 3, 4, 4), layout=NCHW, dynamic_shapes=[(1, 3, 4, 4), (1, 3, 6, 5)]),
         sm.tensor("y", (1, 4, 4, 3), dtype="uint8", layout=NHWC,
                   dynamic_shapes=[(1, 4, 4, 3), (1, 2, 8, 3)])],
        [sm.output([1], op="const")], generation=generation)
    s = Session(monkeypatch, tmp_path, description, catalogue=catalogue)
    try:
        enable_dynamic_shapes(s.rt)
        x, y = pattern((1, 3, 6, 5), "float32"), pattern((1, 3, 2, 8), "uint8")
        assert s.rt.set_inputs([wrap(x), wrap(y)], None, ["nchw", "nchw"]) == 0

        (shapes,) = s.calls("orvo_set_input_shapes")
        assert shapes["ret"] == 0
        assert [(e["index"], e["n_dims"], e["dims"], e["fmt"]) for e in shapes["shapes"]] == [
            (0, 4, [1, 3, 6, 5], NCHW), (1, 4, [1, 2, 8, 3], NHWC)]
        submitted = s.submitted()
        assert sent(submitted[1]) == y.transpose(0, 2, 3, 1).tobytes()
        assert [e["size"] for e in submitted] == [x.nbytes, y.nbytes]
    finally:
        s.close()


# ---------------------------------------------------------------- perf-evaluation feed

def test_perf_evaluation_feeds_ones_of_the_queried_size_type_and_layout(session):
    s = session([sm.tensor("x", (1, 2, 2, 3), dtype="uint8", layout=NHWC),
                 sm.tensor("y", (2, 5), dtype="int16", layout=UNDEFINED)])
    queried_before = len(s.calls("orvo_query"))
    # The arrays, type and format are not looked at, only how many items there are.
    assert s.rt.set_inputs([None, "anything"], "no-such-type", 42, eval_perf=True) == 0
    assert [(e["size"], e["type"], e["fmt"], e["pass_through"]) for e in s.submitted()] == [
        (12, 3, NHWC, 0), (20, 4, UNDEFINED, 0)]
    assert [sent(e) for e in s.submitted()] == [b"\1" * 12, b"\1" * 20]
    queries = s.calls("orvo_query")[queried_before:]
    assert [(q["cmd"], q.get("index")) for q in queries] == [(0, None), (1, 0), (1, 1)]


def test_perf_evaluation_feeds_positions_without_an_item_an_empty_buffer(session):
    s = session([sm.tensor("x", (1, 2, 2, 3), dtype="uint8", layout=NHWC),
                 sm.tensor("y", (2, 5), dtype="int16", layout=UNDEFINED)])
    # The simulated runtime refuses the empty input, after logging what it received.
    with pytest.raises(Exception, match="^Set inputs failed. error code: ORVO_ERR_INPUT_INVALID$"):
        s.rt.set_inputs([None], None, None, eval_perf=True)
    assert [(e["index"], e["size"], e["type"], e["fmt"], e["null"]) for e in s.submitted()] == [
        (0, 12, 3, NHWC, False), (1, 0, 0, 0, False)]


def test_model_without_inputs_fails_on_the_first_record_and_submits_nothing(session):
    s = session([])
    with pytest.raises(IndexError, match="invalid index"):
        s.rt.set_inputs([], None, None, eval_perf=True)
    assert s.calls("orvo_inputs_set") == []

# ---------------------------------------------------------------- failures

TWO = [sm.tensor("a", (1, 2, 2, 3), layout=NHWC),
       sm.tensor("b", (1, 2, 2, 3), dtype="uint8", layout=NHWC)]


def two_arrays():
    return [pattern((1, 2, 2, 3), "float32"), pattern((1, 2, 2, 3), "uint8")]


def replace(arrays, index, value):
    arrays = list(arrays)
    arrays[index] = value
    return arrays


FAILURES = [
    (dict(inputs=[]), "E Inputs are invalid."),
    (dict(inputs=None), "E Inputs are invalid."),
    (dict(inputs=replace(two_arrays(), 0, None)), "E Size of inputs[0] is invalid!"),
    (dict(inputs=replace(two_arrays(), 1, np.zeros((0, 3)))), "E Size of inputs[1] is invalid!"),
    (dict(inputs=replace(two_arrays(), 1, types.SimpleNamespace(size=4))),
     "E Type of inputs[1] is not np.ndarray!"),
    (dict(inputs=replace(two_arrays(), 1, np.zeros((1, 2, 2, 3)))),
     "E Unsupport inputs[1].dtype: float64"),
    (dict(data_type="float64"), "E Unsupport data type: float64"),
    (dict(data_type="float32"), "E inputs[1].dtype: uint8 is not same as data_type"),
    (dict(data_type=["float32"]), "E The lengths of data_type and inputs are not equal."),
    (dict(data_type=["float32", "int8"]), "E inputs[1].dtype: uint8 is not same as data_type[1]"),
    (dict(data_format="NHWC"), "Unsupport data format: NHWC"),
    (dict(data_format=["nhwc", 1]), "Unsupport data format: 1"),
    (dict(data_format=["nhwc"]), "The lengths of data_format and inputs are not equal."),
    (dict(inputs_pass_through=[0]),
     "E The lengths of inputs_pass_through and inputs are not equal."),
    (dict(inputs=replace(two_arrays(), 1, np.zeros((2, 2, 3), np.uint8))),
     "The input[1] need 4dims input, but 3dims input buffer feed."),
]


@pytest.mark.parametrize("arguments, message", FAILURES,
                         ids=[m for _, m in FAILURES])
def test_argument_failures_raise_before_any_submission(session, arguments, message):
    s = session(TWO)
    call = dict(inputs=two_arrays(), data_type=None, data_format=None)
    call.update(arguments)
    with pytest.raises(Exception) as err:
        s.rt.set_inputs(**call)
    assert type(err.value) is Exception
    assert str(err.value) == message
    assert s.calls("orvo_inputs_set") == []


def test_data_type_list_is_left_as_the_caller_gave_it_on_failure(session):
    s = session(TWO)
    data_type = ["float32", "float32"]
    with pytest.raises(Exception, match=r"data_type\[1\]"):
        s.rt.set_inputs(two_arrays(), data_type, None)
    assert data_type == ["float32", "float32"]


@pytest.mark.parametrize("code, named", [(-8, "ORVO_ERR_INPUT_INVALID"), (-20, "-20")])
def test_refused_submission_is_named(session, code, named):
    s = session(TWO, fail={"orvo_inputs_set": code})
    with pytest.raises(Exception) as err:
        s.rt.set_inputs(two_arrays(), None, None)
    assert type(err.value) is Exception
    assert str(err.value) == f"Set inputs failed. error code: {named}"


def test_refused_shapes_are_named_and_stop_the_submission(session):
    s = session([sm.tensor("x", (1, 2, 2, 3), layout=NHWC, dynamic_shapes=[(1, 2, 2, 3)])],
                fail={"orvo_set_input_shapes": -5})
    enable_dynamic_shapes(s.rt)
    with pytest.raises(Exception, match=r"^Set input shape failed\. error code: "
                                        r"ORVO_ERR_PARAM_INVALID$"):
        s.rt.set_inputs([pattern((1, 2, 2, 3), "float32")], None, None)
    assert s.calls("orvo_inputs_set") == []


def test_dynamic_shapes_need_the_queried_layout(session):
    s = session([sm.tensor("x", (2, 2, 3), layout=NHWC, dynamic_shapes=[(2, 2, 3)])])
    enable_dynamic_shapes(s.rt)
    with pytest.raises(Exception, match=r"^Set shape for input\[0\] failed\. input data format = "
                                        r"nchw, required = nhwc$"):
        s.rt.set_inputs([pattern((2, 2, 3), "float32")], None, "nchw")
    assert s.calls("orvo_set_input_shapes") == [] and s.calls("orvo_inputs_set") == []


def test_more_arrays_than_model_inputs_fail_in_the_attribute_query(session):
    s = session(TWO[:1])
    with pytest.raises(Exception, match=r"^Query tensor attribute of input node\(s\) failed"):
        s.rt.set_inputs(two_arrays(), None, None)
    assert s.calls("orvo_inputs_set") == []


def test_fewer_arrays_than_model_inputs_fail_when_marshalled(session):
    s = session(TWO)
    with pytest.raises(IndexError, match="list index out of range"):
        s.rt.set_inputs(two_arrays()[:1], None, None)
    assert s.calls("orvo_inputs_set") == []


def test_tensors_of_4_gib_or_more_are_refused(session):
    # Only the dimension count is compared with the model's.
    s = session([sm.tensor("x", (1, 2, 2, 1), dtype="uint8", layout=NHWC)])
    # Broadcast: 4 GiB of elements in one byte of memory.
    huge = np.broadcast_to(np.zeros(1, np.uint8), (1, 1 << 16, 1 << 16, 1))
    with pytest.raises(Exception, match=r"^E Size of inputs\[0\] is 4294967296 bytes: an input "
                                        r"must be smaller than 4 GiB\.$"):
        s.rt.set_inputs([huge], None, None)
    assert s.calls("orvo_inputs_set") == []
