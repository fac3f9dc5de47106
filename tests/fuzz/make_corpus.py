"""Writes the seed corpus of the fuzz targets into corpus/ beside this file.

Run once by hand (/usr/bin/python3 tests/fuzz/make_corpus.py) when the seeds change; the files
it writes are kept in the repository. scripts/fuzz.sh copies them to a working corpus.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
MAGIC = 0x4F56524F


def u64(value):
    return struct.pack("<Q", value)


def container(version, export, config, op_config=None, op_data=None, reserved=b"", tail=b""):
    image = u64(MAGIC) + u64(version) + u64(len(export))
    if version >= 2:
        image += reserved.ljust(40, b"\0")
    image += export + u64(len(config)) + config
    if op_config is not None:
        image += u64(len(op_config)) + op_config + u64(len(op_data)) + op_data
    return image + tail


MODEL = b'{"inputs": [{"name": "x", "shape": [1, 4]}], "outputs": [{"name": "y", "shape": [1, 4]}]}'
CONFIG = b'{"target_platform": ["TQ2201"]}'

CONTAINERS = {
    "v1_empty.bin": container(1, b"", b""),
    "v1_model.bin": container(1, MODEL, CONFIG),
    "v0_trailing_bytes.bin": container(0, b"\xa1\xa2\xa3", b"\xc1\xc2", tail=b"\x09\x09\x09"),
    "v2_custom_ops.bin": container(2, MODEL, CONFIG, b"\xd1\xd2", b"\xe1"),
    "v2_without_custom_ops.bin": container(2, b"\x01", b"\x02\x03", reserved=b"\x77" * 40),
    "v7_empty_custom_ops.bin": container(7, b"", b"{}", b"", b""),
    "v1_config_past_end.bin": container(1, b"\x01", b"")[:-8] + u64(100),
}

PROFILES = {
    "worked_example.txt":
        "memory profile\n"
        "maximum allocation : 2048\n"
        "total allocation : 8192\n"
        "npu maximum allocation : 1572864\n"
        "npu total allocation : 3145728\n",
    "three_maximum_lines.txt":
        "maximum allocation: 100\r\nmaximum allocation: 200\r\nmaximum allocation: 300\r\n",
    "both_phrases_two_colons.txt":
        "maximum allocation and total allocation:  -12 : bytes\n"
        "Maximum Allocation: 5\nmaximum_allocation: 6\n",
    "unicode_boundaries.txt":
        "total allocation :\u00a0 1024\u3000\u2028maximum allocation:\t1048575 \u0085"
        "total allocation: 1048576\x1cmaximum allocation: 5000000000\r",
    "missing_colon.txt": "maximum allocation 5\ntotal allocation: 7\n",
}


def main():
    for kind, files in (("container", CONTAINERS), ("memory_report", PROFILES)):
        folder = HERE / "corpus" / kind
        folder.mkdir(parents=True, exist_ok=True)
        for name, content in files.items():
            data = content.encode("utf-8") if isinstance(content, str) else content
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
