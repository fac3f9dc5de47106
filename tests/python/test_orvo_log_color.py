"""Escape codes, colour sequences and the coloured formatter."""
import importlib
import logging
import sys

import pytest

L = importlib.import_module("orvolite.api.orvo_log")
E = "\x1b["


def test_escape_code_table():
    codes = L._escape_codes
    assert len(codes) == 67
    names = list(codes)
    assert names[:5] == ["reset", "bold", "thin", "black", "red"]
    assert names[-1] == "bg_bold_white"
    expected = {
        "reset": E + "0m", "bold": E + "01m", "thin": E + "02m",
        "red": E + "31m", "fg_red": E + "31m", "bold_red": E + "01;31m",
        "thin_cyan": E + "02;36m", "fg_thin_white": E + "02;37m", "bg_white": E + "47m",
        "bg_bold_red": E + "101m", "bg_bold_white": E + "107m", "purple": E + "35m",
    }
    assert {k: codes[k] for k in expected} == expected
    assert L._COLORS == ["black", "red", "green", "yellow", "blue", "purple", "cyan", "white"]
    assert L._PREFIXES[1] == ("01;3", "bold_") and L._PREFIXES[-1] == ("10", "bg_bold_")


def test_esc():
    assert L.esc("0") == E + "0m"
    assert L.esc("01", "31") == E + "01;31m"
    assert L.esc() == E + "m"
    for bad in (lambda: L.esc(x="1"), lambda: L.esc(1)):
        with pytest.raises(TypeError):
            bad()


@pytest.mark.parametrize("sequence, expected", [
    ("", ""),
    (",,", ""),
    ("red", E + "31m"),
    ("red,,bold", E + "31m" + E + "01m"),
    ("bold_red,bg_white", E + "01;31m" + E + "47m"),
])
def test_parse_colors(sequence, expected):
    assert L.parse_colors(sequence) == expected


def test_parse_colors_unknown_names():
    with pytest.raises(KeyError) as raised:
        L.parse_colors("red, bold")
    assert raised.value.args == (" bold",)
    with pytest.raises(AttributeError):
        L.parse_colors(None)


def make_record(level=logging.ERROR, msg="m %s", args=("x",), exc_info=None, **extra):
    record = logging.LogRecord("t", level, __file__, 1, msg, args, exc_info)
    record.levelname = logging.getLevelName(level)
    record.__dict__.update(extra)
    return record


def test_formatter_is_a_logging_formatter_with_documentation():
    assert L.ColoredFormatter.__bases__ == (logging.Formatter,)
    assert L.ColoredRecord.__bases__ == (object,)
    for documented in (L.ColoredFormatter, L.ColoredFormatter.__init__,
                       L.ColoredFormatter.color, L.ColoredFormatter.format, L.ColoredRecord,
                       L.ColoredRecord.__init__, L.parse_colors):
        assert documented.__doc__
    assert not L.esc.__doc__
    f = L.ColoredFormatter(fmt="%(message)s", log_colors={})
    assert (f.log_colors, f.reset, f._fmt) == ({}, True, "%(message)s")
    with pytest.raises(ValueError):
        L.ColoredFormatter("no fields", {})


@pytest.mark.parametrize("fmt, colors, reset, expected", [
    ("%(log_color)s%(levelname)s %(message)s", {"E": "red"}, True, E + "31mE m x" + E + "0m"),
    ("%(log_color)s%(levelname)s %(message)s", {"I": "red"}, True, "E m x" + E + "0m"),
    ("%(log_color)s%(message)s", {"E": "bold_red,bg_white"}, False, E + "01;31m" + E + "47mm x"),
    ("%(bold)s%(message)s%(reset)s", {}, True, E + "01mm x" + E + "0m"),
    ("{log_color}{message}", {"E": "green"}, True, E + "32mm x" + E + "0m"),
])
def test_format(fmt, colors, reset, expected):
    style = "{" if fmt.startswith("{") else "%"
    f = L.ColoredFormatter(fmt, colors, style=style, reset=reset)
    assert f.format(make_record()) == expected


def test_format_leaves_record_alone_and_honours_its_fields():
    f = L.ColoredFormatter("%(red)s%(message)s", {"E": "red"})
    try:
        raise ZeroDivisionError("boom")
    except ZeroDivisionError:
        record = make_record(exc_info=sys.exc_info(), red="<own>")
    before = dict(vars(record))
    text = f.format(record)
    assert text.startswith("<own>m x\nTraceback")
    assert text.endswith("ZeroDivisionError: boom" + E + "0m")
    assert vars(record) == before
    assert f.format(make_record()) == E + "31mm x" + E + "0m"


def test_colored_record_wraps_without_copying_back():
    record = make_record(extra_field=1)
    wrapper = L.ColoredRecord(record)
    assert wrapper.red == E + "31m" and wrapper.extra_field == 1
    assert wrapper.getMessage() == "m x"
    assert wrapper._ColoredRecord__record is record
    wrapper.log_color = "c"
    assert not hasattr(record, "log_color")
    with pytest.raises(AttributeError):
        wrapper.nothing_here
    with pytest.raises(KeyError):
        L.ColoredFormatter("%(message)s", {"E": "nocolour"}).format(make_record())
