"""orvo_perf: memory profile texts with one, two and three lines of each kind, and the report."""
import collections
import math
import os
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD_DIR

from orvolite.api import orvo_perf as perf

MiB = 1024 * 1024


def counts(detail):
    return [detail[s][k] for s in ("system_memory", "npu_memory", "total_memory")
            for k in ("maximum_allocation", "total_allocation")]


def test_module_surface():
    assert [k for k in vars(perf) if not k.startswith("__")] == [
        "OrderedDict", "get_readable_value", "collect_memory_detail", "format_memory_detail"]
    assert perf.OrderedDict is collections.OrderedDict and perf.__doc__ is None
    for name in ("get_readable_value", "collect_memory_detail", "format_memory_detail"):
        assert getattr(perf, name).__doc__ is None


@pytest.mark.parametrize(
    "value, expected",
    [
        (0, ("Byte", "0")),
        (1023, ("Byte", "1023")),
        (-5, ("Byte", "-5")),
        (512.0, ("Byte", "512.0")),
        (1024, ("KiB", "1.00")),
        (1152, ("KiB", "1.12")),  # exact tie, to even
        (1408, ("KiB", "1.38")),  # exact tie, to even upwards
        (1048575, ("KiB", "1024.00")),
        (MiB, ("MiB", "1.00")),
        (5 * 1024 * MiB, ("MiB", "5120.00")),
        (1536.0, ("KiB", "1.50")),
        (True, ("Byte", "True")),
        (math.inf, ("MiB", "inf")),
        (-math.nan, ("MiB", "nan")),  # the sign of a NaN is not shown
    ],
)
def test_get_readable_value(value, expected):
    assert perf.get_readable_value(value) == expected


@pytest.fixture
def comma_locale(tmp_path):
    """A locale whose decimal point is a comma, compiled into tmp_path from a minimal source."""
    if not shutil.which("localedef"):
        pytest.skip("localedef is not installed")
    (tmp_path / "comma.src").write_text(
        'LC_NUMERIC\ndecimal_point "<U002C>"\nthousands_sep ""\ngrouping -1\nEND LC_NUMERIC\n')
    (tmp_path / "mini.cm").write_text(
        "<code_set_name> MINI\n<comment_char> %\n<escape_char> /\n<mb_cur_max> 1\n"
        "<mb_cur_min> 1\nCHARMAP\n<U002C> /x2c COMMA\nEND CHARMAP\n")
    # -c: the other categories are missing on purpose, which localedef reports as warnings
    subprocess.run(["localedef", "-c", "-i", "comma.src", "-f", "mini.cm", str(tmp_path / "xx_YY")],
                   cwd=tmp_path, capture_output=True)
    if not (tmp_path / "xx_YY").is_dir():
        pytest.skip("localedef could not compile the test locale")
    return str(tmp_path)


def test_decimal_point_ignores_the_process_locale(comma_locale):
    code = (
        "import locale\n"
        "locale.setlocale(locale.LC_ALL, 'xx_YY')\n"
        "assert locale.localeconv()['decimal_point'] == ','\n"
        "from orvolite.api import orvo_perf as perf\n"
        "print(perf.get_readable_value(1536)[1], perf.get_readable_value(3 * 1024 * 1024)[1])\n"
    )
    env = dict(os.environ, PYTHONPATH=str(BUILD_DIR), LOCPATH=comma_locale)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "1.50 3.00\n"


def test_get_readable_value_errors():
    with pytest.raises(TypeError):
        perf.get_readable_value("1024")
    with pytest.raises(TypeError):
        perf.get_readable_value(None)
    with pytest.raises(OverflowError):
        perf.get_readable_value(10 ** 400)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", [0, 0, 0, 0, 0, 0]),
        ("no counted line\nmaximum_allocation: 5\nMaximum Allocation: 6\n", [0] * 6),
        ("maximum allocation: 100", [100, 0, 0, 0, 100, 0]),
        ("total allocation: 7\n", [0, 7, 0, 0, 0, 7]),
        # two of each kind: the second goes to the NPU
        ("maximum allocation: 1\ntotal allocation: 2\nmaximum allocation: 3\ntotal allocation: 4",
         [1, 2, 3, 4, 4, 6]),
        # three of each kind: the last one stands for the NPU
        ("maximum allocation: 1\r\nmaximum allocation: 2\r\nmaximum allocation: 3\r\n"
         "total allocation: 10\rtotal allocation: 20\rtotal allocation: 30", [1, 10, 3, 30, 4, 40]),
        # one line naming both phrases counts for both
        ("maximum allocation / total allocation: 9", [9, 9, 0, 0, 9, 9]),
        # text between the first two colons, blanks ignored, sign kept, Unicode line ends
        ("x maximum allocation :  -12 : bytes\u2028total allocation:\t99999999999999999999999 ",
         [-12, 99999999999999999999999, 0, 0, -12, 99999999999999999999999]),
    ],
)
def test_collect_memory_detail(text, expected):
    detail = perf.collect_memory_detail(text)
    assert type(detail) is collections.OrderedDict
    assert list(detail) == ["system_memory", "npu_memory", "total_memory"]
    for section in detail.values():
        assert type(section) is collections.OrderedDict
        assert list(section) == ["maximum_allocation", "total_allocation"]
    assert counts(detail) == expected


@pytest.mark.parametrize(
    "text, error",
    [
        (None, AttributeError),
        (b"maximum allocation: 1", TypeError),
        ("maximum allocation 5", IndexError),
        ("total allocation: 1.5", ValueError),
        ("maximum allocation: 5 KiB", ValueError),
        ("total allocation:", ValueError),
        # a later, overwritten line is still read
        ("maximum allocation: 1\nmaximum allocation: x\nmaximum allocation: 3", ValueError),
    ],
)
def test_collect_memory_detail_errors(text, error):
    with pytest.raises(error):
        perf.collect_memory_detail(text)


RULE = "=" * 54 + "\n"


def test_worked_example_report():
    text = ("maximum allocation: 2048\ntotal allocation: 8192\n"
            f"maximum allocation: {3 * MiB // 2}\ntotal allocation: {3 * MiB}\n")
    detail = perf.collect_memory_detail(text)
    assert counts(detail) == [2048, 8192, 3 * MiB // 2, 3 * MiB, 2048 + 3 * MiB // 2, 8192 + 3 * MiB]
    report = perf.format_memory_detail(b"\0" * (5 * MiB), detail)
    assert report == (
        RULE
        + "            Memory Profile Info Dump                  \n"
        + RULE
        + "System memory:\n"
        "    maximum allocation : 2.00 KiB\n"
        "    total allocation   : 8.00 KiB\n"
        "NPU memory:\n"
        "    maximum allocation : 1.50 MiB\n"
        "    total allocation   : 3.00 MiB\n"
        "\n"
        "Total memory:\n"
        "    maximum allocation : 1.50 MiB\n"
        "    total allocation   : 3.01 MiB\n"
        "\n"
        "INFO: When evaluating memory usage, we need consider  \n"
        "the size of model, current model size is: 5.00 MiB       \n"
        + RULE
    )
    lines = report.split("\n")
    assert len(lines) == 18 and lines[-1] == ""
    assert {len(lines[i]) for i in (0, 1, 2, 14, 16)} == {54}


def test_report_of_empty_profile_and_plain_mapping():
    report = perf.format_memory_detail(b"", perf.collect_memory_detail(""))
    assert report.count(": 0 Byte\n") == 6
    assert "current model size is: 0 Byte       \n" in report
    # any mapping with the six values will do; floats keep their own text
    plain = {s: {"maximum_allocation": 512.0, "total_allocation": 2048}
             for s in ("system_memory", "npu_memory", "total_memory")}
    report = perf.format_memory_detail(bytearray(1024), plain)
    assert report.count("maximum allocation : 512.0 Byte\n") == 3
    assert report.count("total allocation   : 2.00 KiB\n") == 3
    assert "current model size is: 1.00 KiB       \n" in report


def test_report_shows_any_text_a_value_gives():
    class Small:
        """Compares below every integer; its text is not encodable as strict UTF-8."""

        def __lt__(self, other):
            return True

        def __str__(self):
            return "few\ud800"

    odd = {s: {"maximum_allocation": Small(), "total_allocation": 0}
           for s in ("system_memory", "npu_memory", "total_memory")}
    report = perf.format_memory_detail(b"", odd)
    assert report.count("maximum allocation : few\ud800 Byte\n") == 3


def test_format_memory_detail_errors():
    detail = perf.collect_memory_detail("")
    with pytest.raises(TypeError):
        perf.format_memory_detail(None, detail)
    del detail["npu_memory"]["total_allocation"]
    with pytest.raises(KeyError):
        perf.format_memory_detail(b"", detail)
    bad = perf.collect_memory_detail("")
    bad["total_memory"]["maximum_allocation"] = "many"
    with pytest.raises(TypeError):
        perf.format_memory_detail(b"", bad)
