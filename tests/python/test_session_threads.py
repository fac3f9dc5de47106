"""Two ORVORuntime sessions driven from two threads at once: the runtime calls run side by side,
with the interpreter lock let go while the runtime works."""
import threading

import numpy as np

import simrt_model as sm
from test_session import feed, session  # noqa: F401  (fixture)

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
