"""doc_codec: round-trip YAML through real files and the in-memory sink."""
import collections
import io
import os
import subprocess
import sys

import pytest

from conftest import BUILD_DIR

from orvolite.utils import doc_codec

DOC = collections.OrderedDict(
    [("zeta", 1), ("alpha", [1, collections.OrderedDict([("k", ["a", "b"])])]), ("mid", {"x": True})]
)

TEXT_INDENT_2 = """%YAML 1.2
---
zeta: 1
alpha:
- 1
- k:
  - a
  - b
mid:
  x: true
"""

TEXT_INDENT_4 = """%YAML 1.2
---
zeta: 1
alpha:
-   1
-   k:
    -   a
    -   b
mid:
    x: true
"""


def dumped(data, *args, **kwargs):
    out = io.StringIO()
    assert doc_codec.dump(data, out, *args, **kwargs) is None
    return out.getvalue()


def test_module_surface():
    names = [k for k in vars(doc_codec) if not k.startswith("__")]
    assert names == ["collections", "ruamel", "_list_constructor", "_setup_yaml", "Dumper", "dump",
                     "load"]
    assert doc_codec.__all__ == ["dump", "load"]
    assert doc_codec.Dumper.__bases__ == (object,)
    sink = doc_codec.Dumper()
    assert vars(sink) == {"s": b""}
    assert not hasattr(sink, "encoding") and not hasattr(sink, "flush")
    code = "from orvolite.utils.doc_codec import *\nprint(sorted(k for k in dir() if not k.startswith('__')))"
    env = dict(os.environ, PYTHONPATH=str(BUILD_DIR))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert out.stdout == "['dump', 'load']\n", out.stderr


@pytest.mark.parametrize("indent, expected", [(2, TEXT_INDENT_2), (4, TEXT_INDENT_4)])
def test_dump_writes_plain_mappings_with_version_and_indent(tmp_path, indent, expected):
    path = tmp_path / "doc.yml"
    with open(path, "w") as f:
        doc_codec.dump(DOC, f, indent)
    assert path.read_text() == expected
    assert "!!omap" not in expected
    with open(path) as f:
        loaded = doc_codec.load(f)
    assert list(loaded) == ["zeta", "alpha", "mid"]
    assert loaded == {"zeta": 1, "alpha": [1, {"k": ["a", "b"]}], "mid": {"x": True}}


def test_dump_default_indent_is_two_and_binary_streams_get_utf8():
    assert dumped(DOC) == TEXT_INDENT_2
    binary = io.BytesIO()
    doc_codec.dump({"name": "\u00e9"}, binary)
    assert binary.getvalue().decode("utf-8") == "%YAML 1.2\n---\nname: \u00e9\n"


def test_load_gives_plain_lists_at_every_depth_and_keeps_key_order():
    top = doc_codec.load(io.StringIO("- [1, [2]]\n- []\n- {b: 1, a: [x]}\n"))
    assert type(top) is list and type(top[0]) is list and type(top[0][1]) is list
    assert top[1] == [] and type(top[1]) is list
    assert list(top[2]) == ["b", "a"] and type(top[2]["a"]) is list
    mapping = doc_codec.load(io.StringIO("%YAML 1.2\n---\nz: 1\na: [1, 2]\nm: {}\n"))
    assert list(mapping) == ["z", "a", "m"] and type(mapping["a"]) is list
    # bytes are decoded by the loader
    assert doc_codec.load(io.BytesIO(b"k: v\n")) == {"k": "v"}


def test_load_empty_and_bad_documents():
    assert doc_codec.load(io.StringIO("")) is None
    import ruamel.yaml
    for bad in ("a: [1\n", "a: 1\n---\nb: 2\n"):
        with pytest.raises(ruamel.yaml.YAMLError):
            doc_codec.load(io.StringIO(bad))


def test_start_comment_on_a_mapping_round_trips():
    text = dumped(DOC, 4, comments="catalogue\nsecond line")
    assert text == TEXT_INDENT_4.replace("---\n", "---\n# catalogue\n# second line\n")
    loaded = doc_codec.load(io.StringIO(text))
    assert list(loaded) == ["zeta", "alpha", "mid"]


@pytest.mark.parametrize("comments", [None, "", ["a"], 5])
def test_ignored_comments_give_the_plain_dump(comments):
    assert dumped(DOC, 2, comments) == TEXT_INDENT_2


def test_start_comment_on_a_sequence_raises_before_writing():
    out = io.StringIO()
    with pytest.raises(AttributeError):
        doc_codec.dump([1, 2], out, comments="note")
    assert out.getvalue() == ""


def test_dumper_sink():
    sink = doc_codec.Dumper()
    assert (sink.read(), sink.str(), sink.get()) == ("", "", b"")
    assert sink.write(b"ab") is None
    sink.write("\u00e9".encode())
    assert sink.get() == b"ab\xc3\xa9"
    assert sink.read() == sink.str() == "ab\u00e9"
    with pytest.raises(TypeError):
        sink.write("text")
    sink.write(b"\xff")
    with pytest.raises(UnicodeDecodeError):
        sink.read()


def test_setup_yaml_configures_a_fresh_object_each_call():
    first, second = doc_codec._setup_yaml(), doc_codec._setup_yaml(4)
    assert first is not second
    assert first.version == second.version == (1, 2)
