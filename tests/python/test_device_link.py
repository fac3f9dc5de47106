"""Device link: where adb and relayd lie, the boards they list, and the adb forward of relayd.

The adb and relayd programs are small sh scripts placed in a temporary package root: they log their
arguments and answer each command with scripted output and exit codes.
"""
import os
import pathlib
import shlex
import types

import pytest

from orvolite.api import orvo_runtime as rt

ORVORuntime = rt.ORVORuntime

HOSTS = {
    "linux": dict(machine="x86_64", system="Linux", os_platform="Linux_x64", architecture="64bit"),
    "linux32": dict(machine="x86_64", system="Linux", os_platform="Linux_x32",
                    architecture="32bit"),
    "board": dict(machine="aarch64", system="Linux", os_platform="Linux_x64",
                  architecture="64bit"),
    "mac": dict(machine="x86_64", system="Darwin", os_platform="Darwin_x64",
                architecture="64bit"),
    "windows": dict(machine="AMD64", system="Windows", os_platform="Windows_x64",
                    architecture="64bit"),
}

WINDOWS_RELAYD = "3rdparty\\platform-tools\\relayd\\windows-x86_64\\relayd.exe"
RELAYD_DIRS = {"board": "linux-aarch64", "linux": "linux-x86_64", "mac": "macOS_x64"}

TOOL_SCRIPT = r"""#!/bin/sh
state={state}
for a in "$@"; do printf '%s\037' "$a"; done >> "$state/calls"
echo >> "$state/calls"
[ "$1" = "-s" ] && shift 2
case "$*" in
  "") key=proxy ;;
  "devices") key=devices ;;
  "forward --list") key=list ;;
  "forward --remove localabstract:relayd") key=remove ;;
  "forward localabstract:relayd local:relayd") key=add ;;
  *) key=other ;;
esac
if [ "$key" = proxy ]; then
  # Serves until stopped, talking on both output streams like a real proxy.
  while :; do echo serving; echo serving >&2; sleep 0.1; done
fi
[ -f "$state/$key.out" ] && cat "$state/$key.out"
[ -f "$state/$key.err" ] && cat "$state/$key.err" >&2
exit "$(cat "$state/$key.rc" 2>/dev/null || echo 0)"
"""


class FakeTool:
    """A fake adb or relayd program at `path`, keeping its scripted answers in `state`."""

    def __init__(self, path, state):
        self.path = pathlib.Path(path)
        self.state = pathlib.Path(state)
        self.state.mkdir(parents=True)
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self.path.write_text(TOOL_SCRIPT.format(state=shlex.quote(str(self.state))))
        self.path.chmod(0o755)

    def answer(self, key, out="", err="", rc=0):
        """Scripts the reply to one command: devices, list, remove, add."""
        (self.state / f"{key}.out").write_bytes(out.encode() if isinstance(out, str) else out)
        (self.state / f"{key}.err").write_bytes(err.encode())
        (self.state / f"{key}.rc").write_text(str(rc))

    def calls(self):
        log = self.state / "calls"
        if not log.exists():
            return []
        return [line.split("\x1f")[:-1] for line in log.read_text().split("\n")[:-1]]


def pose_as(monkeypatch, host, npu_board=False):
    """Makes ORVORuntime see `host` and the board probe answer `npu_board`."""
    for name, value in HOSTS[host].items():
        monkeypatch.setattr(ORVORuntime, name, value)
    monkeypatch.setattr(ORVORuntime, "_is_npu_self",
                        staticmethod(lambda: (npu_board, "TQ2300" if npu_board else None)))


@pytest.fixture
def package(monkeypatch, tmp_path):
    """Makes a package root named `name` under tmp_path the ROOT_DIR; returns a tool factory."""

    def make(name="pkg"):
        root = tmp_path / name
        root.mkdir()
        monkeypatch.setattr(rt, "ROOT_DIR", str(root))
        made = {}

        def tool(path):
            made[path] = FakeTool(path, tmp_path / f"state{len(made)}")
            return made[path]

        return types.SimpleNamespace(root=root, tool=tool)

    return make


@pytest.fixture
def log(monkeypatch):
    """Records what goes through orvoLog (still logging it, and still raising from e)."""
    records = []
    for level in ("d", "i", "e"):
        original = getattr(rt.orvoLog, level)

        def recorder(msg, *rest, _level=level, _original=original):
            records.append((_level, msg) + tuple(rest))
            return _original(msg, *rest)

        monkeypatch.setattr(rt.orvoLog, level, staticmethod(recorder))
    return records


# Tool locations ------------------------------------------------------------------------------

@pytest.mark.parametrize("host", sorted(HOSTS))
def test_tool_paths_follow_the_host(monkeypatch, package, host):
    root = str(package("pkg").root)
    pose_as(monkeypatch, host)
    adb = ORVORuntime._get_adb_path()
    relayd = ORVORuntime._get_relayd_path()
    if host == "linux":
        assert adb == os.path.join(root, "3rdparty", "platform-tools", "adb", "linux-x86_64", "adb")
    else:
        assert adb is None
    if host in RELAYD_DIRS:
        assert relayd == os.path.join(root, "3rdparty", "platform-tools", "relayd",
                                      RELAYD_DIRS[host], "relayd")
    elif host == "windows":
        assert relayd == root + os.sep + WINDOWS_RELAYD
    else:
        assert relayd is None


@pytest.mark.parametrize("machine, os_platform, expected", [
    ("aarch64", "Darwin_x64", "linux-aarch64"),  # the Arm build whatever the system
    ("amd64", "Linux_x64", "windows"),  # the Windows name test ignores letter case
    ("AArch64", "Linux_x64", None),  # the others do not
    ("riscv64", "Linux_x64", None),
    ("x86_64", "Windows_x64", None),
])
def test_relayd_path_tests_in_order(monkeypatch, package, machine, os_platform, expected):
    root = str(package().root)
    monkeypatch.setattr(ORVORuntime, "machine", machine)
    monkeypatch.setattr(ORVORuntime, "os_platform", os_platform)
    relayd = ORVORuntime._get_relayd_path()
    if expected is None:
        assert relayd is None
    elif expected == "windows":
        assert relayd == os.path.join(root, WINDOWS_RELAYD)
    else:
        assert relayd == os.path.join(root, "3rdparty", "platform-tools", "relayd", expected,
                                      "relayd")


def test_tool_paths_are_read_at_call_time_and_refuse_arguments(monkeypatch, package):
    pose_as(monkeypatch, "linux")
    first = ORVORuntime._get_adb_path()
    package("other")
    assert ORVORuntime._get_adb_path() != first
    for operation in (ORVORuntime._get_adb_path, ORVORuntime._get_relayd_path,
                      ORVORuntime.get_adb_devices, ORVORuntime.get_ntb_devices):
        with pytest.raises(TypeError):
            operation(1)


# Board listings -------------------------------------------------------------------------------

ADB_LISTING = ("List of devices attached\r\n"
               "serial-A\tdevice\r\n"
               "serial-B\tunauthorized\n"
               "\n"
               "two\t\ttabs\n"
               " spaced\tdevice\n"
               "no-tab-here\n"
               "serial-C\toffline")

RELAYD_LISTING = ("id   name   type\n"
                  "b1 first USB_DEVICE\n"
                  "  b2\tsecond   PCIE  \r\n"
                  "b3 third usb_device\n"
                  "b4 USB_DEVICE\n"
                  "b5 fifth x PCIE\n"
                  "b6 sixth NET\n"
                  "\n"
                  "b1 again PCIE")


def relayd_at(package_ns):
    return package_ns.tool(ORVORuntime._get_relayd_path())


def test_adb_listing_reads_serials_after_the_header(monkeypatch, package):
    pkg = package()
    pose_as(monkeypatch, "linux")
    adb = pkg.tool(ORVORuntime._get_adb_path())
    adb.answer("devices", ADB_LISTING)
    assert ORVORuntime.get_adb_devices() == ["serial-A", "serial-B", " spaced", "serial-C"]
    assert adb.calls() == [["devices"]]


@pytest.mark.parametrize("out", ["", "List of devices attached\n", "serial-A\tdevice\n"])
def test_adb_listing_without_board_lines_is_empty(monkeypatch, package, out):
    pkg = package()
    pose_as(monkeypatch, "linux")
    pkg.tool(ORVORuntime._get_adb_path()).answer("devices", out)
    assert ORVORuntime.get_adb_devices() == []


@pytest.mark.parametrize("host", ["linux", "windows", "mac", "board"])
def test_relayd_listing_keeps_usb_and_pcie_boards_on_every_host(monkeypatch, package, host):
    pkg = package()
    pose_as(monkeypatch, host)
    relayd = relayd_at(pkg)
    relayd.answer("devices", RELAYD_LISTING)
    assert ORVORuntime.get_ntb_devices() == ["b1", "b2", "b1"]
    assert relayd.calls() == [["devices"]]


@pytest.mark.parametrize("host", ["windows", "mac", "board"])
def test_adb_listing_is_empty_on_hosts_without_adb(monkeypatch, package, host):
    pkg = package()
    pose_as(monkeypatch, host)
    adb = pkg.tool(pkg.root / "3rdparty" / "platform-tools" / "adb" / "linux-x86_64" / "adb")
    assert ORVORuntime.get_adb_devices() == []
    assert adb.calls() == []


def test_adb_listing_refuses_aarch64_in_any_letter_case(monkeypatch, package):
    pkg = package()
    pose_as(monkeypatch, "linux32")
    monkeypatch.setattr(ORVORuntime, "machine", "AArch64")
    assert ORVORuntime.get_adb_devices() == []


def test_listings_on_an_npu_board_run_nothing(monkeypatch, package):
    package()
    pose_as(monkeypatch, "linux", npu_board=True)
    looked_up = []
    for name in ("_get_adb_path", "_get_relayd_path"):
        monkeypatch.setattr(ORVORuntime, name,
                            staticmethod(lambda name=name: looked_up.append(name)))
    adb_devices, ntb_devices = ORVORuntime.get_adb_devices(), ORVORuntime.get_ntb_devices()
    assert adb_devices == [] and ntb_devices == []
    assert adb_devices is not ntb_devices
    assert looked_up == []


@pytest.mark.parametrize("listing, tool", [(ORVORuntime.get_adb_devices, "adb"),
                                           (ORVORuntime.get_ntb_devices, "relayd")])
def test_failed_listing_logs_code_and_text_then_raises_empty_runtime_error(
        monkeypatch, package, log, listing, tool):
    pkg = package()
    pose_as(monkeypatch, "linux")
    path = ORVORuntime._get_adb_path() if tool == "adb" else ORVORuntime._get_relayd_path()
    pkg.tool(path).answer("devices", "ignored\tdevice\n", "error: daemon not running\n", rc=1)
    with pytest.raises(RuntimeError) as err:
        listing()
    assert err.value.args == ()
    assert log == [("e", f"Execute {tool} devices failed, ret code: 1. "
                         "error: daemon not running\n", False)]


@pytest.mark.parametrize("listing, tool, host", [
    (ORVORuntime.get_adb_devices, "adb", "linux"),
    (ORVORuntime.get_ntb_devices, "relayd", "linux"),
    (ORVORuntime.get_ntb_devices, "relayd", "mac"),
    (ORVORuntime.get_ntb_devices, "relayd", "board"),
])
def test_listing_program_that_cannot_start_is_a_logged_failure(
        monkeypatch, package, log, listing, tool, host):
    pkg = package()
    pose_as(monkeypatch, host)
    path = ORVORuntime._get_adb_path() if tool == "adb" else ORVORuntime._get_relayd_path()
    with pytest.raises(RuntimeError):
        listing()
    assert log == [("e", f"Execute {tool} devices failed, ret code: 2. "
                         f"[Errno 2] No such file or directory: {path!r}", False)]
    # Present but not executable: the same path.
    pkg.tool(path).path.chmod(0o644)
    del log[:]
    with pytest.raises(RuntimeError):
        listing()
    assert log[0][1].startswith(f"Execute {tool} devices failed, ret code: 13. ")


def decide_ntb():
    return object.__new__(ORVORuntime)._whether_device_use_ntb(ORVORuntime._get_relayd_path(),
                                                               None)


@pytest.mark.parametrize("listing, failure", [
    (ORVORuntime.get_ntb_devices, RuntimeError()),
    (decide_ntb, Exception("Init runtime environment failed!")),
])
def test_relayd_listing_on_windows_lets_start_errors_through_unlogged(
        monkeypatch, package, log, listing, failure):
    pkg = package("pkg root")
    pose_as(monkeypatch, "windows")
    path = ORVORuntime._get_relayd_path()
    with pytest.raises(FileNotFoundError) as err:
        listing()
    assert err.value.filename == path
    relayd = pkg.tool(path)
    relayd.path.chmod(0o644)
    with pytest.raises(PermissionError):
        listing()
    assert log == []

    # A program that starts and ends with a non-zero code is still a logged failure.
    relayd.path.chmod(0o755)
    relayd.answer("devices", "b1 x PCIE\n", "relayd: no driver\n", rc=3)
    with pytest.raises(Exception) as err:
        listing()
    assert type(err.value) is type(failure) and err.value.args == failure.args
    assert log == [("e", "Execute relayd devices failed, ret code: 3. relayd: no driver\n", False)]
    assert relayd.calls() == [["devices"]]


def test_listings_take_package_paths_with_blanks_and_shell_characters_literally(
        monkeypatch, package, tmp_path):
    monkeypatch.chdir(tmp_path)
    pkg = package("pkg root; $(touch injected) `touch injected`")
    pose_as(monkeypatch, "linux")
    pkg.tool(ORVORuntime._get_adb_path()).answer("devices", "header\nserial-A\tdevice\n")
    relayd_at(pkg).answer("devices", "b1 x PCIE\n")
    assert ORVORuntime.get_adb_devices() == ["serial-A"]
    assert ORVORuntime.get_ntb_devices() == ["b1"]
    assert not (tmp_path / "injected").exists()


@pytest.mark.parametrize("listing", [ORVORuntime.get_adb_devices, ORVORuntime.get_ntb_devices])
def test_listing_without_a_program_path_is_a_type_error(monkeypatch, package, log, listing):
    package()
    pose_as(monkeypatch, "linux32")
    with pytest.raises(TypeError):
        listing()
    assert log == []


def test_board_probe_errors_pass_out_of_the_listings(monkeypatch, package):
    package()
    pose_as(monkeypatch, "linux")

    def probe():
        raise OSError("probe failed")

    monkeypatch.setattr(ORVORuntime, "_is_npu_self", staticmethod(probe))
    for listing in (ORVORuntime.get_adb_devices, ORVORuntime.get_ntb_devices):
        with pytest.raises(OSError, match="probe failed"):
            listing()


# adb forward -----------------------------------------------------------------------------------

NOT_FOUND = "error: listener 'localabstract:relayd' not found"
REMOVE = ["forward", "--remove", "localabstract:relayd"]
ADD = ["forward", "localabstract:relayd", "local:relayd"]


@pytest.fixture
def adb(monkeypatch, package):
    pkg = package()
    pose_as(monkeypatch, "linux")
    return pkg.tool(ORVORuntime._get_adb_path())


@pytest.mark.parametrize("out, err, rc, expected", [
    ("SER1 localabstract:relayd local:relayd\n", "", 0, True),
    ("SER2 localabstract:other localabstract:other\n", "", 0, True),  # any socket, any board
    ("SER1 tcp:5555 tcp:5555\n", "", 0, False),
    ("", "", 0, False),
    ("", "error: localabstract listing failed\n", 1, False),  # failure is silent and False
])
def test_forward_listing_looks_for_any_abstract_socket(adb, capsys, out, err, rc, expected):
    adb.answer("list", out, err, rc)
    assert ORVORuntime._whether_device_using_adb_forward(str(adb.path)) is expected
    assert adb.calls() == [["forward", "--list"]]
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize("device_id, prefix", [("SER1", ["-s", "SER1"]), (None, [])])
@pytest.mark.parametrize("remove, add, result, stderr, ran", [
    ((1, "adb: " + NOT_FOUND + "\nmore\n"), (0, ""), 0, "", [REMOVE, ADD]),
    ((0, ""), (0, "1\n"), 0, "", [REMOVE, ADD]),
    ((1, "error: no devices/emulators found\n"), (0, ""), -1,
     "error: no devices/emulators found\n", [REMOVE]),
    ((0, ""), (1, "error: cannot bind listener"), -2, "error: cannot bind listener",
     [REMOVE, ADD]),
])
def test_start_forward_replaces_the_relayd_forward(
        adb, capsys, device_id, prefix, remove, add, result, stderr, ran):
    adb.answer("remove", "", remove[1], remove[0])
    adb.answer("add", "", add[1], add[0])
    assert ORVORuntime._start_adb_forward(str(adb.path), device_id) == result
    assert capsys.readouterr().err == stderr
    assert adb.calls() == [prefix + args for args in ran]


def test_remove_and_add_return_the_command_result(adb):
    adb.answer("remove", "removed\n")
    adb.answer("add", "", "error: closed\n", 1)
    assert ORVORuntime._remove_adb_forward(adb_path=str(adb.path), device_id="S") == (0, "removed\n")
    assert ORVORuntime._add_adb_forward(str(adb.path), None) == (1, "error: closed\n")
    assert adb.calls() == [["-s", "S"] + REMOVE, ADD]


def test_forward_operations_with_no_program(monkeypatch, package, capsys):
    pkg = package()
    missing = str(pkg.root / "adb")
    for call in (lambda: ORVORuntime._whether_device_using_adb_forward(missing),
                 lambda: ORVORuntime._start_adb_forward(missing, None)):
        with pytest.raises(FileNotFoundError):
            call()
    for call in (lambda: ORVORuntime._whether_device_using_adb_forward(None),
                 lambda: ORVORuntime._start_adb_forward(None, "S"),
                 lambda: ORVORuntime._add_adb_forward(missing, 5)):
        with pytest.raises(TypeError):
            call()
    assert capsys.readouterr().err == ""
