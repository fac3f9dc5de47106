"""What importing orvo_log does to a fresh interpreter: console level and colour from the
environment, the level-name tables, and the module's names in order."""
import json
import os
import subprocess

import pytest

from conftest import BUILD_DIR

PYTHON = "/usr/bin/python3"

REPORT = r"""
import json, logging, sys
import orvolite.api.orvo_log as L
h = L.ORVOLog.stdout_handler
L.ORVOLog.i("hello lumis")
L.ORVOLog.w("careful")
print(json.dumps({
    "level": h.level,
    "stream_is_stderr": h.stream is sys.stderr,
    "colored": isinstance(h.formatter, L.ColoredFormatter),
    "color_value": L._CUR_LOG_COLOR,
    "has_color_formatter": "color_formatter" in vars(L.ORVOLog),
    "raw_level": L._level,
}))
"""


def run_python(code, env_extra=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("LUMIS_LOG_") and k != "ORVO_LOG_LEVEL"}
    env["PYTHONPATH"] = str(BUILD_DIR)
    env.update(env_extra or {})
    done = subprocess.run([PYTHON, "-c", code], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done


@pytest.mark.parametrize("value, level", [
    (None, 50), ("", 50), ("debug", 50), ("D", 50), ("10", 50), ("Info", 50),
    ("DEBUG", 10), ("INFO", 20), ("WARNING", 30), ("ERROR", 40), ("CRITICAL", 50),
])
def test_console_level_from_environment(value, level):
    extra = {} if value is None else {"LUMIS_LOG_LEVEL": value}
    done = run_python(REPORT, extra)
    facts = json.loads(done.stdout)
    assert facts["level"] == level
    assert facts["raw_level"] == value
    assert facts["stream_is_stderr"]
    expected = "".join(line for lvl, line in ((20, "I hello ORVO\n"), (30, "W careful\n"))
                       if lvl >= level)
    assert done.stderr == expected


ESC = "\x1b"


@pytest.mark.parametrize("color, windows, colored", [
    ("1", False, True),
    (None, False, False),
    ("0", False, False),
    ("yes", False, False),
    ("1", True, False),
])
def test_console_colour(color, windows, colored):
    extra = {"LUMIS_LOG_LEVEL": "DEBUG"}
    if color is not None:
        extra["LUMIS_LOG_COLOR"] = color
    code = REPORT
    if windows:
        code = "import platform\nplatform.system = lambda: 'Windows'\n" + code
    done = run_python(code, extra)
    facts = json.loads(done.stdout)
    assert facts["colored"] is colored
    assert facts["has_color_formatter"] is colored
    if colored:
        assert done.stderr == (f"{ESC}[32mI hello ORVO{ESC}[0m\n"
                               f"{ESC}[33mW careful{ESC}[0m\n")
    else:
        assert done.stderr == "I hello ORVO\nW careful\n"
        assert facts["color_value"] == (0 if windows else (color or "0"))


def test_level_names_one_letter_yet_full_names_still_resolve():
    code = r"""
import logging, io
logging.addLevelName(5, "TRACE")
import orvolite.api.orvo_log as L
assert logging._levelToName == {50: "C", 40: "E", 30: "W", 20: "I", 10: "D"}
assert list(logging._levelToName) == [50, 40, 30, 20, 10]
assert logging.getLevelName(10) == "D" and logging.getLevelName("D") == 10
assert logging.getLevelName(0) == "Level 0"
# Other code in the process keeps naming levels the standard way.
assert logging.getLevelName("INFO") == 20 and logging.getLevelName("WARN") == 30
assert logging.getLevelName("TRACE") == 5
stream = io.StringIO()
logging.basicConfig(level="INFO", stream=stream, format="%(levelname)s %(message)s")
other = logging.getLogger("other")
other.setLevel("DEBUG")
other.debug("x")
assert stream.getvalue() == "D x\n", stream.getvalue()
# lumisLogger records stay away from the root handlers.
L.ORVOLog.e("not on root", False)
assert stream.getvalue() == "D x\n"
L.ORVOLog.reset_log_level_and_file_path("INFO", None)
assert L.ORVOLog.stdout_handler.level == 20
print("ok")
"""
    assert run_python(code).stdout == "ok\n"


def test_logger_setup_and_module_names():
    code = r"""
import logging
import orvolite.api.orvo_log as L
names = [k for k in vars(L) if not k.startswith("__") or k in ("__all__", "__LOGGING_LEVELS")]
assert names == [
    "sys", "socket", "os", "struct", "logging", "platform", "re", "init_dump_file",
    "reg", "reg_pmq", "reg_penmarq", "reg_kip5500", "reg_tlr", "reg_talric", "reg_talriccorp",
    "reg_xnn", "__all__", "__LOGGING_LEVELS", "_CRITICAL", "_ERROR", "_WARNING", "_INFO",
    "_DEBUG", "_level", "_CUR_LOG_LEVEL", "_CUR_LOG_COLOR", "_CUR_LOG_FILE",
    "key_word_replace", "esc", "_escape_codes", "_COLORS", "_PREFIXES", "parse_colors",
    "ColoredRecord", "ColoredFormatter", "Header", "_LISTENER_ADDRESS", "ORVOLog",
    "set_log_level_and_file_path"], names
assert L.__all__ == ["ORVOLog", "set_log_level_and_file_path", "key_word_replace"]
assert vars(L)["__LOGGING_LEVELS"] == {"DEBUG": "D", "INFO": "I", "WARNING": "W",
                                       "ERROR": "E", "CRITICAL": "C"}
assert list(vars(L)["__LOGGING_LEVELS"]) == ["DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"]
assert (L._CRITICAL, L._ERROR, L._WARNING, L._INFO, L._DEBUG) == (50, 40, 30, 20, 10)
assert L._CUR_LOG_FILE == "0" and L._LISTENER_ADDRESS == ("127.0.0.1", 40008)
from orvolite.api.orvo_utils import init_dump_file
assert L.init_dump_file is init_dump_file
cls = L.ORVOLog
attrs = [k for k in vars(cls) if not k.startswith("__")]
assert attrs == [
    "ipc_socket", "try_ipc", "lumisLogger_initialized", "warning_count", "logger",
    "stdout_handler", "reset_log_level_and_file_path", "p", "d", "i", "w", "e", "orvo_e",
    "reset_log_count", "print_log_count", "connect_socket_ipc", "send_msg_to_remote", "n"], attrs
assert all(isinstance(vars(cls)[k], staticmethod) for k in attrs[6:])
assert cls.__bases__ == (object,)
assert (cls.ipc_socket, cls.try_ipc, cls.lumisLogger_initialized, cls.warning_count) == (
    None, True, True, 0)
logger = cls.logger
assert logger is logging.getLogger("lumisLogger")
assert logger.level == 10 and logger.propagate is False
assert logger.handlers == [cls.stdout_handler]
assert type(cls.stdout_handler) is logging.StreamHandler
assert cls.stdout_handler.formatter._fmt == "%(levelname)s %(message)s"
import orvolite.api.orvo_log as again
assert again is L and logger.handlers == [cls.stdout_handler]
print("ok")
"""
    assert run_python(code).stdout == "ok\n"
