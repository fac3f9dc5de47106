"""One inference end to end on a SIMULATED board.

There is no NPU here: the process is made to look like a TQ2300 board (device-tree and driver
nodes in a temporary directory, machine "aarch64") whose runtime library is the simulated one
built from tests/simrt. Its model is a small JSON description inside a real model container; it
computes output = 2 * input + 1 on the CPU.

Run with the build directory on PYTHONPATH: /usr/bin/python3 demo/run_demo.py <build dir>
"""
import json
import pathlib
import sys
import tempfile

import numpy as np

from orvolite.api.orvo_model import ORVOModel

from simulated_board import Patches, open_board, simrt_model as sm


def write_model(path):
    """A model container holding the simulated runtime's model description."""
    description = sm.model(
        inputs=[sm.tensor("image", [1, 4, 4, 3], dtype="uint8", layout="nhwc")],
        outputs=[sm.output([1, 4, 4, 3], op="affine", input=0, scale=2.0, bias=1.0,
                           name="scaled")],
        api_version="1.6.0", drv_version="0.9.6",
        perf_detail="simulated NPU: 1 layer (affine x*2+1), 48 elements, no real hardware\n")
    model = ORVOModel()
    model.set_data(sm.export_section(description),
                   json.dumps({"target_platform": ["TQ2300"]}).encode(), None, None)
    assert model.save(str(path)) == 0
    model.release()


def main(build_dir):
    print("=" * 70)
    print("orvolite demo: one inference on a SIMULATED board (no NPU hardware here).")
    print("The runtime library is the simulated one built from tests/simrt.")
    print("=" * 70)
    patches = Patches()
    with tempfile.TemporaryDirectory(prefix="orvo-demo-") as tmp:
        try:
            board = open_board(patches, pathlib.Path(tmp), build_dir)
            runtime = board.runtime
            model_path = pathlib.Path(tmp) / "demo.orvo"
            write_model(model_path)

            model = ORVOModel()
            assert model.load(str(model_path)) == 0
            print(f"model container: {model_path.name}, {len(model.orvo_data)} bytes, "
                  f"version {model.orvo_version}")

            rt = runtime.ORVORuntime(str(board.root), None, None, perf_debug=True)
            print(f"board: {rt.target_soc} (simulated), NPU model {rt.npu_model}, "
                  f"machine {rt.machine}")
            try:
                rt.build_graph(model.orvo_data)
                print(rt.get_sdk_version()[0], end="")

                # The caller's image is NCHW; the model wants NHWC, so set_inputs transposes it.
                image = np.arange(48, dtype=np.uint8).reshape(1, 3, 4, 4)
                print(f"input: uint8 array {image.shape} given as NCHW")
                rt.set_inputs([image], "uint8", "nchw")
                code = rt.run()
                print(f"run: result code {code}")
                (output,) = rt.get_outputs()
                expected = image.transpose(0, 2, 3, 1).astype(np.float32) * 2 + 1
                print(f"output: {output.dtype} array {output.shape} (NHWC)")
                print(output)
                print("output equals 2 * transposed input + 1:",
                      bool(np.array_equal(output, expected)))
                print("perf:", rt.get_run_perf(), end="")
            finally:
                rt.release()
                model.release()
            print("released; done (simulated board).")
        finally:
            patches.undo()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build")
