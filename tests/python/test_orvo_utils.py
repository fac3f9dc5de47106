"""orvo_utils: real child processes, real files, the enumeration and the public surface."""
import enum
import os
import pickle
import stat
import subprocess
import sys

import pytest

from conftest import BUILD_DIR

from orvolite.api import orvo_utils as u

GBK_TEXT = "\u4f60\u597d"  # valid GBK bytes that are not valid UTF-8
GBK_OCTAL = "\\304\\343\\272\\303"
BAD_OCTAL = "\\377\\377"  # valid neither as UTF-8 nor as GBK


def open_fds():
    return len(os.listdir("/proc/self/fd"))


def test_public_surface_is_exactly_the_bound_names_in_order():
    public = [k for k in vars(u) if not k.startswith("_")]
    assert public == [
        "Enum", "subprocess", "tempfile", "ORVOFileType", "init_dump_file", "dump_stdout_str",
        "version_compare", "fetch_orvo_file_extension", "exec_command", "exec_adb_command",
    ]
    assert not hasattr(u, "__all__")
    assert u.Enum is enum.Enum and u.subprocess is subprocess


def test_star_import_in_a_fresh_interpreter_passes_on_the_standard_names():
    code = (
        "from orvolite.api.orvo_utils import *\n"
        "import enum, subprocess as s, tempfile as t\n"
        "assert Enum is enum.Enum and subprocess is s and tempfile is t\n"
        "assert init_dump_file.__module__ == 'orvolite.api.orvo_utils'\n"
        "print(exec_command(['true']))\n"
    )
    env = dict(os.environ, PYTHONPATH=str(BUILD_DIR))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "(0, '')\n"


def test_file_type_is_a_real_enum_with_extensions():
    t = u.ORVOFileType
    assert issubclass(t, enum.Enum) and t.__module__ == "orvolite.api.orvo_utils"
    assert [(m.name, m.value) for m in t] == [
        ("model", 1), ("data", 2), ("quantize", 3), ("quantize_cfg", 4)]
    assert pickle.loads(pickle.dumps(t.quantize_cfg)) is t.quantize_cfg
    assert [u.fetch_orvo_file_extension(m) for m in t] == [
        ".json", ".data", ".quantize", ".quantization.cfg"]
    for other in (1, "model", None, enum.Enum("Other", "model")):
        assert u.fetch_orvo_file_extension(other) is None


@pytest.mark.parametrize(
    "ver1, ver2, expected",
    [
        ("1.2.3", "1.2.3", 0),
        ("1.2.10", "1.2.9", 1),
        ("1.02.003", " 1.2.3 ", 0),
        ("1.2.3", "1.3.0", -1),
        ("-1.0.0", "0.0.0", -1),
        # parts of 100 or more no longer carry into the next part
        ("1.100.0", "2.0.0", -1),
        ("1.2.100", "1.3.0", -1),
        ("1.3.0", "1.2.100", 1),
        ("1.99999999999999999999999.0", "1.99999999999999999999998.5", 1),
    ],
)
def test_version_compare_orders_part_by_part(ver1, ver2, expected):
    assert u.version_compare(ver1, ver2) == expected
    assert u.version_compare(ver2, ver1) == -expected


def test_version_compare_takes_parts_as_int_makes_them():
    class Parts:
        def __init__(self, parts):
            self.parts = parts

        def split(self, sep):
            return self.parts

    assert u.version_compare(Parts([True, False, 2.9]), "1.0.2") == 0
    assert u.version_compare(Parts(["3", True, 0]), Parts([3, 1, -0.5])) == 0


@pytest.mark.parametrize(
    "ver1, ver2, error, message",
    [
        ("1.2", "1.2.3", ValueError, "not enough values to unpack (expected 3, got 2)"),
        ("1.2.3", "1.2.3.4", ValueError, "too many values to unpack (expected 3)"),
        ("1.x.3", "1.2.3", ValueError, "invalid literal for int() with base 10: 'x'"),
        ("1..3", "1.2.3", ValueError, "invalid literal for int() with base 10: ''"),
        # both strings are split before any part is converted
        ("1.x.3", "1.2", ValueError, "not enough values to unpack (expected 3, got 2)"),
        (None, "1.2.3", AttributeError, None),
        (b"1.2.3", "1.2.3", TypeError, None),
    ],
)
def test_version_compare_errors(ver1, ver2, error, message):
    with pytest.raises(error) as info:
        u.version_compare(ver1, ver2)
    if message:
        assert str(info.value) == message


def test_dump_files_truncate_create_and_append(tmp_path):
    existing = tmp_path / "existing.txt"
    existing.write_text("old content")
    assert u.init_dump_file(str(existing)) is None
    assert existing.read_text() == ""
    missing = tmp_path / "missing.txt"
    assert u.init_dump_file(str(missing)) is None
    assert missing.exists() and missing.read_text() == ""

    assert u.dump_stdout_str("first", str(missing)) is None
    u.dump_stdout_str("second\n", missing)
    assert missing.read_text() == "firstsecond\n"
    fresh = tmp_path / "fresh.txt"
    u.dump_stdout_str("x", str(fresh))
    assert fresh.read_text() == "x"


def test_dump_file_errors_propagate_and_close_the_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        u.init_dump_file(str(tmp_path / "no" / "file"))
    with pytest.raises(IsADirectoryError):
        u.dump_stdout_str("x", str(tmp_path))
    target = tmp_path / "out.txt"
    before = open_fds()
    with pytest.raises(TypeError):
        u.dump_stdout_str(b"bytes", str(target))
    assert open_fds() == before
    assert target.read_text() == ""


@pytest.mark.parametrize(
    "script, expected",
    [
        ("printf 'out'; printf 'err' >&2", (0, "out")),
        ("printf 'err' >&2", (0, "")),
        ("printf 'out'; printf 'err' >&2; exit 3", (3, "err")),
        ("printf 'out'; exit 4", (4, "")),
        ("printf 'a\\r\\nb\\r\\n'", (0, "a\r\nb\r\n")),
        ("printf 'x\\r\\n' >&2; exit 1", (1, "x\r\n")),
        (f"printf '{GBK_OCTAL}'", (0, GBK_TEXT)),
        (f"printf '{GBK_OCTAL}' >&2; exit 5", (5, GBK_TEXT)),
        ("printf '\\342\\234\\223'", (0, "\u2713")),
        ("kill -9 $$", (-9, "")),
    ],
)
def test_exec_command_result_from_real_children(script, expected):
    before = open_fds()
    assert u.exec_command(["sh", "-c", script]) == expected
    assert u.exec_command(script, use_shell=True) == expected
    assert open_fds() == before


@pytest.mark.parametrize("script", [f"printf '{BAD_OCTAL}'", f"printf '{BAD_OCTAL}' >&2; exit 2"])
def test_exec_command_undecodable_output_raises_and_closes(script):
    before = open_fds()
    with pytest.raises(Exception) as info:
        u.exec_command(["sh", "-c", script])
    assert type(info.value) is Exception
    assert str(info.value) == "Execute command decode returncode error"
    assert open_fds() == before


def test_exec_command_splits_strings_on_single_spaces_only():
    # doubled, leading and trailing spaces vanish; tabs and quotes are ordinary characters
    assert u.exec_command("  printf  [%s]  a\tb   'x y' ") == (0, "[a\tb]['x][y']")
    assert u.exec_command(["printf", "[%s]", "x y"]) == (0, "[x y]")


@pytest.mark.parametrize(
    "use_shell, expected",
    [(True, "2\n"), (1, "2\n"), ("yes", "2\n"),
     (False, "$((1+1))\n"), (0, "$((1+1))\n"), ("", "$((1+1))\n"), (None, "$((1+1))\n")],
)
def test_exec_command_use_shell_truth(use_shell, expected):
    assert u.exec_command("echo $((1+1))", use_shell) == (0, expected)


def test_exec_command_failures_to_start_propagate(tmp_path):
    before = open_fds()
    with pytest.raises(FileNotFoundError):
        u.exec_command(str(tmp_path / "missing-program"))
    with pytest.raises(AttributeError):
        u.exec_command(("echo", "x"))
    with pytest.raises(TypeError):
        u.exec_command(b"echo x")
    with pytest.raises(Exception):
        u.exec_command("   ")
    assert open_fds() == before
    code, text = u.exec_command(str(tmp_path / "missing-program"), use_shell=True)
    assert code == 127 and "not found" in text


@pytest.fixture
def fake_adb(tmp_path):
    """An adb stand-in in a folder whose name has a space; it prints its arguments."""
    folder = tmp_path / "platform tools"
    folder.mkdir()
    adb = folder / "adb"
    adb.write_text('#!/bin/sh\nprintf "[%s]" "$@"\n')
    adb.chmod(adb.stat().st_mode | stat.S_IXUSR)
    return str(adb)


@pytest.mark.parametrize(
    "device_id, cmd, expected",
    [
        (None, "forward  --list", "[forward][--list]"),
        ("SER1", "devices", "[-s][SER1][devices]"),
        # an id with a space stays one argument; an empty id is still the serial
        ("serial 2", "shell ls", "[-s][serial 2][shell][ls]"),
        ("", "devices", "[-s][][devices]"),
    ],
)
def test_exec_adb_command_builds_the_argument_vector(fake_adb, device_id, cmd, expected):
    assert u.exec_adb_command(fake_adb, device_id, cmd) == (0, expected)


def test_exec_adb_command_type_errors_before_launch(fake_adb):
    for args in ((None, None, "devices"), (fake_adb, 5, "devices"), (fake_adb, None, None)):
        with pytest.raises(TypeError):
            u.exec_adb_command(*args)
