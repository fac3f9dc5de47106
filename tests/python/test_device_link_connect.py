"""Device link: the relayd proxy process and the connection step of construction.

Real proxies are fake relayd scripts started for real; each test stops what it started, by pid.
"""
import os
import subprocess
import sys
import time
import types

import psutil
import pytest

from conftest import BUILD_DIR
from orvolite.api import orvo_runtime as rt
from test_device_link import FakeTool, log, package, pose_as  # noqa: F401 (fixtures)

ORVORuntime = rt.ORVORuntime
GENERIC = "Init runtime environment failed!"

# Dropping the proxy's process object while the proxy runs is what the start means to do.
pytestmark = pytest.mark.filterwarnings("ignore:subprocess .* is still running:ResourceWarning")


def session(**attrs):
    """A runtime object without its constructor, holding `attrs`."""
    obj = object.__new__(ORVORuntime)
    for name, value in attrs.items():
        setattr(obj, name, value)
    return obj


def proxies_of(path):
    """The live processes running the program at `path`."""
    found = []
    for proc in psutil.process_iter(["cmdline", "status"]):
        if str(path) in (proc.info["cmdline"] or []) and proc.info["status"] != "zombie":
            found.append(proc)
    return found


def stop(proc):
    """Stops a proxy we started and the children it started, each by pid, and waits until they
    are gone."""
    try:
        proc.suspend()  # it starts no further children while we collect them
        family = proc.children(recursive=True) + [proc]
    except psutil.NoSuchProcess:
        return
    for member in family:
        try:
            member.kill()
        except psutil.NoSuchProcess:
            pass
    deadline = time.monotonic() + 10
    for member in family:
        try:
            # A zombie has ended: its parent, or the one it was handed to, reaps it.
            while member.status() != psutil.STATUS_ZOMBIE:
                assert time.monotonic() < deadline, f"pid {member.pid} did not end"
                time.sleep(0.01)
        except psutil.NoSuchProcess:
            pass
    try:
        if proc.ppid() == os.getpid():
            proc.wait(timeout=10)  # our own child: reap it
    except psutil.NoSuchProcess:
        pass


@pytest.fixture
def relayd(monkeypatch, package):
    """A fake relayd of a Linux host; any proxy it leaves running is stopped after the test."""
    pkg = package()
    pose_as(monkeypatch, "linux")
    tool = pkg.tool(ORVORuntime._get_relayd_path())
    tool.adb_path = ORVORuntime._get_adb_path()
    yield tool
    for proc in proxies_of(tool.path):
        stop(proc)


# Recognising a running proxy ------------------------------------------------------------------

class FakeProcess:
    def __init__(self, pid, name, status="sleeping"):
        self.pid = pid
        self._name = name
        self._status = status

    def name(self):
        if isinstance(self._name, BaseException):
            raise self._name
        return self._name

    def status(self):
        if isinstance(self._status, BaseException):
            raise self._status
        return self._status


def fake_psutil(monkeypatch, processes=(), statuses=()):
    """Puts a psutil in place that lists `processes` and launches children that go through
    `statuses`, one per status query."""
    launched = []

    class Child:
        def __init__(self, argv, **kwargs):
            launched.append((argv, kwargs))
            self.queries = iter(statuses)

        def status(self):
            return next(self.queries)

    fake = types.SimpleNamespace(process_iter=lambda: iter(processes), Popen=Child,
                                 NoSuchProcess=psutil.NoSuchProcess,
                                 AccessDenied=psutil.AccessDenied)
    monkeypatch.setattr(rt, "psutil", fake)
    return launched


@pytest.mark.parametrize("processes, found", [
    ([], None),
    ([FakeProcess(3, "bash"), FakeProcess(4, "Relayd")], None),  # case matters
    ([FakeProcess(5, "relayd", "zombie"), FakeProcess(6, "relayd", "dead")], None),
    ([FakeProcess(7, psutil.NoSuchProcess(7)), FakeProcess(8, psutil.AccessDenied(8)),
      FakeProcess(9, "relayd", psutil.NoSuchProcess(9)), FakeProcess(10, "my-relayd-2", "running"),
      FakeProcess(11, "relayd")], (10, "running")),
    ([FakeProcess(12, "relayd", "disk-sleep"), FakeProcess(13, psutil.NoSuchProcess(13))],
     (12, "disk-sleep")),
])
def test_running_proxy_is_a_live_process_named_relayd(monkeypatch, log, processes, found):
    fake_psutil(monkeypatch, processes)
    assert ORVORuntime._whether_relayd_running() is (found is not None)
    expected = [] if found is None else [("i", "relayd pid: {}, status: {}".format(*found))]
    assert log == expected


def test_other_process_errors_end_the_recognition(monkeypatch):
    fake_psutil(monkeypatch, [FakeProcess(3, psutil.Error("broken"))])
    with pytest.raises(psutil.Error):
        ORVORuntime._whether_relayd_running()


# Starting the proxy ---------------------------------------------------------------------------

@pytest.mark.parametrize("statuses, result, waits, messages", [
    (["zombie"], -1, 0, [("e", "Start relayd failed.", False)]),
    (["sleeping", "dead"], -1, 0, [("e", "Start relayd failed.", False)]),
    (["sleeping"] * 3, 0, 0, []),
    (["disk-sleep"] * 3, 0, 0, []),
    (["running"] * 3 + ["sleeping"], 0, 1, [("d", "relayd is starting...")]),
    (["sleeping", "sleeping", "running", "running", "disk-sleep"], 0, 1,
     [("d", "relayd is starting..."),
      ("d", "relayd status: disk-sleep, it may be in an incorrect status.")]),
])
def test_start_judges_the_child_by_fresh_status_queries(
        monkeypatch, log, statuses, result, waits, messages):
    fake_psutil(monkeypatch, statuses=statuses)
    sleeps = []
    monkeypatch.setattr(rt, "time", types.SimpleNamespace(sleep=sleeps.append))
    monkeypatch.setattr(ORVORuntime, "system", "Linux")
    assert session()._start_relayd("/opt/relayd") == result
    assert sleeps == [1] * waits
    assert log == [("d", "Start relayd ...")] + messages


@pytest.mark.parametrize("system", ["Windows", "Linux", "Darwin", "windows"])
def test_start_detaches_the_proxy_from_this_interpreter(monkeypatch, system):
    launched = fake_psutil(monkeypatch, statuses=["sleeping"] * 3)
    windows = types.SimpleNamespace(CREATE_NEW_PROCESS_GROUP=0x200, DEVNULL=subprocess.DEVNULL)
    monkeypatch.setattr(rt, "subprocess", windows)
    monkeypatch.setattr(ORVORuntime, "system", system)
    assert session()._start_relayd(relayd_path="C:\\relayd.exe") == 0
    (argv, kwargs), = launched
    assert argv == ["C:\\relayd.exe"]
    detach = ({"creationflags": 0x208} if system == "Windows" else {"start_new_session": True})
    quiet = dict.fromkeys(("stdin", "stdout", "stderr"), subprocess.DEVNULL)
    assert kwargs == {**detach, **quiet}


def test_started_proxy_runs_in_its_own_session_without_our_pipes(relayd, log):
    assert session()._start_relayd(str(relayd.path)) == 0
    (proxy,) = proxies_of(relayd.path)
    assert os.getsid(proxy.pid) == proxy.pid and os.getpgid(proxy.pid) == proxy.pid
    for fd in (0, 1, 2):
        assert os.readlink(f"/proc/{proxy.pid}/fd/{fd}") == os.devnull
    assert ORVORuntime._whether_relayd_running() is True
    assert relayd.calls() == [[]]
    stop(proxy)


def test_started_proxy_outlives_the_interpreter_that_started_it(relayd):
    starter = ("import sys\n"
               "from orvolite.api import orvo_runtime as rt\n"
               "print(object.__new__(rt.ORVORuntime)._start_relayd(sys.argv[1]))\n")
    env = dict(os.environ, PYTHONPATH=str(BUILD_DIR))
    done = subprocess.run(["/usr/bin/python3", "-c", starter, str(relayd.path)], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.stdout == "0\n", done.stderr
    time.sleep(0.5)  # the proxy goes on writing to its outputs after the interpreter is gone
    (proxy,) = proxies_of(relayd.path)
    assert proxy.status() != psutil.STATUS_ZOMBIE
    stop(proxy)


def test_start_of_a_missing_program_raises(relayd):
    with pytest.raises(FileNotFoundError):
        session()._start_relayd(str(relayd.path) + ".missing")


# The ntb decision -----------------------------------------------------------------------------

TWO_BOARDS = "id name type\nb1 first USB_DEVICE\nb2 second PCIE\n"


@pytest.mark.parametrize("listing, device_id, expected, info", [
    ("b1 x PCIE\n", None, True, []),
    ("", None, False, []),
    ("b1 x y USB_DEVICE\nb2 x usb_device\nb3 PCIE\n", None, False, []),
    (TWO_BOARDS, "b2", True, ["Device [b2] use ntb."]),
    (TWO_BOARDS, "b3", False, ["Device [b3] not found in ntb device list."]),
    ("7 x PCIE\n", 7, False, ["Device [7] not found in ntb device list."]),
])
def test_ntb_decision_reads_the_relayd_listing(relayd, log, listing, device_id, expected, info):
    relayd.answer("devices", listing)
    assert session()._whether_device_use_ntb(str(relayd.path), device_id) is expected
    assert log == [("i", line) for line in info]
    assert relayd.calls() == [["devices"]]


def test_ntb_decision_refuses_several_boards_without_a_device_id(relayd, log):
    relayd.answer("devices", TWO_BOARDS)
    with pytest.raises(Exception) as err:
        session()._whether_device_use_ntb(relayd_path=str(relayd.path), device_id=None)
    assert type(err.value) is Exception and err.value.args == (GENERIC,)
    assert log == [("e", "More than 1 device detected to use ntb. Please specify the device to "
                         "use with device_id parameter.", False)]


@pytest.mark.parametrize("host", ["linux", "mac", "board"])
def test_ntb_decision_refuses_a_failed_or_missing_listing(monkeypatch, package, log, host):
    pkg = package("pkg root")
    pose_as(monkeypatch, host)
    path = ORVORuntime._get_relayd_path()
    with pytest.raises(Exception, match=f"^{GENERIC}$"):
        session()._whether_device_use_ntb(path, None)
    assert log == [("e", f"Execute relayd devices failed, ret code: 2. "
                         f"[Errno 2] No such file or directory: {path!r}", False)]
    pkg.tool(path).answer("devices", "b1 x PCIE\n", "relayd: no driver\n", rc=3)
    del log[:]
    with pytest.raises(Exception, match=f"^{GENERIC}$"):
        session()._whether_device_use_ntb(path, None)
    assert log == [("e", "Execute relayd devices failed, ret code: 3. relayd: no driver\n",
                    False)]


# The connection step --------------------------------------------------------------------------

class Proxy:
    """Stands in for the proxy operations of ORVORuntime and records their use."""

    def __init__(self, monkeypatch, running=False, start=0):
        self.calls = []
        self.running = running
        self.start = start
        monkeypatch.setattr(ORVORuntime, "_whether_relayd_running", staticmethod(self._running))
        monkeypatch.setattr(ORVORuntime, "_start_relayd",
                            lambda _session, relayd_path: self._start(relayd_path))

    def _running(self):
        self.calls.append("running?")
        return self.running

    def _start(self, relayd_path):
        self.calls.append(("start", relayd_path))
        if isinstance(self.start, BaseException):
            raise self.start
        return self.start


@pytest.fixture
def link(relayd, monkeypatch):
    """A session on a Linux host with fake relayd and adb programs and stand-in proxy control."""
    adb = FakeTool(relayd.adb_path, relayd.state.parent / "adb-state")
    ns = types.SimpleNamespace(relayd=relayd, adb=adb, proxy=Proxy(monkeypatch))
    ns.session = session(adb_path=relayd.adb_path, relayd_path=str(relayd.path),
                         device_id="b1", target_soc="TQ2300")
    return ns


def programs_run(link):
    return link.relayd.calls() + link.adb.calls()


def test_connect_with_a_local_npu_sets_nothing_up(monkeypatch, link, log):
    pose_as(monkeypatch, "linux", npu_board=True)

    def assembled_probe():
        raise AssertionError("the connection step asks only for an on-chip NPU")

    monkeypatch.setattr(ORVORuntime, "_is_npu_assembled", staticmethod(assembled_probe))
    assert link.session._connect() == 0
    assert log == [("d", "Starting relayd or adb, target soc is TQ2300, device id is: b1")]
    assert programs_run(link) == [] and link.proxy.calls == []


def test_connect_to_the_simulator_sets_nothing_up(link, log):
    link.session.target_soc = "SIMULATOR"
    link.session.relayd_path = None
    assert link.session._connect() == 0
    assert programs_run(link) == [] and link.proxy.calls == []


def test_connect_without_relayd_raises_value_error_naming_the_host(link, log):
    link.session.relayd_path = None
    with pytest.raises(ValueError) as err:
        link.session._connect()
    assert str(err.value) == "Can not find relayd on Linux 64bit x86_64"
    assert ("e", "Can not find relayd on Linux 64bit x86_64") in log
    assert programs_run(link) == []


def test_connect_in_ntb_mode_uses_a_running_proxy(link, log):
    link.relayd.answer("devices", "b1 x PCIE\n")
    link.proxy.running = True
    assert link.session._connect() == 0
    assert link.proxy.calls == ["running?"]
    assert link.adb.calls() == []


@pytest.mark.parametrize("adb_path", ["set", None])
def test_connect_in_ntb_mode_starts_the_proxy(link, log, adb_path):
    link.relayd.answer("devices", "b1 x USB_DEVICE\n")
    link.adb.answer("list", "b9 tcp:1 tcp:2\n")
    if adb_path is None:
        link.session.adb_path = None
    assert link.session._connect() == 0
    assert link.proxy.calls == ["running?", ("start", str(link.relayd.path))]
    assert link.adb.calls() == ([["forward", "--list"]] if adb_path else [])
    assert [entry for entry in log if entry[0] == "e"] == []


def test_connect_in_ntb_mode_refuses_while_adb_forwards_an_abstract_socket(link, log):
    link.relayd.answer("devices", "b1 x PCIE\n")
    link.adb.answer("list", "b9 localabstract:other local:other\n")
    with pytest.raises(Exception, match=f"^{GENERIC}$"):
        link.session._connect()
    assert log[-1] == ("e", "Some device(s) are using adb forward, start RELAYD will fail. "
                            "Please remove devices which are using adb.", False)
    assert link.proxy.calls == ["running?"]


def test_connect_in_ntb_mode_reports_a_start_that_raised(link, log):
    link.relayd.answer("devices", "b1 x PCIE\n")
    link.session.adb_path = None
    link.proxy.start = PermissionError("no access")
    with pytest.raises(ValueError) as err:
        link.session._connect()
    assert str(err.value) == "Start relayd failed, catch Exception: no access"
    assert err.value.__context__ is link.proxy.start


def test_connect_in_ntb_mode_lets_non_exceptions_of_the_start_pass(link):
    class Stop(BaseException):
        pass

    link.relayd.answer("devices", "b1 x PCIE\n")
    link.session.adb_path = None
    link.proxy.start = Stop()
    with pytest.raises(Stop):
        link.session._connect()


def test_connect_in_ntb_mode_fails_when_the_proxy_died_at_once(link, log):
    link.relayd.answer("devices", "b1 x PCIE\n")
    link.session.adb_path = None
    link.proxy.start = -1
    with pytest.raises(Exception) as err:
        link.session._connect()
    assert type(err.value) is Exception and str(err.value) == GENERIC
    assert [entry for entry in log if entry[0] == "e"] == []  # the start logs the cause


@pytest.mark.parametrize("device_id, prefix", [("SER1", ["-s", "SER1"]), (None, [])])
def test_connect_in_adb_mode_forwards_the_relayd_socket(link, log, device_id, prefix):
    link.session.device_id = device_id
    link.relayd.answer("devices", "id name type\n")
    link.adb.answer("remove", "", "error: listener 'localabstract:relayd' not found\n", 1)
    assert link.session._connect() == 0
    assert link.adb.calls() == [prefix + ["forward", "--remove", "localabstract:relayd"],
                                prefix + ["forward", "localabstract:relayd", "local:relayd"]]
    assert link.proxy.calls == ["running?"]
    assert [entry for entry in log if entry[0] == "d"][-2:] == [
        ("d", "Start adb ..."), ("d", "Connect to Device success!")]


@pytest.mark.parametrize("host, refused", [
    ("windows", "Windows_x64 AMD64"), ("mac", "Darwin_x64 x86_64"),
    ("board", "Linux_x64 aarch64"),
])
def test_connect_in_adb_mode_refuses_hosts_without_adb(monkeypatch, link, log, host, refused):
    pose_as(monkeypatch, host)
    link.relayd.answer("devices", "")
    with pytest.raises(Exception, match=f"^{GENERIC}$"):
        link.session._connect()
    assert log[-1] == ("e", f"Only support ntb mode on {refused}. But can not find device with "
                            "ntb mode.", False)
    assert link.adb.calls() == [] and link.proxy.calls == []


def test_connect_in_adb_mode_does_not_refuse_aarch64_in_capitals(monkeypatch, link, log):
    monkeypatch.setattr(ORVORuntime, "machine", "AARCH64")
    link.relayd.answer("devices", "")
    assert link.session._connect() == 0
    assert len(link.adb.calls()) == 2


def test_connect_in_adb_mode_refuses_while_a_proxy_runs(link, log):
    link.relayd.answer("devices", "")
    link.proxy.running = True
    with pytest.raises(Exception, match=f"^{GENERIC}$"):
        link.session._connect()
    assert log[-1] == ("e", "Using device with adb mode to init runtime, but relayd is running, "
                            "it may cause conflict. Please terminate relayd first.", False)
    assert link.adb.calls() == []


@pytest.mark.parametrize("remove_rc, add_rc, code", [(1, 0, -1), (0, 1, -2)])
def test_connect_in_adb_mode_refuses_a_failed_forward(link, log, capsys, remove_rc, add_rc,
                                                      code):
    link.relayd.answer("devices", "")
    link.adb.answer("remove", "", "error: device offline\n", remove_rc)
    link.adb.answer("add", "", "error: cannot bind\n", add_rc)
    with pytest.raises(Exception, match=f"^{GENERIC}$"):
        link.session._connect()
    assert log[-1] == ("e", f"Connect to Device Failure ({code})", False)
    assert capsys.readouterr().err.endswith("error: device offline\n" if code == -1
                                            else "error: cannot bind\n")
