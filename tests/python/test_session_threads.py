"""ORVORuntime objects used from several threads: two sessions run side by side with the
interpreter lock let go while the runtime works, and release waits for the calls in progress."""
import json
import os
import pathlib
import subprocess
import sys
import threading

import numpy as np

import simrt_model as sm
from conftest import BUILD_DIR
from orvolite.api import orvo_runtime as rt
from test_session import feed, session  # noqa: F401  (fixture)

HERE = pathlib.Path(__file__).resolve().parent

SLEEP_MS = 300


def test_two_sessions_run_at_the_same_time_in_two_threads(session):
    sessions = []
    for scale in (2.0, 3.0):
        desc = sm.model([sm.tensor("x", [2, 8])],
                        [sm.output([2, 8], op="affine", scale=scale, bias=0.5)],
                        run_sleep_ms=SLEEP_MS)
        sessions.append((session.built(desc), scale))

    start = threading.Barrier(len(sessions))
    results = [None] * len(sessions)
    errors = []

    def infer(position, obj, scale):
        try:
            x = np.full((2, 8), position + 1, np.float32)
            feed(obj, x)
            start.wait(timeout=30)
            assert obj.run() == 0
            (out,) = obj.get_outputs()
            results[position] = (out, x * scale + 0.5)
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=infer, args=(i, obj, scale))
               for i, (obj, scale) in enumerate(sessions)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads)
    assert errors == []

    for out, expected in results:
        np.testing.assert_array_equal(out, expected)
    runs = session.calls("orvo_run")
    assert sorted(r["ctx"] for r in runs) == sorted(obj.context for obj, _ in sessions)
    first, second = runs
    # Each run sleeps inside the runtime; held locks would make the two runs follow each other.
    assert first["start_ns"] < second["end_ns"] and second["start_ns"] < first["end_ns"]


# ---------------------------------------------------------------- release against calls in progress

def race(scenario, tmp_path):
    """Runs a scenario of release_race.py in a child interpreter: its report and the call log."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(BUILD_DIR), str(HERE)]))
    done = subprocess.run([sys.executable, str(HERE / "release_race.py"), scenario, str(tmp_path)],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, f"child ended with {done.returncode}:\n{done.stderr}"
    return json.loads(done.stdout.splitlines()[-1]), sm.read_log(tmp_path / "calls.log")


def test_release_waits_for_the_call_in_progress_and_later_calls_are_refused(tmp_path):
    report, log = race("release-while-running", tmp_path)
    assert report["error"] == "The runtime has been released."
    assert (report["alive"], report["wrong"], report["context"]) == (False, 0, None)
    assert report["runs"] >= 1
    names = [call["fn"] for call in log]
    assert names.count("orvo_destroy") == 1
    # Lines are written as calls end: nothing of the runtime ran after the context was destroyed.
    assert names[names.index("orvo_destroy") + 1:] == []


def test_two_threads_releasing_one_object_destroy_and_unload_it_once(tmp_path):
    report, log = race("two-releases-at-once", tmp_path)
    assert report["results"] == [None, None]
    assert (report["error"], report["alive"], report["wrong"]) == (None, False, 0)
    assert report["released_context"] is None
    # The other object on the same library went on running after both releases returned.
    assert report["runs_after"] >= 3
    destroyed = [call["ctx"] for call in log if call["fn"] == "orvo_destroy"]
    assert len(destroyed) == 2 and report["kept_context"] == destroyed[-1]


def test_release_from_inside_a_call_on_the_same_thread_is_refused(session, monkeypatch):
    obj = session.built(sm.model([sm.tensor("x", [1, 2, 2, 3], layout=1)],
                                 [sm.output([1, 12], op="const")]))
    refusals = []

    def release_while_warning(message):
        try:
            obj.release()
        except Exception as error:
            refusals.append(str(error))

    # set_inputs warns while it transposes
    monkeypatch.setattr(rt.orvoLog, "w", staticmethod(release_while_warning))
    x = np.zeros((1, 3, 2, 2), np.float32)
    assert obj.set_inputs([x], ["float32"], ["nchw"]) == 0
    assert refusals == ["The runtime is in use by this thread: it cannot be released from inside "
                        "one of its own calls."]
    assert obj.run() == 0 and obj.release() is None
