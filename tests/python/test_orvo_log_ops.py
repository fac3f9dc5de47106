"""ORVOLog's log operations, the warning count, keyword scrubbing and reconfiguration of the
console level and the log file."""
import importlib
import logging
import re

import pytest

L = importlib.import_module("orvolite.api.orvo_log")
ORVOLog = L.ORVOLog


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


class NotText:
    def __str__(self):
        return 42


@pytest.fixture
def logger_state():
    """Puts back the logger's handlers, the console level and the warning count."""
    handlers = list(ORVOLog.logger.handlers)
    level = ORVOLog.stdout_handler.level
    count = ORVOLog.warning_count
    yield
    for handler in list(ORVOLog.logger.handlers):
        if handler not in handlers:
            ORVOLog.logger.removeHandler(handler)
            handler.close()
    ORVOLog.stdout_handler.setLevel(level)
    ORVOLog.warning_count = count


@pytest.fixture
def logged(logger_state):
    """(level name, message) of every record that reaches the logger."""
    records = []

    class Keep(logging.Handler):
        def emit(self, record):
            records.append((record.levelname, record.getMessage()))

    ORVOLog.logger.addHandler(Keep(level=10))
    ORVOLog.warning_count = 0
    return records


# --- scrubbing ---------------------------------------------------------------------------------

@pytest.mark.parametrize("text, expected", [
    ("lumis LUMIS LuMiS", "ORVO ORVO ORVO"),
    ("xlumisy", "xORVOy"),
    ("pmq2100 Pmq", "TQ2100 TQ"),
    ("penmarqs", "quarnels"),
    ("kip5500 KIP1x kip kipa", "heron heronx kip kipa"),
    ("kip\u0661\u0662!", "heron!"),
    ("TalricCorp talriccorp", "quarnel quarnel"),
    ("Talric talric-corp", "quarnel quarnel-corp"),
    ("tlr TLR xnn XNN", "tq tq orvo orvo"),
    ("nothing here", "nothing here"),
    ("", ""),
    (None, "None"),
    (12, "12"),
    (b"lumis", "b'ORVO'"),
    (["lumis", 1], "['ORVO', 1]"),
    (Unprintable(), "*****"),
    (NotText(), "*****"),
])
def test_key_word_replace(text, expected):
    result = L.key_word_replace(text)
    assert type(result) is str and result == expected


def test_patterns_are_module_attributes_read_at_each_call(monkeypatch):
    names = ["reg", "reg_pmq", "reg_penmarq", "reg_kip5500", "reg_tlr", "reg_talric",
             "reg_talriccorp", "reg_xnn"]
    for name in names:
        pattern = getattr(L, name)
        assert isinstance(pattern, re.Pattern) and pattern.flags == re.IGNORECASE | re.UNICODE
    assert L.reg_kip5500.pattern == "kip\\d+"
    monkeypatch.setattr(L, "reg", re.compile("foo"))
    assert L.key_word_replace("foo lumis") == "ORVO lumis"


def test_key_word_replace_argument_errors():
    with pytest.raises(TypeError):
        L.key_word_replace()
    with pytest.raises(TypeError):
        L.key_word_replace("a", "b")
    assert L.key_word_replace(text="lumis") == "ORVO"


# --- log operations ----------------------------------------------------------------------------

@pytest.mark.parametrize("call, level", [
    (lambda m: ORVOLog.d(m), "D"),
    (lambda m: ORVOLog.i(m), "I"),
    (lambda m: ORVOLog.w(m), "W"),
    (lambda m: ORVOLog.e(m, False), "E"),
    (lambda m: ORVOLog.orvo_e(m), "E"),
    (lambda m: ORVOLog.orvo_e(msg=m, abort=0), "E"),
])
@pytest.mark.parametrize("msg, text", [
    ("100% lumis %s %(x)s {}", "100% ORVO %s %(x)s {}"),
    (Unprintable(), "*****"),
    (None, "None"),
])
def test_operations_log_scrubbed_text_literally(logged, call, level, msg, text):
    assert call(msg) is None
    assert logged == [(level, text)]


def test_warnings_are_counted_and_summarised_before_error_raises(logged):
    for n in range(3):
        ORVOLog.w(f"warn {n}")
    assert ORVOLog.warning_count == 3
    with pytest.raises(ValueError) as raised:
        ORVOLog.e("failed at lumis")
    assert raised.value.args == ("failed at ORVO",)
    assert logged[3:] == [("E", "failed at ORVO"),
                          ("W", "----------------Warning(3)----------------")]
    assert ORVOLog.warning_count == 0


def test_print_log_count_without_warnings(logged):
    ORVOLog.print_log_count()
    assert logged == [("I", "----------------Warning(0)----------------")]
    assert ORVOLog.warning_count == 0
    ORVOLog.w("x")
    ORVOLog.reset_log_count()
    assert ORVOLog.warning_count == 0


@pytest.mark.parametrize("abort, raises", [
    (0, False), ("", False), (None, False), (False, False),
    (True, True), ("no", True), (1, True),
])
def test_abort_is_tested_for_truth(logged, abort, raises):
    ORVOLog.w("before")
    for op in (ORVOLog.e, ORVOLog.orvo_e):
        ORVOLog.warning_count = 1
        if raises:
            with pytest.raises(ValueError):
                op("stop", abort)
            assert ORVOLog.warning_count == 0
        else:
            assert op("stop", abort) is None
            assert ORVOLog.warning_count == 1


def test_error_with_message_alone_raises_even_when_console_is_quiet(logged):
    ORVOLog.stdout_handler.setLevel(50)
    with pytest.raises(ValueError, match="^quiet$"):
        ORVOLog.e("quiet")
    with pytest.raises(TypeError):
        ORVOLog.e()


def test_p_writes_to_current_stdout_only(logged, capsys):
    ORVOLog.p(None)
    ORVOLog.p("50% lumis")
    ORVOLog.p(Unprintable())
    out, err = capsys.readouterr()
    assert out == "None\n50% ORVO\n*****\n"
    assert logged == []
    with pytest.raises(TypeError):
        ORVOLog.p("a", "b")


# --- reconfiguration ---------------------------------------------------------------------------

def file_handlers():
    return [h for h in ORVOLog.logger.handlers if isinstance(h, logging.FileHandler)]


def test_verbose_with_log_file_empties_it_and_writes_plain_lines(logger_state, tmp_path,
                                                                 monkeypatch):
    monkeypatch.delenv("ORVO_LOG_LEVEL", raising=False)
    log = tmp_path / "run.log"
    log.write_text("old content\n")
    assert L.set_log_level_and_file_path(True, str(log)) is ORVOLog
    assert log.read_text() == ""
    assert ORVOLog.stdout_handler.level == 10
    ORVOLog.d("debug 5% lumis")
    ORVOLog.p("not in the file")
    assert log.read_text() == "D debug 5% ORVO\n"
    assert L.os.environ["ORVO_LOG_LEVEL"] == "4"


def test_quiet_mode_ignores_log_file(logger_state, tmp_path, monkeypatch):
    monkeypatch.delenv("ORVO_LOG_LEVEL", raising=False)
    log = tmp_path / "never.log"
    assert L.set_log_level_and_file_path(False, str(log)) is ORVOLog
    assert ORVOLog.stdout_handler.level == 30
    assert not log.exists() and file_handlers() == []
    assert L.os.environ["ORVO_LOG_LEVEL"] == "2"


@pytest.mark.parametrize("verbose", [True, False])
def test_existing_orvo_log_level_is_kept(logger_state, monkeypatch, verbose):
    monkeypatch.setenv("ORVO_LOG_LEVEL", "whatever")
    L.set_log_level_and_file_path(verbose, None)
    assert L.os.environ["ORVO_LOG_LEVEL"] == "whatever"
    assert file_handlers() == []


def test_one_file_handler_per_path_and_replaced_one_is_closed(logger_state, tmp_path,
                                                              monkeypatch):
    monkeypatch.chdir(tmp_path)
    L.set_log_level_and_file_path(True, "same.log")
    first = file_handlers()
    L.set_log_level_and_file_path(True, str(tmp_path / "same.log"))
    ORVOLog.reset_log_level_and_file_path(10, "same.log")
    assert len(file_handlers()) == 1 and file_handlers()[0] not in first
    assert first[0].stream is None  # closed
    ORVOLog.i("once")
    assert (tmp_path / "same.log").read_text() == "I once\n"
    # A second file is a second handler.
    L.set_log_level_and_file_path(True, "other.log")
    ORVOLog.i("both")
    assert len(file_handlers()) == 2
    assert (tmp_path / "same.log").read_text() == "I once\nI both\n"
    assert (tmp_path / "other.log").read_text() == "I both\n"


def test_cleanup_removes_and_closes_every_critical_handler(logger_state, tmp_path):
    closed = []

    class Tracked(logging.Handler):
        def emit(self, record):
            pass

        def close(self):
            closed.append(self)
            super().close()

    critical = [Tracked(level=50), Tracked(level=50)]
    kept = Tracked(level=40)
    for handler in critical + [kept]:
        ORVOLog.logger.addHandler(handler)
    ORVOLog.reset_log_level_and_file_path(50, str(tmp_path / "c.log"))
    at_50 = file_handlers()[0]
    assert at_50.level == 50
    L.set_log_level_and_file_path(False, None)
    assert closed == critical
    assert at_50 not in ORVOLog.logger.handlers and at_50.stream is None
    assert ORVOLog.stdout_handler in ORVOLog.logger.handlers and kept in ORVOLog.logger.handlers


def test_reset_level_errors_and_names(logger_state, tmp_path):
    assert ORVOLog.reset_log_level_and_file_path("W", None) is None
    assert ORVOLog.stdout_handler.level == 30
    ORVOLog.reset_log_level_and_file_path(level="DEBUG", file_path=None)
    assert ORVOLog.stdout_handler.level == 10
    with pytest.raises(ValueError):
        ORVOLog.reset_log_level_and_file_path("NOPE", None)
    with pytest.raises(TypeError):
        ORVOLog.reset_log_level_and_file_path([10], None)
    # A log file that cannot be opened fails after the console level was set.
    with pytest.raises(FileNotFoundError):
        ORVOLog.reset_log_level_and_file_path(40, str(tmp_path / "missing" / "x.log"))
    assert ORVOLog.stdout_handler.level == 40 and file_handlers() == []


def test_dump_file_failure_leaves_levels_alone(logger_state, tmp_path):
    ORVOLog.stdout_handler.setLevel(50)
    with pytest.raises(FileNotFoundError):
        L.set_log_level_and_file_path(True, str(tmp_path / "missing" / "x.log"))
    assert ORVOLog.stdout_handler.level == 50


@pytest.mark.parametrize("on_root", [False, True])
def test_lines_reach_only_the_handlers_whose_level_takes_them(logger_state, monkeypatch, on_root):
    """Lines below every handler's level are dropped unseen; a handler up the chain counts too."""
    seen = []

    class Keep(logging.Handler):
        def emit(self, record):
            seen.append((record.name, record.getMessage()))

    keeper = Keep(level=30)
    owner = logging.getLogger() if on_root else ORVOLog.logger
    if on_root:
        monkeypatch.setattr(ORVOLog.logger, "propagate", True)
    owner.addHandler(keeper)
    ORVOLog.warning_count = 0
    try:
        ORVOLog.d("lumis debug")
        ORVOLog.i("lumis info")
        ORVOLog.w("lumis warning")
    finally:
        owner.removeHandler(keeper)
    assert seen == [("lumisLogger", "ORVO warning")]
    assert ORVOLog.warning_count == 1
