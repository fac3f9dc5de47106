"""A simulated board outside the tests: the demo and the benchmark put the package's board paths,
container marker and runtime library candidates on files of their own (the logic of
tests/python/simboard.py), and undo it when done.

Needs the build directory on sys.path (PYTHONPATH) before it is imported.
"""
import pathlib
import sys

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "python"))

import simboard  # noqa: E402  (needs the path above)
import simrt_model  # noqa: E402,F401  (re-exported for the callers)


class Patches:
    """The one operation simboard needs of a monkeypatch: setattr, undone by undo()."""

    def __init__(self):
        self._saved = []

    def setattr(self, target, name, value):
        self._saved.append((target, name, getattr(target, name)))
        setattr(target, name, value)

    def undo(self):
        while self._saved:
            target, name, value = self._saved.pop()
            setattr(target, name, value)


def library_path(build_dir):
    return pathlib.Path(build_dir).resolve() / "tests" / "simrt" / simrt_model.LIBRARY


def open_board(patches, workdir, build_dir, soc="TQ2300"):
    """Makes this process look like a board carrying `soc` with the simulated runtime library
    installed; every change goes through `patches`."""
    library = library_path(build_dir)
    if not library.exists():
        raise SystemExit(f"simulated runtime library missing: {library} (build it first)")
    return simboard.simboard(patches, workdir, soc, library)
