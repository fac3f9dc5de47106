"""Failed runtime calls of an ORVORuntime session, injected into the simulated library: each
operation's message names the result when the result has a name, else shows the number."""
import ctypes

import numpy as np
import pytest

import simrt_model as sm
from test_session import affine_model, feed, session  # noqa: F401  (fixture)


def ran(obj):
    feed(obj, np.ones((1, 4), np.float32))
    assert obj.run() == 0
    return obj


# (operation, perf_debug, injected failures, message before the named result)
FAILURES = [
    (lambda obj: obj.get_in_out_num(), False, "orvo_query:0",
     "Get input output num failed! Error code: "),
    (lambda obj: obj.get_tensor_attr(0), False, "orvo_query:1",
     "Query tensor attribute of input node(s) failed, error code: "),
    (lambda obj: obj.get_tensor_attr(0, is_output=True), False, "orvo_query:2",
     "Query tensor attribute of output node(s) failed, error code: "),
    (lambda obj: obj.get_output_shape(0), False, "orvo_query:2",
     "Query tensor attribute of output node(s) failed, error code: "),
    (lambda obj: ran(obj).get_outputs(), False, "orvo_outputs_get",
     "E Get outputs failed, error code: "),
    (lambda obj: ran(obj).get_outputs(), False, "orvo_query:2",
     "Query tensor attribute of output node(s) failed, error code: "),
    (lambda obj: obj.get_run_perf(), False, "orvo_query:4", "Query run perf failed, error code: "),
    (lambda obj: obj.get_run_perf(), True, "orvo_query:3", "Query run perf failed, error code: "),
    (lambda obj: obj.set_core_mask(3), False, "orvo_set_core_mask",
     "ORVO set core mask failed. error code: "),
]
CODES = [(-1, "ORVO_ERR_FAIL"), (-9, "ORVO_ERR_OUTPUT_INVALID"), (-14,
         "ORVO_ERR_NON_PRE_COMPILED_MODEL_ON_MINI_DRIVER"), (-15, "-15"), (-99, "-99")]


@pytest.mark.parametrize("code, name", CODES)
@pytest.mark.parametrize("operation, perf_debug, fail, message", FAILURES)
def test_failed_runtime_calls_raise_with_the_named_result(session, operation, perf_debug, fail,
                                                          message, code, name):
    obj = session.built(affine_model(fail={fail: code}), perf_debug=perf_debug)
    with pytest.raises(Exception) as err:
        operation(obj)
    assert type(err.value) is Exception
    assert str(err.value) == message + name


def test_failed_output_collection_keeps_the_runtime_buffers_untouched(session):
    obj = ran(session.built(affine_model(fail={"orvo_outputs_get": -9})))
    with pytest.raises(Exception):
        obj.get_outputs()
    assert session.calls("orvo_outputs_release") == []


@pytest.mark.parametrize("code, name", [(-6, "ORVO_ERR_MODEL_INVALID"), (-99, "-99")])
def test_failed_context_creation_stores_nothing(session, code, name):
    obj = session.runtime()
    image = sm.model_image(affine_model(fail={"orvo_init": code}))
    with pytest.raises(Exception) as err:
        obj.build_graph(image)
    assert type(err.value) is Exception
    assert str(err.value) == f"ORVO init failed. error code: {name}"
    assert (obj.context, obj.graph_is_built) == (None, False)


def test_a_model_the_runtime_refuses(session):
    obj = session.runtime()
    with pytest.raises(Exception, match="^ORVO init failed. error code: ORVO_ERR_MODEL_INVALID$"):
        obj.build_graph(b"not a model")
    with pytest.raises(TypeError):
        obj.build_graph(None)
    assert obj.context is None and session.calls("orvo_init")[0]["ret"] == -6


def test_operations_before_a_context_exists_are_refused_by_the_handle_type(session):
    obj = session.runtime()
    for operation in (obj.run, obj.get_in_out_num, obj.get_outputs, obj.get_run_perf,
                      lambda: obj.get_tensor_attr(0), lambda: obj.set_core_mask(1)):
        with pytest.raises(ctypes.ArgumentError):
            operation()
    assert session.calls() == []
