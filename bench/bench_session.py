"""Session benchmark on the simulated runtime (models that do no work): set_inputs, get_outputs and
the fixed cost of one inference, each beside its baseline, measured in one run. Prints a table of
medians and ratios.

Run through bench/run.sh, or: PYTHONPATH=<build> /usr/bin/python3 bench/bench_session.py <build>
"""
import ctypes
import os
import pathlib
import statistics
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "demo"))
from simulated_board import Patches, open_board, simrt_model as sm  # noqa: E402

NCHW, NHWC, UNDEFINED = 0, 1, 3
IMAGES = [((1, 3, 640, 640), "float32"), ((1, 3, 640, 640), "uint8"), ((1, 3, 224, 224), "uint8")]


def median_seconds(fn, min_time=0.4, min_samples=15):
    """Median time of one call of `fn`; small calls are timed in batches."""
    for _ in range(3):
        fn()
    start = time.perf_counter()
    fn()
    once = max(time.perf_counter() - start, 1e-7)
    batch = max(1, int(2e-4 / once))
    samples = []
    deadline = time.perf_counter() + min_time
    while len(samples) < min_samples or time.perf_counter() < deadline:
        start = time.perf_counter()
        for _ in range(batch):
            fn()
        samples.append((time.perf_counter() - start) / batch)
    return statistics.median(samples)


def memcpy_of(array):
    """A plain copy of the array's bytes into a preallocated array."""
    target = np.empty_like(array)
    return lambda: np.copyto(target, array)


class Bench:
    def __init__(self, runtime_module, root):
        self.module = runtime_module
        self.root = root
        self.sessions = []
        self.rows = []

    def session(self, inputs, outputs):
        rt = self.module.ORVORuntime(str(self.root), None, None)
        rt.build_graph(sm.model_image(sm.model(inputs, outputs, no_work=True)))
        self.sessions.append(rt)
        return rt

    def row(self, case, ours, baseline_name, baseline, target=None):
        self.rows.append((case, ours, baseline_name, baseline, ours / baseline, target))

    def close(self):
        for rt in self.sessions:
            rt.release()


def image_name(shape, dtype):
    return "x".join(map(str, shape)) + " " + dtype


def bench_set_inputs(b):
    for shape, dtype in IMAGES:
        array = np.random.default_rng(0).integers(0, 255, shape).astype(dtype)
        copy = median_seconds(memcpy_of(array))

        # Already in the order the model reads: handed over as it is.
        rt = b.session([sm.tensor("x", shape, dtype=dtype, layout=UNDEFINED)],
                       [sm.output([1], op="const")])
        ours = median_seconds(lambda: rt.set_inputs([array], dtype, "nchw"))
        b.row(f"set_inputs {image_name(shape, dtype)}, no transposition", ours, "memcpy", copy,
              1.1)
        # What the runtime itself spends taking the bytes (the simulated one copies them).
        raw = raw_inputs_set(rt, array, UNDEFINED)
        b.row(f"set_inputs {image_name(shape, dtype)}, no transposition", ours,
              "orvo_inputs_set alone", median_seconds(raw))

        # NCHW array for an NHWC model: transposed into the runtime's buffer.
        n, c, h, w = shape
        rt = b.session([sm.tensor("x", (n, h, w, c), dtype=dtype, layout=NHWC)],
                       [sm.output([1], op="const")])
        ours = median_seconds(lambda: rt.set_inputs([array], dtype, "nchw"))
        numpy_way = median_seconds(lambda: np.transpose(array, (0, 2, 3, 1)).tobytes())
        b.row(f"set_inputs {image_name(shape, dtype)}, NCHW->NHWC", ours, "memcpy", copy, 4.0)
        b.row(f"set_inputs {image_name(shape, dtype)}, NCHW->NHWC", ours,
              "numpy transpose+tobytes", numpy_way)


def raw_inputs_set(rt, array, fmt):
    """orvo_inputs_set of the array's own memory through ctypes, record built once."""
    m = sys.modules[rt.__class__.__module__]
    records = (m.ORVOInput * 1)()
    records[0].buf, records[0].size = array.ctypes.data, array.nbytes
    records[0].type, records[0].fmt = sm.TYPE_CODES[str(array.dtype)], fmt
    inputs_set, ctx = rt.lib.orvo_inputs_set, rt.context
    return lambda: inputs_set(ctx, 1, records)


def bench_get_outputs(b):
    for shape in [(1, 3, 640, 640), (1, 1000)]:
        rt = b.session([sm.tensor("x", (1, 4), layout=UNDEFINED)],
                       [sm.output(shape, op="const")])
        rt.set_inputs([np.zeros((1, 4), np.float32)], None, None)
        rt.run()
        ours = median_seconds(rt.get_outputs)
        copy = median_seconds(memcpy_of(np.zeros(shape, np.float32)))
        b.row(f"get_outputs {image_name(shape, 'float32')}", ours, "memcpy", copy, 1.2)


def floor_inference(rt, array, out):
    """The runtime calls of set_inputs + run + get_outputs, straight through ctypes, with records
    built once and nothing checked."""
    m = sys.modules[rt.__class__.__module__]
    lib, ctx = rt.lib, rt.context

    def pointer(record):
        return ctypes.cast(ctypes.pointer(record), ctypes.c_void_p), ctypes.sizeof(record)

    counts = m.ORVOInputOutputNum()
    in_attr, out_attr = m.ORVORtTensorAttr(), m.ORVORtTensorAttr()
    counts_p, in_p, out_p = pointer(counts), pointer(in_attr), pointer(out_attr)
    inputs = (m.ORVOInput * 1)()
    inputs[0].buf, inputs[0].size = array.ctypes.data, array.nbytes
    inputs[0].type, inputs[0].fmt = 0, UNDEFINED
    run_record = m.ORVORtRunExtend()
    outputs = (m.ORVOOutput * 1)()
    outputs[0].want_float, outputs[0].size = 1, out.size
    extend = m.ORVOOutputExtend()
    out_address, out_bytes = out.ctypes.data, out.nbytes
    query, inputs_set, run = lib.orvo_query, lib.orvo_inputs_set, lib.orvo_run
    outputs_get, outputs_release = lib.orvo_outputs_get, lib.orvo_outputs_release
    byref = ctypes.byref

    def once():
        query(ctx, 0, *counts_p)
        query(ctx, 1, *in_p)
        inputs_set(ctx, 1, inputs)
        run(ctx, byref(run_record))
        query(ctx, 0, *counts_p)
        query(ctx, 2, *out_p)
        outputs_get(ctx, 1, outputs, byref(extend))
        ctypes.memmove(out_address, outputs[0].buf, out_bytes)
        outputs_release(ctx, 1, outputs)

    return once


def bench_fixed_cost(b):
    rt = b.session([sm.tensor("x", (1, 4), layout=UNDEFINED)], [sm.output((1, 4), op="copy")])
    array = np.arange(4, dtype=np.float32).reshape(1, 4)

    def ours():
        rt.set_inputs([array], None, None)
        rt.run()
        rt.get_outputs()

    floor = floor_inference(rt, array, np.empty((1, 4), np.float32))
    b.row("set_inputs + run + get_outputs, 1x4 in/out", median_seconds(ours),
          "same calls via ctypes", median_seconds(floor), 2.0)


def print_table(rows):
    def us(seconds):
        return f"{seconds * 1e6:,.1f}"

    header = ("case", "ours (us)", "baseline", "baseline (us)", "ratio", "target")
    lines = [header] + [
        (case, us(ours), name, us(base), f"{ratio:.2f}x", f"<= {target}x" if target else "")
        for case, ours, name, base, ratio, target in rows]
    widths = [max(len(line[k]) for line in lines) for k in range(len(header))]
    for i, line in enumerate(lines):
        print("  ".join(cell.ljust(w) if k in (0, 2) else cell.rjust(w)
                        for k, (cell, w) in enumerate(zip(line, widths))))
        if i == 0:
            print("  ".join("-" * w for w in widths))


def main(build_dir):
    os.environ.pop("ORVO_SIMRT_LOG", None)  # the call log would dominate every figure
    patches = Patches()
    with tempfile.TemporaryDirectory(prefix="orvo-bench-") as tmp:
        try:
            board = open_board(patches, pathlib.Path(tmp), build_dir)
            b = Bench(board.runtime, board.root)
            try:
                bench_set_inputs(b)
                bench_get_outputs(b)
                bench_fixed_cost(b)
            finally:
                b.close()
        finally:
            patches.undo()
    print("Session benchmark, simulated runtime (no-work models), medians")
    print_table(b.rows)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build")
