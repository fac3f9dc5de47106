import inspect
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import BUILD_DIR, PACKAGE_ROOT
from orvolite.api.npu_config import soc_atlas

DEFAULT_FILE = textwrap.dedent("""\
    %YAML 1.2
    ---
    SoCs:
        TQ2201:
            npu_model: ZENA-B
            npu_inside: true
            npu_assemble: false
        TQ2202:
            npu_model: ZENA-B
            npu_inside: true
            npu_assemble: false
        TQ2400:
            npu_model: ZENA-D
            npu_inside: true
            npu_assemble: false
        TQ2100:
            npu_model: ZENA-C
            npu_inside: true
            npu_assemble: false
        TQ2300:
            npu_model: ZENA-A
            npu_inside: true
            npu_assemble: false
    """)
DEFAULT_SOCS = ["TQ2201", "TQ2202", "TQ2400", "TQ2100", "TQ2300"]
FRAME = "#" * 20

# Every query with arguments that make it read the whole catalogue or at least one entry.
QUERIES = [
    ("get_soc_atlas", ()),
    ("get_support_target_soc", ()),
    ("get_npu_inside_soc", ()),
    ("get_npu_assemble_soc", ()),
    ("get_target_npu_model", ("TQ2201",)),
    ("get_npu_model_from_target", (None,)),
    ("get_cpus_with_npu", ("zena-b",)),
    ("get_all_targets_ordered_by_npu", ()),
    ("is_target_compatible", ([],)),
]


@pytest.fixture
def root(tmp_path, monkeypatch):
    """A temporary package root with an empty config directory."""
    package_root = tmp_path / "root"
    (package_root / "config").mkdir(parents=True)
    monkeypatch.setattr(soc_atlas, "ROOT_DIR", str(package_root))
    return package_root


def catalogue_file(root):
    return root / "config" / "soc_atlas.yml"


def write(root, text):
    catalogue_file(root).write_text(textwrap.dedent(text))


def test_module_surface_in_fresh_interpreter():
    code = textwrap.dedent("""\
        import inspect
        import orvolite.api.npu_config as pkg
        from orvolite.api.npu_config import soc_atlas as m
        names = [n for n in vars(m) if not n.startswith("__")]
        print(names)
        print(m.ROOT_DIR == __import__("os").path.dirname(__import__("os").path.dirname(
            __import__("os").path.dirname(pkg.__file__))), m.current_file_path == pkg.__file__)
        print(m.yaml.__name__, m.orvoLog.__name__, hasattr(m, "__all__"))
        """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONPATH": str(BUILD_DIR)}).stdout.splitlines()
    assert out[0] == str(["os", "yaml", "orvoLog", "current_file_path", "ROOT_DIR",
                          "get_soc_atlas", "get_npu_model_from_target",
                          "get_all_targets_ordered_by_npu", "get_cpus_with_npu",
                          "is_target_compatible", "get_support_target_soc",
                          "get_target_npu_model", "get_npu_inside_soc", "get_npu_assemble_soc"])
    assert out[1:] == ["True True", "orvolite.utils.doc_codec ORVOLog False"]
    assert soc_atlas.ROOT_DIR == str(PACKAGE_ROOT)


@pytest.mark.parametrize("name, params", [
    ("get_soc_atlas", "()"), ("get_support_target_soc", "()"),
    ("get_target_npu_model", "(target_soc)"), ("get_npu_model_from_target", "(target)"),
    ("get_cpus_with_npu", "(npu_model)"), ("is_target_compatible", "(target_platform)"),
])
def test_signatures(name, params):
    assert str(inspect.signature(getattr(soc_atlas, name))) == params


def test_missing_catalogue_is_written_once_with_defaults(root):
    atlas = soc_atlas.get_soc_atlas()
    assert list(atlas) == DEFAULT_SOCS
    assert {k: dict(v) for k, v in atlas.items()}["TQ2400"] == {
        "npu_model": "ZENA-D", "npu_inside": True, "npu_assemble": False}
    path = catalogue_file(root)
    assert path.read_text() == DEFAULT_FILE
    assert os.listdir(root / "config") == ["soc_atlas.yml"]  # no temporary left beside it

    inode = path.stat().st_ino
    atlas["TQ2400"]["npu_model"] = "changed"  # the caller's copy, not the file
    assert soc_atlas.get_soc_atlas()["TQ2400"]["npu_model"] == "ZENA-D"
    assert path.stat().st_ino == inode and path.read_text() == DEFAULT_FILE


@pytest.mark.parametrize("config, error", [
    (None, FileNotFoundError),  # no config directory
    ("a file where the directory belongs\n", NotADirectoryError),
])
def test_unusable_config_directory_fails_naming_the_catalogue_and_creates_nothing(
        root, config, error):
    (root / "config").rmdir()
    if config is not None:
        (root / "config").write_text(config)
    with pytest.raises(error) as err:
        soc_atlas.get_support_target_soc()
    path = str(catalogue_file(root))
    assert (err.value.filename, err.value.filename2) == (path, None)
    assert str(err.value) == f"[Errno {err.value.errno}] {os.strerror(err.value.errno)}: {path!r}"
    assert os.listdir(root) == ([] if config is None else ["config"])
    if config is not None:
        assert (root / "config").read_text() == config


def test_failed_default_write_leaves_no_partial_file(root, monkeypatch):
    class BrokenCodec:
        load = staticmethod(soc_atlas.yaml.load)

        @staticmethod
        def dump(data, f, indent):
            f.write("SoCs:\n    TQ22")
            raise OSError("disk full")

    codec = soc_atlas.yaml
    monkeypatch.setattr(soc_atlas, "yaml", BrokenCodec)
    with pytest.raises(OSError, match="disk full"):
        soc_atlas.get_soc_atlas()
    assert os.listdir(root / "config") == []

    monkeypatch.setattr(soc_atlas, "yaml", codec)
    assert soc_atlas.get_support_target_soc() == DEFAULT_SOCS


@pytest.mark.parametrize("text, error", [
    ("", TypeError),
    ("Other:\n    TQ2201: {npu_model: ZENA-B}\n", KeyError),
    ("SoCs: [unclosed\n", Exception),
])
@pytest.mark.parametrize("name, args", QUERIES)
def test_unusable_catalogue_fails_every_query(root, text, error, name, args):
    write(root, text)
    with pytest.raises(error):
        getattr(soc_atlas, name)(*args)
    assert catalogue_file(root).read_text() == text  # never rewritten


def test_lookups_on_default_catalogue(root):
    assert soc_atlas.get_support_target_soc() == DEFAULT_SOCS
    assert soc_atlas.get_npu_inside_soc() == DEFAULT_SOCS
    assert soc_atlas.get_npu_assemble_soc() == []
    by_model = soc_atlas.get_all_targets_ordered_by_npu()
    assert type(by_model) is dict
    assert list(by_model.items()) == [("ZENA-B", ["TQ2201", "TQ2202"]), ("ZENA-D", ["TQ2400"]),
                                      ("ZENA-C", ["TQ2100"]), ("ZENA-A", ["TQ2300"])]
    cases = [
        # (function, argument, expected)
        ("get_target_npu_model", "TQ2400", "ZENA-D"),
        ("get_target_npu_model", "tq2400", None),
        ("get_target_npu_model", None, None),
        ("get_target_npu_model", "TQ9999", None),
        ("get_npu_model_from_target", "tq2400", "ZENA-D"),
        ("get_npu_model_from_target", None, None),
        ("get_npu_model_from_target", "tq9999", None),
        ("get_cpus_with_npu", "zena-b", ["TQ2201", "TQ2202"]),
        ("get_cpus_with_npu", "ZENA-X", []),
    ]
    for name, argument, expected in cases:
        assert getattr(soc_atlas, name)(argument) == expected, (name, argument)


@pytest.mark.parametrize("name, argument", [
    ("get_npu_model_from_target", 2201),
    ("get_cpus_with_npu", None),
    ("is_target_compatible", [None]),
])
def test_arguments_without_upper_raise_attribute_error(root, name, argument):
    with pytest.raises(AttributeError):
        getattr(soc_atlas, name)(argument)


def test_edited_catalogue_is_read_afresh(root):
    soc_atlas.get_soc_atlas()  # creates the default file
    write(root, """\
        Vendor: ignored
        SoCs:
            TQ2201: {npu_model: ZENA-B, npu_inside: true, npu_assemble: false}
            TQ1100: {npu_model: NEURO-X, npu_inside: false, npu_assemble: true}
            TQ2202: {npu_model: ZENA-B, npu_inside: 1, npu_assemble: "yes"}
            TQ3000: {npu_model: neuro-x, npu_inside: false, npu_assemble: false}
            TQ1200: {npu_model: NEURO-X, npu_inside: false, npu_assemble: true}
        """)
    assert soc_atlas.get_support_target_soc() == ["TQ2201", "TQ1100", "TQ2202", "TQ3000",
                                                  "TQ1200"]
    assert soc_atlas.get_npu_inside_soc() == ["TQ2201", "TQ2202"]
    assert soc_atlas.get_npu_assemble_soc() == ["TQ1100", "TQ2202", "TQ1200"]
    assert soc_atlas.get_npu_model_from_target("tq1100") == "NEURO-X"
    # A model name written in lower case in the file never matches.
    assert soc_atlas.get_cpus_with_npu("Neuro-X") == ["TQ1100", "TQ1200"]
    assert list(soc_atlas.get_all_targets_ordered_by_npu().items()) == [
        ("ZENA-B", ["TQ2201", "TQ2202"]), ("NEURO-X", ["TQ1100", "TQ1200"]),
        ("neuro-x", ["TQ3000"])]


def test_entry_lacking_a_key_fails_only_queries_that_read_it(root):
    write(root, """\
        SoCs:
            TQ2201: {npu_model: ZENA-B, npu_inside: true, npu_assemble: false}
            TQ2400: {npu_inside: true}
        """)
    assert soc_atlas.get_support_target_soc() == ["TQ2201", "TQ2400"]
    assert soc_atlas.get_npu_inside_soc() == ["TQ2201", "TQ2400"]
    assert soc_atlas.get_target_npu_model("TQ2201") == "ZENA-B"
    assert soc_atlas.is_target_compatible(["tq2201"]) is True
    for call in (soc_atlas.get_npu_assemble_soc, soc_atlas.get_all_targets_ordered_by_npu,
                 lambda: soc_atlas.get_cpus_with_npu("zena-b"),
                 lambda: soc_atlas.get_npu_model_from_target("tq2400")):
        with pytest.raises(KeyError):
            call()


def entry_text(soc):
    return str(soc_atlas.get_soc_atlas()[soc])


def test_compatibility_report(root, capsys, log_records):
    unsupported_line = "The target_platform contains platforms that are not currently supported."
    incompatible_line = "The target_platform contains incompatible NPU models, it`s not supported."
    soc_atlas.get_soc_atlas()
    cases = [
        ([], True, [], []),
        (("tq2201", "TQ2202", "tq2201"), True, [], []),
        (["TQ2201", "tq9"], False, [FRAME, "Unsupport platforms: TQ9", FRAME],
         [unsupported_line]),
        (["tq9", "TQ2201", "TQ2400", "x8", "tq9"], False,
         [FRAME, "Unsupport platforms: TQ9 X8 TQ9", FRAME], [unsupported_line]),
        (["tq2201", "Tq2400"], False,
         [FRAME, "tq2201: " + entry_text("TQ2201"), "Tq2400: " + entry_text("TQ2400"), FRAME],
         [incompatible_line]),
        # A one-shot iterator is used up by the first walk.
        ((s for s in ["tq2201", "tq2400"]), False, [FRAME, FRAME], [incompatible_line]),
    ]
    for targets, expected, printed, logged in cases:
        capsys.readouterr()
        log_records.clear()
        assert soc_atlas.is_target_compatible(targets) is expected
        assert capsys.readouterr().out.splitlines() == printed
        assert [(r.levelno, r.getMessage()) for r in log_records] == [(40, m) for m in logged]


def test_compatibility_of_non_iterable_raises_type_error(root):
    with pytest.raises(TypeError):
        soc_atlas.is_target_compatible(None)
