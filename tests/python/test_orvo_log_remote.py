"""The remote log stream against a real TCP listener on the loopback address."""
import importlib
import logging
import os
import select
import socket
import struct

import pytest

L = importlib.import_module("orvolite.api.orvo_log")
ORVOLog = L.ORVOLog
TAG = "[*#%05d#*]" % os.getpid()


class Listener:
    """A log listener on an ephemeral loopback port."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.address = self.server.getsockname()
        self.connections = []

    def pending(self, timeout=0.3):
        return bool(select.select([self.server], [], [], timeout)[0])

    def accept(self):
        assert self.pending(5.0), "no connection arrived"
        conn, _ = self.server.accept()
        conn.settimeout(5.0)
        self.connections.append(conn)
        return conn

    def accept_all(self):
        while self.pending():
            self.accept()
            assert len(self.connections) < 20, "connections without bound"
        return self.connections

    def close(self):
        for conn in self.connections:
            conn.close()
        self.server.close()


def read_exact(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        assert chunk, f"stream ended after {len(data)} of {size} bytes"
        data += chunk
    return data


def read_frame(conn):
    """(total size, body text) of the next frame."""
    head = read_exact(conn, 8)
    assert head[:4] == b"pq\0\0"
    total = struct.unpack("!I", head[4:])[0]
    return total, read_exact(conn, total - 8).decode("utf-8")


def bodies(conn, count):
    return [read_frame(conn)[1] for _ in range(count)]


def at_end(conn):
    return conn.recv(1) == b""


@pytest.fixture
def listener(monkeypatch):
    server = Listener()
    monkeypatch.setattr(L, "_LISTENER_ADDRESS", server.address)
    monkeypatch.setattr(ORVOLog, "ipc_socket", None)
    monkeypatch.setattr(ORVOLog, "try_ipc", True)
    yield server
    if ORVOLog.ipc_socket is not None:
        ORVOLog.ipc_socket.close()
        ORVOLog.ipc_socket = None
    server.close()


def refused_address():
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.bind(("127.0.0.1", 0))
    address = probe.getsockname()
    probe.close()
    return address


def test_tag_then_one_frame_per_line(listener, capsys):
    seen = []

    class Keep(logging.Handler):
        def emit(self, record):
            seen.append((record.levelname, record.getMessage()))

    keep = Keep(level=10)
    ORVOLog.logger.addHandler(keep)
    try:
        for msg in ("lumis up", "", "caf\u00e9"):
            assert ORVOLog.n(msg) is None
    finally:
        ORVOLog.logger.removeHandler(keep)
    lines = ["[TRAINER]ORVO up", "[TRAINER]", "[TRAINER]caf\u00e9"]
    assert capsys.readouterr().out == "".join(line + "\n" for line in lines)
    assert seen == [("I", line) for line in lines]
    conn = listener.accept()
    frames = [read_frame(conn) for _ in range(4)]
    assert frames == [(19, TAG), (24, lines[0]), (17, lines[1]), (22, lines[2])]
    assert ORVOLog.ipc_socket is not None and ORVOLog.try_ipc is True
    assert not listener.pending()


class BrokenSocketModule:
    """Stands in for the socket module: creating a socket fails with an unusual error."""
    AF_INET = socket.AF_INET
    SOCK_STREAM = socket.SOCK_STREAM

    @staticmethod
    def socket(*args):
        raise RuntimeError("no sockets today")


@pytest.mark.parametrize("failure", ["refused", "socket raises"])
def test_failed_connection_disables_stream_quietly(listener, monkeypatch, capsys, failure):
    if failure == "refused":
        monkeypatch.setattr(L, "_LISTENER_ADDRESS", refused_address())
    else:
        monkeypatch.setattr(L, "socket", BrokenSocketModule)
    ORVOLog.n("first")
    assert capsys.readouterr().out == "[TRAINER]first\n"
    assert ORVOLog.try_ipc is False and ORVOLog.ipc_socket is None

    # Disabled: n no longer tries, even with a listener back in place.
    monkeypatch.setattr(L, "socket", socket)
    monkeypatch.setattr(L, "_LISTENER_ADDRESS", listener.address)
    ORVOLog.n("second")
    assert not listener.pending()

    # A direct send still tries one connection, but does not enable the stream again.
    assert ORVOLog.send_msg_to_remote("direct") is None
    assert bodies(listener.accept(), 2) == [TAG, "direct"]
    assert ORVOLog.try_ipc is False
    ORVOLog.ipc_socket.close()
    ORVOLog.ipc_socket = None
    monkeypatch.setattr(L, "_LISTENER_ADDRESS", refused_address())
    assert ORVOLog.send_msg_to_remote("lost") is None
    assert ORVOLog.try_ipc is False and ORVOLog.ipc_socket is None


def test_listener_going_away_gets_fresh_connection_then_disables(listener, capsys):
    ORVOLog.n("one")
    first = listener.accept()
    assert bodies(first, 2) == [TAG, "[TRAINER]one"]
    first.close()
    # The first send after the peer closed may still be accepted by the kernel; a later one
    # fails and goes out again over a new connection that starts with its own tag.
    for attempt in range(20):
        ORVOLog.n(f"m{attempt}")
        if listener.pending(0.1):
            break
    second = listener.accept()
    assert bodies(second, 2) == [TAG, f"[TRAINER]m{attempt}"]
    assert ORVOLog.try_ipc is True

    second.close()
    listener.server.close()
    for attempt in range(20):
        ORVOLog.n(f"late{attempt}")
        if not ORVOLog.try_ipc:
            break
    assert ORVOLog.try_ipc is False and ORVOLog.ipc_socket is None


class HalfSender:
    """A socket whose send takes half of what it is given, as a busy peer can make it."""

    def __init__(self, real):
        self.real = real

    def send(self, data, flags=0):
        data = bytes(data)
        return self.real.send(data[:max(1, len(data) // 2)], flags)

    def sendall(self, data, flags=0):
        view = memoryview(bytes(data))
        while view:
            view = view[self.send(view, flags):]

    def close(self):
        self.real.close()


def test_partial_sends_still_deliver_whole_frames(listener, capsys):
    ORVOLog.n("start")
    ORVOLog.ipc_socket = HalfSender(ORVOLog.ipc_socket)
    long_line = "x" * 5000
    ORVOLog.n(long_line)
    ORVOLog.n("after")
    conn = listener.accept()
    assert bodies(conn, 4) == [TAG, "[TRAINER]start", "[TRAINER]" + long_line, "[TRAINER]after"]


def test_message_that_cannot_be_encoded_is_dropped_alone(listener):
    assert ORVOLog.send_msg_to_remote("bad \ud800") is None
    assert ORVOLog.try_ipc is True
    ORVOLog.send_msg_to_remote("fine")
    connections = listener.accept_all()
    *dropped, last = connections
    for conn in dropped:
        assert bodies(conn, 1) == [TAG] and at_end(conn)
    assert bodies(last, 2) == [TAG, "fine"]


def test_header_takes_keywords_only():
    header = L.Header(protocalid="pq\0\0", totalsize=17)
    assert (header.protocalid, header.totalsize) == ("pq\0\0", 17)
    with pytest.raises(TypeError):
        L.Header("pq")
