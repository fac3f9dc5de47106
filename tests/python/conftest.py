"""Puts the built package tree on sys.path and offers the stand-ins shared by the tests."""
import logging
import os
import pathlib
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
# A relative ORVO_BUILD_DIR is taken from the repository's root, as the scripts take it.
BUILD_DIR = (REPO / os.environ.get("ORVO_BUILD_DIR", "build")).resolve()
PACKAGE_ROOT = BUILD_DIR / "orvolite"

sys.path.insert(0, str(BUILD_DIR))

# The simulated runtime library and its variants are built beside the tests, never in the package.
SIMRT_DIR = BUILD_DIR / "tests" / "simrt"


@pytest.fixture
def log_records():
    """Records that reach the process logger "lumisLogger", whatever its console level."""
    records = []
    handler = logging.Handler(level=1)
    handler.emit = records.append
    logger = logging.getLogger("lumisLogger")
    logger.addHandler(handler)
    yield records
    logger.removeHandler(handler)
