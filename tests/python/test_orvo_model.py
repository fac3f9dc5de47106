import array
import inspect
import os
import struct

import pytest

from orvolite.api import orvo_model
from orvolite.api.orvo_model import ORVOModel

MAGIC = bytes.fromhex("4F52564F00000000")
RESERVED = bytes(40)
DATA_ATTRIBUTES = ["export_data", "config_data", "custom_op_config_data", "custom_op_data",
                   "orvo_data"]


def q(value):
    return struct.pack("<Q", value)


def v1_image(export, config, version=1):
    return MAGIC + q(version) + q(len(export)) + export + q(len(config)) + config


def v2_image(export, config, op_config, op_data, version=2):
    return (MAGIC + q(version) + q(len(export)) + RESERVED + export + q(len(config)) + config +
            q(len(op_config)) + op_config + q(len(op_data)) + op_data)


def state(model):
    return dict(vars(model))


def test_class_surface():
    assert [n for n in vars(ORVOModel) if not n.startswith("__") or n == "__init__"] == [
        "ORVO_MAGIC", "__init__", "set_data", "update_export_data", "update_config_data", "load",
        "save", "create_orvo_model", "parse_data", "release"]
    assert ORVOModel.__bases__ == (object,)
    assert ORVOModel.ORVO_MAGIC == 0x4F56524F
    assert orvo_model.orvoLog.__name__ == "ORVOLog"
    assert str(inspect.signature(ORVOModel.load)) == "(self, path, load_model_in_npu=False)"
    assert str(inspect.signature(ORVOModel.create_orvo_model)) == (
        "(version, export_data, config_data, custom_op_config_data, custom_op_data)")
    assert isinstance(inspect.getattr_static(ORVOModel, "parse_data"), staticmethod)
    assert list(state(ORVOModel()).items()) == [
        ("orvo_version", 1), ("export_data", None), ("config_data", None),
        ("custom_op_config_data", None), ("custom_op_data", None), ("orvo_data", None),
        ("load_model_in_npu", False)]


def test_magic_is_the_class_constant_at_call_time(monkeypatch):
    image = ORVOModel.create_orvo_model(1, b"e", b"c", None, None)
    monkeypatch.setattr(ORVOModel, "ORVO_MAGIC", 0x4B4F)
    other = ORVOModel.create_orvo_model(1, b"e", b"c", None, None)
    assert other == b"OK" + bytes(6) + image[8:]
    assert ORVOModel.parse_data(other) == (1, b"e", b"c", None, None)
    assert ORVOModel.parse_data(image) is None
    for unusable in (-1, "ORVO"):
        monkeypatch.setattr(ORVOModel, "ORVO_MAGIC", unusable)
        assert ORVOModel.parse_data(image) is None
        with pytest.raises(struct.error):
            ORVOModel.create_orvo_model(1, b"e", b"c", None, None)


class TestCreate:
    def test_plain_images_are_byte_exact(self):
        assert ORVOModel.create_orvo_model(1, b"", b"", None, None) == (
            MAGIC + b"\x01" + bytes(7) + bytes(16))
        image = ORVOModel.create_orvo_model(1, b"abc", b"de", "ignored", 42)
        assert len(image) == 37 and image == v1_image(b"abc", b"de")
        assert image[16:24] == q(3) and image[24:27] == b"abc" and image[27:35] == q(2)
        assert ORVOModel().create_orvo_model(0, bytearray(b"abc"), memoryview(b"de"), None,
                                             None) == v1_image(b"abc", b"de", version=0)
        # Sizes count bytes, also for sections whose items are wider than a byte.
        words = array.array("I", [1, 2])
        assert ORVOModel.create_orvo_model(1, words, b"", None, None) == v1_image(words.tobytes(),
                                                                                  b"")

    def test_custom_op_images_use_the_reserved_header(self):
        image = ORVOModel.create_orvo_model(2, b"abc", b"de", b"fg", b"h")
        assert type(image) is bytes
        assert image == v2_image(b"abc", b"de", b"fg", b"h")
        assert len(image) == 96 and image[24:64] == bytes(40) and image[64:67] == b"abc"
        assert ORVOModel.create_orvo_model(9, b"", b"", b"", b"") == v2_image(b"", b"", b"", b"",
                                                                               version=9)

    @pytest.mark.parametrize("export, config", [(None, b"x"), (b"x", None), (None, None)])
    def test_missing_required_section_gives_none_before_any_check(self, export, config):
        assert ORVOModel.create_orvo_model("not a version", export, config, 1, 2) is None

    @pytest.mark.parametrize("args, error", [
        ((1.0, b"", b"", None, None), struct.error),
        ((-1, b"", b"", None, None), struct.error),
        ((2 ** 64, b"", b"", None, None), struct.error),
        ((1, "text", b"", None, None), TypeError),
        ((1, b"", 5, None, None), TypeError),
        ((2, b"", b"", None, b""), TypeError),
        ((2, b"", b"", b"", "text"), TypeError),
    ])
    def test_bad_arguments(self, args, error):
        with pytest.raises(error):
            ORVOModel.create_orvo_model(*args)


class TestParse:
    @pytest.mark.parametrize("kind", [bytes, bytearray])
    @pytest.mark.parametrize("version", [0, 1, 2, 5])
    def test_round_trip_keeps_the_callers_type(self, kind, version):
        image = kind(ORVOModel.create_orvo_model(version, b"\x00exp", b"{}", b"oc", b""))
        parsed = ORVOModel.parse_data(image)
        if version >= 2:
            assert parsed == (version, b"\x00exp", b"{}", b"oc", b"")
            assert all(type(p) is kind for p in parsed[1:])
        else:
            assert parsed == (version, b"\x00exp", b"{}", None, None)
            assert all(type(p) is kind for p in parsed[1:3])
        assert type(parsed[0]) is int

    @pytest.mark.parametrize("image, expected", [
        (v1_image(b"ab", b"c") + b"trailing", (1, b"ab", b"c", None, None)),
        (v1_image(b"ab", b"c") + q(0) + q(0), (1, b"ab", b"c", None, None)),
        # Reserved bytes are not read; trailing bytes that are not two sized sections are ignored.
        (v2_image(b"ab", b"c", b"", b"")[:24] + b"\xff" * 40 + v2_image(b"ab", b"c", b"", b"")[64:],
         (2, b"ab", b"c", b"", b"")),
        (v2_image(b"ab", b"c", b"d", b"e")[:-1], (2, b"ab", b"c", None, None)),
        (v2_image(b"ab", b"c", b"d", b"e") + b"\x00", (2, b"ab", b"c", None, None)),
        (v2_image(b"ab", b"c", b"d", b"e")[:-18], (2, b"ab", b"c", None, None)),
    ])
    def test_trailing_and_reserved_bytes(self, image, expected):
        assert ORVOModel.parse_data(image) == expected

    @pytest.mark.parametrize("image", [None, v1_image(b"", b"").replace(MAGIC, MAGIC[:7] + b"\x01"),
                                       b"XRVO" + bytes(28)])
    def test_not_a_container(self, image):
        assert ORVOModel.parse_data(image) is None

    @pytest.mark.parametrize("image, sections_end", [
        (v1_image(b"abc", b"de"), 37),
        (v2_image(b"abc", b"de", b"f", b"g"), 77),
    ])
    def test_every_truncation_is_refused(self, image, sections_end):
        for cut in range(sections_end):
            with pytest.raises(struct.error):
                ORVOModel.parse_data(image[:cut])

    def test_sizes_beyond_the_data(self):
        for image in (MAGIC + q(1) + q(2 ** 64 - 1) + q(0), MAGIC + q(1) + q(0) + q(2 ** 63)):
            with pytest.raises(struct.error, match="truncated"):
                ORVOModel.parse_data(image)

    def test_text_is_not_bytes_like(self):
        with pytest.raises(TypeError):
            ORVOModel.parse_data("ORVO")


class TestSections:
    def test_set_data_versions(self):
        m = ORVOModel()
        m.set_data(b"e", b"c", None, b"only one")
        assert m.orvo_version == 1 and m.orvo_data == v1_image(b"e", b"c")
        assert m.custom_op_config_data is None and m.custom_op_data is None
        m.set_data(b"e", b"c", b"oc", b"od")
        assert m.orvo_version == 2 and m.orvo_data == v2_image(b"e", b"c", b"oc", b"od")
        # One custom section alone keeps the earlier pair.
        m.set_data(b"E", b"C", b"new", None)
        assert (m.custom_op_config_data, m.custom_op_data) == (b"oc", b"od")
        assert m.orvo_data == v2_image(b"E", b"C", b"oc", b"od")
        m.update_export_data(bytearray(b"xx"))
        m.update_config_data(b"yy")
        assert m.orvo_data == v2_image(b"xx", b"yy", b"oc", b"od")

    def test_missing_section_leaves_no_image(self, tmp_path, log_records):
        m = ORVOModel()
        m.set_data(None, b"c", None, None)
        assert m.orvo_data is None and m.config_data == b"c"
        assert m.save(str(tmp_path / "sub" / "m.orvo")) == -1
        assert [(r.levelno, r.getMessage()) for r in log_records] == [
            (40, "ORVO model data is None, please load model first!")]
        assert os.listdir(tmp_path) == []

    @pytest.mark.parametrize("edit", [
        lambda m: m.set_data("text", b"c", None, None),
        lambda m: m.set_data(b"e", b"c", b"oc", 7),
        lambda m: m.update_export_data(3),
        lambda m: m.update_config_data("text"),
    ])
    def test_failed_build_changes_nothing(self, edit):
        m = ORVOModel()
        m.set_data(b"e", b"c", None, None)
        before = state(m)
        with pytest.raises(TypeError):
            edit(m)
        assert state(m) == before


class TestFiles:
    @pytest.mark.parametrize("version_sections", [
        (0, None), (1, None), (2, (b"oc", b"od")),
    ])
    def test_load_edit_save_round_trip(self, tmp_path, version_sections):
        version, custom = version_sections
        first = ORVOModel()
        first.orvo_version = version
        first.set_data(b"exp", b'{"a": 1}', *(custom or (None, None)))
        path = tmp_path / "m.orvo"
        assert first.save(str(path)) == 0
        assert path.read_bytes() == first.orvo_data

        second = ORVOModel()
        assert second.load(path) == 0
        assert second.orvo_data == path.read_bytes()
        assert (second.orvo_version, second.export_data, second.config_data) == (
            first.orvo_version, b"exp", b'{"a": 1}')
        assert (second.custom_op_config_data, second.custom_op_data) == (custom or (None, None))

        second.update_config_data(b"{}")
        assert second.save(path) == 0
        third = ORVOModel()
        assert third.load(str(path)) == 0
        assert state(third) == {**state(first), "config_data": b"{}", "orvo_data": path.read_bytes()}

    def test_v2_image_without_custom_sections_refuses_edits_unchanged(self, tmp_path):
        path = tmp_path / "m.orvo"
        path.write_bytes(v2_image(b"e", b"c", b"", b"")[:-16])
        m = ORVOModel()
        assert m.load(path) == 0
        before = state(m)
        with pytest.raises(TypeError):
            m.update_config_data(b"new")
        assert state(m) == before

    @pytest.mark.parametrize("content, outcome", [
        (b"not a container at all", -1),
        (v1_image(b"abc", b"de")[:-1], struct.error),
        (MAGIC, struct.error),
        (b"", struct.error),
    ])
    def test_bad_files_change_nothing(self, tmp_path, content, outcome):
        path = tmp_path / "bad.orvo"
        path.write_bytes(content)
        m = ORVOModel()
        m.set_data(b"e", b"c", b"oc", b"od")
        before = state(m)
        if outcome == -1:
            assert m.load(str(path)) == -1
        else:
            with pytest.raises(outcome):
                m.load(str(path))
        with pytest.raises(FileNotFoundError):
            m.load(str(tmp_path / "missing.orvo"))
        assert state(m) == before

    def test_load_in_npu_holds_the_path(self, tmp_path):
        m = ORVOModel()
        m.set_data(b"e", b"c", None, None)
        flag = "yes"
        path = str(tmp_path / "nowhere" / "módel.orvo")
        assert m.load(path, load_model_in_npu=flag) == 0
        assert m.load_model_in_npu is flag and m.orvo_data == path.encode("utf-8")
        assert m.export_data == b"e" and m.orvo_version == 1
        out = tmp_path / "out.orvo"
        assert m.save(str(out)) == 0 and out.read_bytes() == path.encode("utf-8")

        m.release()
        assert m.load_model_in_npu is flag and m.orvo_version == 1
        assert all(getattr(m, a) is None for a in DATA_ATTRIBUTES)

        with pytest.raises(AttributeError):
            m.load(b"/bytes/path", 1)
        assert m.load_model_in_npu == 1

    def test_save_creates_missing_directories_only(self, tmp_path, monkeypatch):
        m = ORVOModel()
        m.set_data(b"e", b"c", None, None)
        nested = tmp_path / "a" / "b" / "m.orvo"
        assert m.save(str(nested)) == 0 and nested.read_bytes() == m.orvo_data
        nested.write_bytes(b"longer old content that gets truncated" * 4)
        assert m.save(nested) == 0 and nested.read_bytes() == m.orvo_data

        monkeypatch.chdir(tmp_path / "a")
        for name in ("bare.orvo", b"bare-bytes.orvo"):
            assert m.save(name) == 0
        assert sorted(os.listdir(tmp_path / "a")) == ["b", "bare-bytes.orvo", "bare.orvo"]

        (tmp_path / "file").write_bytes(b"")
        with pytest.raises(OSError):
            m.save(str(tmp_path / "file" / "m.orvo"))
