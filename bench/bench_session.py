"""Session benchmark on the simulated runtime (models that do no work): set_inputs, get_outputs and
the fixed cost of one inference, each beside its baseline, measured in one run. Prints a table of
medians, ratios and whether each target was met; with more than one run, also each ratio's spread.

Run through bench/run.sh, or:
    PYTHONPATH=<build> /usr/bin/python3 bench/bench_session.py <build> [runs]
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


def median_seconds(*fns, min_time=0.4, min_samples=15):
    """Median time of one call of each function. The functions are timed in turn, batch after
    batch, so that a change in the machine's load reaches a case and its baselines alike; small
    calls are timed in batches."""
    batches = []
    for fn in fns:
        for _ in range(3):
            fn()
        start = time.perf_counter()
        fn()
        once = max(time.perf_counter() - start, 1e-7)
        batches.append(max(1, int(2e-4 / once)))
    samples = [[] for _ in fns]
    deadline = time.perf_counter() + min_time
    while len(samples[0]) < min_samples or time.perf_counter() < deadline:
        for fn, batch, times in zip(fns, batches, samples):
            start = time.perf_counter()
            for _ in range(batch):
                fn()
            times.append((time.perf_counter() - start) / batch)
    medians = [statistics.median(times) for times in samples]
    return medians if len(fns) > 1 else medians[0]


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
        name = image_name(shape, dtype)

        # Already in the order the model reads: handed over as it is. Beside it, the runtime
        # calls that set_inputs makes, alone: what no caller of them can go below.
        rt = b.session([sm.tensor("x", shape, dtype=dtype, layout=UNDEFINED)],
                       [sm.output([1], op="const")])
        ours, copy, raw = median_seconds(lambda: rt.set_inputs([array], dtype, "nchw"),
                                         memcpy_of(array),
                                         raw_set_inputs_calls(rt, array, UNDEFINED))
        b.row(f"set_inputs {name}, no transposition", ours, "memcpy", copy, 1.1)
        b.row(f"set_inputs {name}, no transposition", ours, "same calls via ctypes", raw)

        # NCHW array for an NHWC model: transposed into the runtime's buffer.
        n, c, h, w = shape
        rt = b.session([sm.tensor("x", (n, h, w, c), dtype=dtype, layout=NHWC)],
                       [sm.output([1], op="const")])
        ours, copy = median_seconds(lambda: rt.set_inputs([array], dtype, "nchw"),
                                    memcpy_of(array))
        # Timed apart: its large allocations would slow whatever runs beside it.
        numpy_way = median_seconds(lambda: np.transpose(array, (0, 2, 3, 1)).tobytes())
        b.row(f"set_inputs {name}, NCHW->NHWC", ours, "memcpy", copy, 4.0)
        b.row(f"set_inputs {name}, NCHW->NHWC", ours, "numpy transpose+tobytes", numpy_way)


def record_pointer(record):
    """The (address, size) arguments that orvo_query takes for a record."""
    return ctypes.cast(ctypes.pointer(record), ctypes.c_void_p), ctypes.sizeof(record)


def raw_set_inputs_calls(rt, array, fmt):
    """The runtime calls of set_inputs (input count, input attribute, orvo_inputs_set of the
    array's own memory) through ctypes, records built once, nothing checked."""
    m = sys.modules[rt.__class__.__module__]
    counts_p = record_pointer(m.ORVOInputOutputNum())
    attr_p = record_pointer(m.ORVORtTensorAttr())
    records = (m.ORVOInput * 1)()
    records[0].buf, records[0].size = array.ctypes.data, array.nbytes
    records[0].type, records[0].fmt = sm.TYPE_CODES[str(array.dtype)], fmt
    query, inputs_set, ctx = rt.lib.orvo_query, rt.lib.orvo_inputs_set, rt.context

    def once():
        query(ctx, 0, *counts_p)
        query(ctx, 1, *attr_p)
        inputs_set(ctx, 1, records)

    once.memory = array  # the runtime reads it by address
    return once


def bench_get_outputs(b):
    for shape in [(1, 3, 640, 640), (1, 1000)]:
        rt = b.session([sm.tensor("x", (1, 4), layout=UNDEFINED)],
                       [sm.output(shape, op="const")])
        rt.set_inputs([np.zeros((1, 4), np.float32)], None, None)
        rt.run()
        values = np.zeros(shape, np.float32)
        ours, copy, fresh, raw = median_seconds(
            rt.get_outputs, memcpy_of(values), values.copy,
            raw_get_outputs_calls(rt, np.empty(shape, np.float32)))
        name = f"get_outputs {image_name(shape, 'float32')}"
        b.row(name, ours, "memcpy", copy, 1.2)
        # For context: a result must be a new array, whose memory is touched for the first time
        # (the memcpy above writes into memory already in use); and the runtime calls alone.
        b.row(name, ours, "copy into a new array", fresh)
        b.row(name, ours, "same calls via ctypes", raw)


def raw_get_outputs_calls(rt, out):
    """The runtime calls of get_outputs for one output (output count, output attribute,
    orvo_outputs_get, a copy of the values into `out`, orvo_outputs_release) through ctypes,
    records built once, nothing checked."""
    m = sys.modules[rt.__class__.__module__]
    counts_p = record_pointer(m.ORVOInputOutputNum())
    attr_p = record_pointer(m.ORVORtTensorAttr())
    outputs = (m.ORVOOutput * 1)()
    outputs[0].want_float = 1
    extend = m.ORVOOutputExtend()
    out_address, out_bytes = out.ctypes.data, out.nbytes
    query, ctx = rt.lib.orvo_query, rt.context
    outputs_get, outputs_release = rt.lib.orvo_outputs_get, rt.lib.orvo_outputs_release
    byref = ctypes.byref

    def once():
        query(ctx, 0, *counts_p)
        query(ctx, 2, *attr_p)
        outputs_get(ctx, 1, outputs, byref(extend))
        ctypes.memmove(out_address, outputs[0].buf, out_bytes)
        outputs_release(ctx, 1, outputs)

    once.memory = out  # written by address
    return once


def floor_inference(rt, array, out):
    """The runtime calls of set_inputs + run + get_outputs, straight through ctypes, with records
    built once and nothing checked."""
    m = sys.modules[rt.__class__.__module__]
    lib, ctx = rt.lib, rt.context

    counts = m.ORVOInputOutputNum()
    in_attr, out_attr = m.ORVORtTensorAttr(), m.ORVORtTensorAttr()
    counts_p, in_p, out_p = map(record_pointer, (counts, in_attr, out_attr))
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

    once.memory = array, out  # read and written by address
    return once


def bench_fixed_cost(b):
    rt = b.session([sm.tensor("x", (1, 4), layout=UNDEFINED)], [sm.output((1, 4), op="copy")])
    array = np.arange(4, dtype=np.float32).reshape(1, 4)

    def ours():
        rt.set_inputs([array], None, None)
        rt.run()
        rt.get_outputs()

    floor = floor_inference(rt, array, np.empty((1, 4), np.float32))
    ours, floor = median_seconds(ours, floor)
    b.row("set_inputs + run + get_outputs, 1x4 in/out", ours, "same calls via ctypes", floor, 2.0)


def verdict(ratio, target):
    if target is None:
        return ""
    return "met" if ratio <= target else "missed"


def print_table(rows):
    def us(seconds):
        return f"{seconds * 1e6:,.1f}"

    header = ("case", "ours (us)", "baseline", "baseline (us)", "ratio", "target", "verdict")
    lines = [header] + [
        (case, us(ours), name, us(base), f"{ratio:.2f}x", f"<= {target}x" if target else "",
         verdict(ratio, target))
        for case, ours, name, base, ratio, target in rows]
    print_columns(lines, left=(0, 2, 6))


def print_spread(runs):
    """Each ratio's lowest and highest value over the runs, and how often its target was met."""
    header = ("case", "baseline", "lowest", "highest", "target met")
    lines = [header]
    for position, (case, _, name, _, _, target) in enumerate(runs[0]):
        ratios = [rows[position][4] for rows in runs]
        met = sum(ratio <= target for ratio in ratios) if target else None
        lines.append((case, name, f"{min(ratios):.2f}x", f"{max(ratios):.2f}x",
                      f"{met} of {len(runs)}" if target else ""))
    print_columns(lines, left=(0, 1))


def print_columns(lines, left):
    widths = [max(len(line[k]) for line in lines) for k in range(len(lines[0]))]
    for i, line in enumerate(lines):
        print("  ".join(cell.ljust(w) if k in left else cell.rjust(w)
                        for k, (cell, w) in enumerate(zip(line, widths))).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))


def measure(build_dir):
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
    return b.rows


def main(build_dir, runs):
    os.environ.pop("ORVO_SIMRT_LOG", None)  # the call log would dominate every figure
    results = [measure(build_dir) for _ in range(runs)]
    print("Session benchmark, simulated runtime (no-work models), medians of the last run")
    print_table(results[-1])
    if runs > 1:
        print()
        print(f"Ratios over {runs} runs")
        print_spread(results)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build",
         int(sys.argv[2]) if len(sys.argv) > 2 else 1)
