"""ORVORuntime binding: container check, board probes, target resolution, library search."""
import pytest

from orvolite.api import orvo_runtime as rt
from simboard import simboard

ORVORuntime = rt.ORVORuntime
DEFAULT_SOCS = ["TQ2201", "TQ2202", "TQ2400", "TQ2100", "TQ2300"]
STARS = "*" * 50


def shell(**attrs):
    """A runtime object without its constructor, holding only `attrs`."""
    obj = object.__new__(ORVORuntime)
    for name, value in attrs.items():
        setattr(obj, name, value)
    return obj


def record_calls(monkeypatch, owner, name, keep=True):
    """Records the arguments of owner.name (a static method), still calling it when `keep`."""
    calls = []
    original = getattr(owner, name)

    def recorder(*args):
        calls.append(args[0] if len(args) == 1 else args)
        return original(*args) if keep else None

    monkeypatch.setattr(owner, name, staticmethod(recorder))
    return calls


# Container check -------------------------------------------------------------------------------

GUIDANCE = [
    STARS,
    "!!! It is detected that some necessary files are missing in the container.",
    "!!! When starting the container, please use the -v parameter to map the corresponding files "
    "in the host to the container.",
    "The reference parameters of run container are as follows:",
    "    -v /dev/dri/renderD129:/dev/dri/renderD129",
    "    -v /proc/device-tree/compatible:/proc/device-tree/compatible",
    STARS,
]


def library_warnings(path):
    return [
        STARS,
        f"!!! It is detected that {path} is missing in the container.",
        "!!! Please put it into /usr/lib/ directory.",
        "!!! Or add the following parameters when running the container to map liborvort.so in "
        "the host to the container.",
        "```",
        "    -v /usr/lib/liborvort.so:/usr/lib/liborvort.so",
        "```",
        STARS,
    ]


@pytest.mark.parametrize("missing", ["compatible", "render_node"])
def test_container_without_a_device_node_prints_guidance_and_refuses(
        monkeypatch, tmp_path, capsys, missing):
    simboard(monkeypatch, tmp_path, "TQ2201", dockerenv=True, library=tmp_path / "absent.so",
             **{missing: False})
    warnings = record_calls(monkeypatch, rt.orvoLog, "w", keep=False)
    with pytest.raises(RuntimeError) as err:
        ORVORuntime._check_container()
    assert err.value.args == ()
    assert capsys.readouterr().out == "".join(line + "\n" for line in GUIDANCE)
    assert warnings == []  # the library is not examined


def test_container_without_the_library_warns_eight_lines_and_goes_on(
        monkeypatch, tmp_path, capsys):
    board = simboard(monkeypatch, tmp_path, "TQ2201", dockerenv=True,
                     library=tmp_path / "absent.so")
    seen = record_calls(monkeypatch, rt.orvoLog, "w")
    before = rt.orvoLog.warning_count
    assert ORVORuntime._check_container() is None
    assert seen == library_warnings(board.library)
    assert rt.orvoLog.warning_count == before + 8
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("dockerenv, nodes", [(False, False), (True, True)],
                         ids=["outside_container", "complete_container"])
def test_container_check_is_silent_when_nothing_is_missing_or_not_a_container(
        monkeypatch, tmp_path, capsys, dockerenv, nodes):
    library = tmp_path / "lib.so"
    if nodes:
        library.write_bytes(b"")
    simboard(monkeypatch, tmp_path, "TQ2201", library=library, dockerenv=dockerenv,
             compatible=nodes, render_node=nodes)
    seen = record_calls(monkeypatch, rt.orvoLog, "w")
    assert ORVORuntime._check_container() is None
    assert capsys.readouterr().out == "" and seen == []


# Board probes ----------------------------------------------------------------------------------

@pytest.mark.parametrize("compatible, npu_node, expected", [
    ("vendor,tq2202-evb\0vendor,tq2202\0", True, (True, "TQ2202")),
    ("vendor,tq2202-evb\0vendor,tq2202\0", False, (True, "TQ2202")),
    ("vendor,tq2201\0vendor,tq2400\0", False, (True, "TQ2400")),
    ("vendor,tq2400\0vendor,tq2201\0", False, (True, "TQ2400")),  # catalogue order wins
    ("board-with-tq2300-inside", False, (True, "TQ2300")),  # any substring
    ("vendor,TQ2201\0", False, (False, None)),  # upper case does not match
    ("vendor,TQ2201\0", True, (True, None)),
    (False, True, (True, None)),  # the NPU node alone
    (False, False, (False, None)),
])
def test_on_chip_probe(monkeypatch, tmp_path, compatible, npu_node, expected):
    simboard(monkeypatch, tmp_path, "TQ2201", compatible=compatible, npu_node=npu_node)
    result = ORVORuntime._is_npu_self()
    assert type(result) is tuple and result == expected
    assert type(result[0]) is bool
    assert shell()._is_npu_self() == expected


def test_probes_follow_the_catalogue_and_need_no_readable_node(monkeypatch, tmp_path):
    board = simboard(monkeypatch, tmp_path, "TQ2201", npu_node=False, catalogue={
        "tq2201": ("ZENA-B", True, False), "TQ2300": ("ZENA-A", False, True)},
        compatible="vendor,tq2201\0vendor,tq2300\0")
    assert ORVORuntime._is_npu_self() == (True, "tq2201")  # returned as the catalogue spells it
    assert ORVORuntime._is_npu_assembled() == (True, "TQ2300")

    board.compatible.unlink()
    board.compatible.mkdir()  # present but unreadable as text: no match, no error
    assert ORVORuntime._is_npu_self() == (False, None)
    assert ORVORuntime._is_npu_assembled() == (False, None)


def test_assembled_probe_is_false_with_the_default_catalogue(monkeypatch, tmp_path):
    simboard(monkeypatch, tmp_path, "TQ2400")
    result = ORVORuntime._is_npu_assembled()
    assert result == (False, None) and type(result[0]) is bool


def test_probes_let_catalogue_failures_through(monkeypatch, tmp_path):
    board = simboard(monkeypatch, tmp_path, "TQ2201", compatible=False)
    board.catalogue.write_text("")
    for probe in (ORVORuntime._is_npu_self, ORVORuntime._is_npu_assembled):
        with pytest.raises(TypeError):
            probe()


# Target SoC and NPU model ----------------------------------------------------------------------

@pytest.mark.parametrize("target, soc, model", [
    ("tq2202", "TQ2202", "ZENA-B"),
    ("Tq2400", "TQ2400", "ZENA-D"),
    ("TQ2300", "TQ2300", "ZENA-A"),
])
def test_explicit_target_is_upper_cased_on_any_machine(monkeypatch, tmp_path, target, soc, model):
    simboard(monkeypatch, tmp_path, "TQ2201", compatible=False, npu_node=False)
    probes = record_calls(monkeypatch, ORVORuntime, "_is_npu_self")
    obj = shell()
    obj.target_soc = obj._get_target_soc(target)
    assert (obj.target_soc, obj._get_npu_model()) == (soc, model)
    assert probes == []


@pytest.mark.parametrize("target", ["xyz", ""])
def test_unsupported_target_names_the_catalogue(monkeypatch, tmp_path, target):
    simboard(monkeypatch, tmp_path, "TQ2201")
    with pytest.raises(Exception) as err:
        shell()._get_target_soc(target=target)
    assert type(err.value) is Exception
    assert str(err.value) == (
        f"Unsupported target: {target}! Currently, ORVO Toolkit Lite support these targets: "
        "['TQ2201', 'TQ2202', 'TQ2400', 'TQ2100', 'TQ2300']")


def test_non_text_target_fails_on_upper_casing(monkeypatch, tmp_path):
    simboard(monkeypatch, tmp_path, "TQ2201")
    with pytest.raises(AttributeError):
        shell()._get_target_soc(2201)


@pytest.mark.parametrize("board_kwargs, soc, model", [
    (dict(soc="TQ2201"), "TQ2201", "ZENA-B"),
    (dict(soc=None), None, None),  # known by its NPU node only
])
def test_board_target_comes_from_the_probes(monkeypatch, tmp_path, board_kwargs, soc, model):
    simboard(monkeypatch, tmp_path, **board_kwargs)
    obj = shell()
    obj.target_soc = obj._get_target_soc(None)
    assert (obj.target_soc, obj._get_npu_model()) == (soc, model)


@pytest.mark.parametrize("inside, assembled, expected", [
    ((False, None), (True, "TQ2300"), "TQ2300"),
    ((True, "TQ2201"), (True, "TQ2300"), "TQ2201"),
    ((True, None), (True, "TQ2300"), None),
])
def test_on_chip_probe_wins_over_assembled(monkeypatch, tmp_path, inside, assembled, expected):
    simboard(monkeypatch, tmp_path, "TQ2201")
    monkeypatch.setattr(ORVORuntime, "_is_npu_self", staticmethod(lambda: inside))
    monkeypatch.setattr(ORVORuntime, "_is_npu_assembled", staticmethod(lambda: assembled))
    assert shell()._get_target_soc(None) == expected


def test_no_target_and_no_board_asks_for_one_after_both_probes(monkeypatch, tmp_path):
    simboard(monkeypatch, tmp_path, "TQ2201", compatible=False, npu_node=False)
    inside = record_calls(monkeypatch, ORVORuntime, "_is_npu_self")
    assembled = record_calls(monkeypatch, ORVORuntime, "_is_npu_assembled")
    with pytest.raises(Exception, match="^Please specify the target in init_runtime!$"):
        shell()._get_target_soc(None)
    assert (len(inside), len(assembled)) == (1, 1)


def test_probe_result_that_is_not_a_pair_is_refused(monkeypatch, tmp_path):
    simboard(monkeypatch, tmp_path, "TQ2201")
    monkeypatch.setattr(ORVORuntime, "_is_npu_self", staticmethod(lambda: (True, "TQ2201", 1)))
    with pytest.raises(ValueError):
        shell()._get_target_soc(None)


@pytest.mark.parametrize("soc, family", [
    ("TQ2201", "TQ220X"), ("tq2202", "TQ220X"), ("Tq2400", "TQ2400"), ("TQ2100", "UNKNOWN"),
    ("TQ2300", "UNKNOWN"), ("", "UNKNOWN"),
])
def test_family_directory_of_the_target(soc, family):
    assert shell(target_soc=soc)._get_github_npu_dir_with_target_soc() == family


def test_family_directory_needs_a_text_target():
    with pytest.raises(AttributeError):
        shell(target_soc=None)._get_github_npu_dir_with_target_soc()


def test_npu_model_lookup_is_exact(monkeypatch, tmp_path):
    simboard(monkeypatch, tmp_path, "TQ2201")
    assert shell(target_soc="tq2400")._get_npu_model() is None
    assert shell(target_soc=None)._get_npu_model() is None


# Library search --------------------------------------------------------------------------------

def search_shell(**attrs):
    values = dict(target=None, target_soc="TQ2400", npu_model="ZENA-D")
    values.update(attrs)
    return shell(**values)


@pytest.mark.parametrize("present, chosen", [
    ((0, 1, 2), 0), ((2,), 2), ((1,), 1), ((1, 2), 1),
])
def test_search_takes_the_first_existing_candidate(monkeypatch, tmp_path, present, chosen):
    simboard(monkeypatch, tmp_path, "TQ2400")
    candidates = tuple(str(tmp_path / f"candidate{i}.so") for i in range(3))
    for i in present:
        (tmp_path / f"candidate{i}.so").write_bytes(b"")
    monkeypatch.setattr(rt, "_RUNTIME_LIB_CANDIDATES", candidates)
    assert search_shell()._get_orvo_api_lib_path() == candidates[chosen]


@pytest.mark.parametrize("board_kwargs, target", [
    (dict(), "TQ2400"),  # the board's own SoC, given explicitly
    (dict(compatible=False, npu_node=False), None),
    (dict(compatible=False, npu_node=False), "TQ2400"),
])
def test_search_refuses_other_hosts_and_explicit_targets(monkeypatch, tmp_path, board_kwargs,
                                                        target):
    simboard(monkeypatch, tmp_path, "TQ2400", **board_kwargs)
    lib = tmp_path / "lib.so"
    lib.write_bytes(b"")
    monkeypatch.setattr(rt, "_RUNTIME_LIB_CANDIDATES", (str(lib),))
    with pytest.raises(Exception) as err:
        search_shell(target=target)._get_orvo_api_lib_path()
    assert type(err.value) is Exception
    assert str(err.value) == "Unsupported run platform: Linux aarch64"


@pytest.mark.parametrize("soc, named", [("TQ2400", "TQ2400"), (None, "None")])
def test_search_without_any_library_names_the_probed_soc(monkeypatch, tmp_path, soc, named):
    simboard(monkeypatch, tmp_path, soc)
    with pytest.raises(Exception) as err:
        search_shell()._get_orvo_api_lib_path()
    first, second, last = str(err.value).split("\n")
    assert first == f"Can not find dynamic library on {named}!"
    assert second == ("Please download the liborvort.so from the NPU runtime release for 64-bit "
                      "Arm Linux (Linux aarch64) and move it to directory /usr/lib/")
    assert last == ""


NO_MODEL = {"TQ2201": (None, True, False)}
NO_LIBRARY = ("Can not find dynamic library on None!\nPlease download the liborvort.so from the "
              "NPU runtime release for 64-bit Arm Linux (Linux aarch64) and move it to directory "
              "/usr/lib/\n")


def no_model_message(soc):
    return (f"Can not find the NPU model of target SoC {soc}! The SoC could not be identified or "
            "has no NPU model in the catalogue.")


@pytest.mark.parametrize("board_kwargs, target, machine, library, target_soc, message", [
    # The library is found: the missing model is named before anything loads.
    (dict(soc=None), None, "aarch64", True, None, no_model_message(None)),  # NPU node only
    (dict(soc="TQ2201", catalogue=NO_MODEL), None, "aarch64", True, "TQ2201",
     no_model_message("TQ2201")),
    # The search's own refusals come first.
    (dict(soc="TQ2201", catalogue=NO_MODEL, compatible=False, npu_node=False), "tq2201", "x86_64",
     True, "TQ2201", "Unsupported run platform: Linux x86_64"),
    (dict(soc="TQ2201", catalogue=NO_MODEL), "TQ2201", "aarch64", True, "TQ2201",
     "Unsupported run platform: Linux aarch64"),
    (dict(soc=None), None, "aarch64", False, None, NO_LIBRARY),
])
def test_missing_npu_model_is_explained_after_the_search_before_anything_loads(
        monkeypatch, tmp_path, board_kwargs, target, machine, library, target_soc, message):
    lib = tmp_path / "not_a_library.so"
    if library:
        lib.write_text("not a library")
    simboard(monkeypatch, tmp_path, library=lib, **board_kwargs)
    monkeypatch.setattr(ORVORuntime, "machine", machine)
    loads = []
    monkeypatch.setattr(rt, "CDLL", lambda *args: loads.append(args))
    obj = shell(target=target, lib=None, is_npu_self=ORVORuntime._is_npu_self()[0])
    obj.target_soc = obj._get_target_soc(target)
    obj.npu_model = obj._get_npu_model()
    assert (obj.target_soc, obj.npu_model) == (target_soc, None)
    with pytest.raises(Exception) as err:
        obj._load_library()
    assert type(err.value) is Exception
    assert str(err.value) == message
    assert loads == [] and obj.lib is None


def test_unloadable_library_leaves_lib_unset(monkeypatch, tmp_path):
    lib = tmp_path / "not_a_library.so"
    lib.write_text("not a library")
    simboard(monkeypatch, tmp_path, "TQ2400", library=lib)
    obj = search_shell(lib=None, is_npu_self=True)
    with pytest.raises(OSError):
        obj._load_library()
    assert obj.lib is None


# Dynamic loader --------------------------------------------------------------------------------

def fake_cdll(monkeypatch, failing=()):
    calls = []

    def cdll(name):
        calls.append(name)
        if name in failing:
            raise OSError(f"{name}: cannot open shared object file")
        return f"<{name}>"

    monkeypatch.setattr(rt, "CDLL", cdll)
    return calls


@pytest.mark.parametrize("platform, failing, loaded, calls, debug", [
    ("Linux_x64", (), "<libdl.so.2>", ["libdl.so.2"], []),
    ("Linux_x64", ("libdl.so.2",), "<libdl.so>", ["libdl.so.2", "libdl.so"],
     ["libdl.so.2: cannot open shared object file"]),
    ("Darwin_x64", (), "<libdl.dylib>", ["libdl.dylib"], []),
])
def test_libdl_names_and_fallback(monkeypatch, platform, failing, loaded, calls, debug):
    made = fake_cdll(monkeypatch, failing)
    logged = record_calls(monkeypatch, rt.orvoLog, "d", keep=False)
    assert shell(os_platform=platform)._load_libdl() == loaded
    assert made == calls
    assert [str(e) for e in logged] == debug and all(isinstance(e, OSError) for e in logged)


@pytest.mark.parametrize("platform, failing, calls", [
    ("Linux_x64", ("libdl.so.2", "libdl.so"), ["libdl.so.2", "libdl.so"]),
    ("Darwin_x64", ("libdl.dylib",), ["libdl.dylib"]),
])
def test_libdl_last_failure_reaches_the_caller(monkeypatch, platform, failing, calls):
    made = fake_cdll(monkeypatch, failing)
    record_calls(monkeypatch, rt.orvoLog, "d", keep=False)
    with pytest.raises(OSError, match=calls[-1]):
        shell(os_platform=platform)._load_libdl()
    assert made == calls


def test_libdl_loads_the_real_loader_on_this_host():
    if ORVORuntime.os_platform != "Linux_x64":
        pytest.skip("a Linux host")
    loader = shell(os_platform=ORVORuntime.os_platform)._load_libdl()
    assert callable(loader.dlclose)
