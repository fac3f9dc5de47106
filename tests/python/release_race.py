"""Threads that release an ORVORuntime object while it is in use, run in a child interpreter by
test_session_threads.py so that a crash ends the child, not the test run.

Usage: release_race.py SCENARIO WORKDIR. Prints one JSON object with what the threads saw; the
simulated library's call log is WORKDIR/calls.log.
"""
import json
import os
import pathlib
import sys
import threading
import time

import numpy as np
import pytest

import simrt_model as sm
from conftest import SIMRT_DIR
from simboard import simboard

RUN_SLEEP_MS = 40


def affine_model():
    return sm.model([sm.tensor("x", [1, 4])],
                    [sm.output([1, 4], op="affine", scale=2.0, bias=1.0)],
                    run_sleep_ms=RUN_SLEEP_MS)


class Inferences(threading.Thread):
    """Loops set_inputs, run and get_outputs on one object until a call refuses, or `stop`."""

    def __init__(self, obj, stop=None):
        super().__init__()
        self.obj, self.stop = obj, stop or threading.Event()
        self.first_done = threading.Event()
        self.runs, self.error, self.wrong = 0, None, 0

    def run(self):
        x = np.arange(4, dtype=np.float32).reshape(1, 4)
        try:
            while not self.stop.is_set():
                self.obj.set_inputs([x], ["float32"], ["nhwc"])
                self.obj.run()
                (out,) = self.obj.get_outputs()
                self.wrong += not np.array_equal(out, x * 2.0 + 1.0)
                self.runs += 1
                self.first_done.set()
        except Exception as error:  # the refusal the scenario expects, reported to the test
            self.error = str(error)
        self.first_done.set()


class SlowDestroy:
    """The object's library, with orvo_destroy held up so that two releases overlap in it."""

    def __init__(self, library):
        self._library = library

    def __getattr__(self, name):
        return getattr(self._library, name)

    def orvo_destroy(self, context):
        time.sleep(0.2)
        return self._library.orvo_destroy(context)


def release_while_running(runtime):
    obj = runtime.ORVORuntime(os.environ["BOARD_ROOT"], None, None)
    obj.build_graph(sm.model_image(affine_model()))
    worker = Inferences(obj)
    worker.start()
    worker.first_done.wait(30)
    time.sleep(RUN_SLEEP_MS / 2000)  # inside the next inference
    obj.release()
    worker.join(30)
    return {"error": worker.error, "runs": worker.runs, "wrong": worker.wrong,
            "alive": worker.is_alive(), "context": obj.context}


def two_releases_at_once(runtime):
    released = runtime.ORVORuntime(os.environ["BOARD_ROOT"], None, None)
    released.build_graph(sm.model_image(affine_model()))
    released.lib = SlowDestroy(released.lib)
    kept = runtime.ORVORuntime(os.environ["BOARD_ROOT"], None, None)
    kept.build_graph(sm.model_image(affine_model()))
    stop = threading.Event()
    worker = Inferences(kept, stop)
    worker.start()
    worker.first_done.wait(30)

    start = threading.Barrier(2)
    results = []

    def release():
        start.wait(30)
        results.append(released.release())

    releasers = [threading.Thread(target=release) for _ in range(2)]
    for t in releasers:
        t.start()
    for t in releasers:
        t.join(30)
    runs_at_release = worker.runs
    deadline = time.monotonic() + 30
    while worker.runs < runs_at_release + 3 and worker.is_alive() and time.monotonic() < deadline:
        time.sleep(0.01)
    stop.set()
    worker.join(30)
    kept_context = kept.context
    kept.release()
    return {"results": results, "error": worker.error, "wrong": worker.wrong,
            "runs_after": worker.runs - runs_at_release, "alive": worker.is_alive(),
            "released_context": released.context, "kept_context": kept_context}


def main():
    scenario, workdir = sys.argv[1], pathlib.Path(sys.argv[2])
    patches = pytest.MonkeyPatch()
    board = simboard(patches, workdir / "board", "TQ2300", SIMRT_DIR / sm.LIBRARY)
    os.environ["BOARD_ROOT"] = str(board.root)
    os.environ["ORVO_SIMRT_LOG"] = str(workdir / "calls.log")
    scenarios = {"release-while-running": release_while_running,
                 "two-releases-at-once": two_releases_at_once}
    print(json.dumps(scenarios[scenario](board.runtime)))
    patches.undo()


if __name__ == "__main__":
    main()
