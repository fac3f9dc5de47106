"""orvo_platform_utils: host platform names and the supported-target report, against model files
written with ORVOModel and a catalogue in a temporary package root."""
import collections
import json
import os
import types

import pytest

from conftest import PACKAGE_ROOT

from orvolite.api import orvo_platform_utils as pu
from orvolite.api.npu_config import soc_atlas
from orvolite.api.orvo_model import ORVOModel

STARS = "*" * 50
CATALOGUE_WITH_TQ1100 = """%YAML 1.2
---
SoCs:
    TQ2201: {npu_model: ZENA-B, npu_inside: true, npu_assemble: false}
    TQ1100: {npu_model: ZENA-B, npu_inside: true, npu_assemble: false}
    TQ2300: {npu_model: ZENA-A, npu_inside: true, npu_assemble: false}
"""


def test_module_names_in_binding_order():
    assert [k for k in vars(pu) if not k.startswith("__")] == [
        "platform", "os", "json", "OrderedDict", "ORVOModel", "orvoLog",
        "get_npu_model_from_target", "get_all_targets_ordered_by_npu", "get_cpus_with_npu",
        "initpy_file_path", "ROOT_DIR", "get_host_os_platform", "os_platform",
        "get_liborvo_api_require_dll_dir", "list_support_target_platform",
    ]
    assert pu.ORVOModel is ORVOModel and pu.OrderedDict is collections.OrderedDict
    assert pu.get_cpus_with_npu is soc_atlas.get_cpus_with_npu
    assert pu.initpy_file_path == str(PACKAGE_ROOT / "api" / "__init__.py")
    assert pu.ROOT_DIR == str(PACKAGE_ROOT) and not pu.ROOT_DIR.endswith("..")
    assert pu.os_platform == pu.get_host_os_platform()


@pytest.mark.parametrize(
    "system, width, expected",
    [
        ("Darwin", "64bit", "macOS_x64"),
        ("Linux", "64bit", "Linux_x64"),
        ("Linux", "32bit", "Linux_x32"),
        ("Windows", "64bit", "Windows_x64"),
        ("", "64bit", "_x64"),
        ("", "", "_x32"),
    ],
)
def test_get_host_os_platform(monkeypatch, system, width, expected):
    fake = types.SimpleNamespace(system=lambda: system, architecture=lambda: (width, "ELF"))
    monkeypatch.setattr(pu, "platform", fake)
    assert pu.get_host_os_platform() == expected


def test_dll_dir_only_for_64_bit_windows_read_at_call_time(monkeypatch):
    monkeypatch.setattr(pu, "ROOT_DIR", "/pkg")
    for platform_name in ("Linux_x64", "Windows_x32", "macOS_x64"):
        monkeypatch.setattr(pu, "os_platform", platform_name)
        assert pu.get_liborvo_api_require_dll_dir() is None
    monkeypatch.setattr(pu, "os_platform", "Windows_x64")
    assert pu.get_liborvo_api_require_dll_dir() == os.path.join(
        "/pkg", "api\\lib\\hardware\\Windows_x64")
    assert pu.get_liborvo_api_require_dll_dir.__doc__
    with pytest.raises(TypeError):
        pu.get_liborvo_api_require_dll_dir(1)
    with pytest.raises(TypeError):
        pu.get_host_os_platform(1)


@pytest.fixture
def catalogue(tmp_path, monkeypatch):
    """A temporary package root; its catalogue is the built-in one unless a text is given."""
    root = tmp_path / "root"
    (root / "config").mkdir(parents=True)
    monkeypatch.setattr(soc_atlas, "ROOT_DIR", str(root))

    def write(text):
        (root / "config" / "soc_atlas.yml").write_text(text)

    return write


@pytest.fixture
def model_file(tmp_path):
    def make(config, name="m.orvo"):
        model = ORVOModel()
        data = config if isinstance(config, bytes) else json.dumps(config).encode()
        model.set_data(b"export", data, None, None)
        path = tmp_path / name
        assert model.save(str(path)) == 0
        return str(path)

    return make


def test_listing_mode_prints_families(catalogue, capsys):
    assert pu.list_support_target_platform(None) is None
    assert capsys.readouterr().out == "\n".join([
        STARS,
        "All ORVO Toolkit supported target platforms:",
        "chip family 1: TQ2201,TQ2202",
        "chip family 2: TQ2400",
        "chip family 3: TQ2100",
        "chip family 4: TQ2300",
        STARS,
    ]) + "\n"


def test_listing_mode_with_an_empty_catalogue(catalogue, capsys):
    catalogue("SoCs: {}\n")
    assert pu.list_support_target_platform(model_path=None) is None
    assert capsys.readouterr().out == (
        f"{STARS}\nAll ORVO Toolkit supported target platforms:\n\n{STARS}\n")


def test_model_mode_prints_and_returns_both_lists(catalogue, model_file, capsys):
    path = model_file(collections.OrderedDict([("name", "x"), ("target_platform", ["tq2400"])]))
    result = pu.list_support_target_platform(path)
    assert type(result) is collections.OrderedDict
    assert list(result.items()) == [
        ("filled_target_platform", ["tq2400"]), ("support_target_platform", ["TQ2400"])]
    assert capsys.readouterr().out == "\n".join([
        STARS,
        "Target platforms filled in ORVO model:         ['tq2400']",
        "Target platforms supported by this ORVO model: ['TQ2400']",
        STARS,
    ]) + "\n"


@pytest.mark.parametrize(
    "catalogue_text, config, filled, supported",
    [
        # only the first target selects the NPU model; the filled list stays as written
        (None, {"target_platform": ["tq2201", "tq2400"]}, ["tq2201", "tq2400"],
         ["TQ2201", "TQ2202"]),
        (CATALOGUE_WITH_TQ1100, {"other": 1}, [], ["TQ2201", "TQ1100"]),
        # targets the catalogue does not know are supported by nothing
        (None, {"other": 1}, [], []),
        (None, {"target_platform": ["tq9999", "tq2400"]}, ["tq9999", "tq2400"], []),
        (None, {"target_platform": [None]}, [None], []),
        # a string is indexed like a list: its first letter is the target
        (None, {"target_platform": "tq2400"}, "tq2400", []),
    ],
)
def test_model_mode_cases(catalogue, model_file, capsys, catalogue_text, config, filled,
                          supported):
    if catalogue_text:
        catalogue(catalogue_text)
    result = pu.list_support_target_platform(model_file(config))
    assert result == {"filled_target_platform": filled, "support_target_platform": supported}
    out = capsys.readouterr().out.splitlines()
    assert out[1] == f"Target platforms filled in ORVO model:         {filled}"
    assert out[2] == f"Target platforms supported by this ORVO model: {supported}"


@pytest.mark.parametrize(
    "config, error",
    [
        (b"not json", json.JSONDecodeError),
        (b"\xff\xfe", UnicodeDecodeError),
        ([1, 2], AttributeError),
        ({"target_platform": []}, IndexError),
        ({"target_platform": {"a": 1}}, KeyError),
        ({"target_platform": [5]}, AttributeError),
    ],
)
def test_model_mode_errors_print_nothing(catalogue, model_file, capsys, config, error):
    path = model_file(config)
    with pytest.raises(error):
        pu.list_support_target_platform(path)
    assert capsys.readouterr().out == ""


def test_model_path_errors(catalogue, tmp_path, capsys):
    with pytest.raises(FileNotFoundError):
        pu.list_support_target_platform("")
    with pytest.raises(TypeError):
        pu.list_support_target_platform()
    with pytest.raises(TypeError):
        pu.list_support_target_platform(None, None)
    assert capsys.readouterr().out == ""
