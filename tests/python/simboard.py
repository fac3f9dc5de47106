"""A simulated board for tests of orvolite.api.orvo_runtime.

``simboard(monkeypatch, tmp_path, soc, library)`` makes the process look like a board that carries
``soc`` and has ``library`` installed as its runtime library, without touching any system path:

- a package root under ``tmp_path/board/root`` with an empty ``config/`` directory; the SoC
  catalogue (``soc_atlas.ROOT_DIR`` is patched) creates its default ``soc_atlas.yml`` there on the
  first query, or holds the entries given as ``catalogue``; ``orvo_runtime.ROOT_DIR`` points there
  too;
- a device-tree compatible file naming the SoC in lower case, entries separated by NUL
  (``DEVICE_COMPATIBLE_NODE``), the NPU node (``NPU_NODE``) and the render node
  (``NPU_DRIVER_NODE``);
- the container marker (``_DOCKERENV``) at a path that does not exist (or exists with
  ``dockerenv=True``);
- the runtime library candidates (``_RUNTIME_LIB_CANDIDATES``) with ``library`` first and two
  missing paths after it; ``LIBORVORT_PATH`` is ``library`` (a missing path without one);
- ``ORVORuntime.machine = "aarch64"`` and ``ORVORuntime.system = "Linux"``, so no adb is looked up
  or started.

Every change goes through ``monkeypatch`` and is undone after the test.

Example::

    from simboard import simboard
    from conftest import SIMRT_DIR

    def test_constructs(monkeypatch, tmp_path):
        board = simboard(monkeypatch, tmp_path, "TQ2300", SIMRT_DIR / "liborvo_simrt.so")
        rt = board.runtime.ORVORuntime(str(board.root), None, None)
        assert rt.target_soc == "TQ2300"

Options (keyword only):

- ``soc=None`` writes a compatible file that names no catalogue SoC (a board known only by its
  NPU node);
- ``compatible="..."`` writes that exact text as the compatible file (``soc`` then only names the
  library's board); ``compatible=False`` leaves the file out;
- ``npu_node=False``, ``render_node=False`` leave those nodes out;
- ``catalogue=`` a dict ``{soc: (npu_model, npu_inside, npu_assemble)}`` written as the catalogue
  file (``None`` is written as YAML null);
- ``dockerenv=True`` creates the container marker.

The result (``SimBoard``) holds the paths and the two modules ``runtime`` and ``atlas``.
"""
import dataclasses
import pathlib

from orvolite.api import orvo_runtime
from orvolite.api.npu_config import soc_atlas


@dataclasses.dataclass
class SimBoard:
    root: pathlib.Path
    config_dir: pathlib.Path
    catalogue: pathlib.Path
    compatible: pathlib.Path
    npu_node: pathlib.Path
    render_node: pathlib.Path
    dockerenv: pathlib.Path
    library: pathlib.Path
    candidates: tuple
    runtime: object = orvo_runtime
    atlas: object = soc_atlas


def _yaml_scalar(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def write_catalogue(path, entries):
    """Writes a catalogue file holding `entries` ({soc: (npu_model, npu_inside, npu_assemble)})."""
    lines = ["SoCs:"]
    for name, (model, inside, assemble) in entries.items():
        lines.append(f"    {name}:")
        lines.append(f"        npu_model: {_yaml_scalar(model)}")
        lines.append(f"        npu_inside: {_yaml_scalar(inside)}")
        lines.append(f"        npu_assemble: {_yaml_scalar(assemble)}")
    pathlib.Path(path).write_text("\n".join(lines) + "\n")


def simboard(monkeypatch, tmp_path, soc="TQ2300", library=None, *, compatible=True,
             npu_node=True, render_node=True, catalogue=None, dockerenv=False):
    base = pathlib.Path(tmp_path) / "board"
    root = base / "root"
    config_dir = root / "config"
    config_dir.mkdir(parents=True)
    nodes = base / "nodes"
    nodes.mkdir()

    catalogue_path = config_dir / "soc_atlas.yml"
    if catalogue is not None:
        write_catalogue(catalogue_path, catalogue)

    compatible_path = nodes / "compatible"
    if compatible is True:
        text = (f"board,{soc.lower()}-evb\0board,{soc.lower()}\0" if soc
                else "board,generic-npu-evb\0")
        compatible_path.write_text(text)
    elif isinstance(compatible, str):
        compatible_path.write_text(compatible)

    npu_path = nodes / "ffbc0000.npu"
    if npu_node:
        npu_path.mkdir()
    render_path = nodes / "renderD129"
    if render_node:
        render_path.write_bytes(b"")
    marker = nodes / ".dockerenv"
    if dockerenv:
        marker.write_bytes(b"")

    missing = base / "missing"
    lib_path = pathlib.Path(library) if library is not None else missing / "liborvo_runtime.so"
    candidates = (str(lib_path), str(missing / "lib64" / "liborvo_runtime.so"),
                  str(missing / "liborvort.so"))

    monkeypatch.setattr(soc_atlas, "ROOT_DIR", str(root))
    monkeypatch.setattr(orvo_runtime, "ROOT_DIR", str(root))
    monkeypatch.setattr(orvo_runtime, "DEVICE_COMPATIBLE_NODE", str(compatible_path))
    monkeypatch.setattr(orvo_runtime, "NPU_NODE", str(npu_path))
    monkeypatch.setattr(orvo_runtime, "NPU_DRIVER_NODE", str(render_path))
    monkeypatch.setattr(orvo_runtime, "LIBORVORT_PATH", str(lib_path))
    monkeypatch.setattr(orvo_runtime, "_DOCKERENV", str(marker))
    monkeypatch.setattr(orvo_runtime, "_RUNTIME_LIB_CANDIDATES", candidates)
    monkeypatch.setattr(orvo_runtime.ORVORuntime, "machine", "aarch64")
    monkeypatch.setattr(orvo_runtime.ORVORuntime, "system", "Linux")

    return SimBoard(root=root, config_dir=config_dir, catalogue=catalogue_path,
                    compatible=compatible_path, npu_node=npu_path, render_node=render_path,
                    dockerenv=marker, library=lib_path, candidates=candidates)
