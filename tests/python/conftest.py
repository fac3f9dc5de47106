"""Puts the built package tree on sys.path and offers the stand-ins shared by the tests."""
import os
import pathlib
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("ORVO_BUILD_DIR", REPO / "build")).resolve()
if not BUILD_DIR.is_absolute():
    BUILD_DIR = (REPO / BUILD_DIR).resolve()
PACKAGE_ROOT = BUILD_DIR / "orvolite"

sys.path.insert(0, str(BUILD_DIR))

# The simulated runtime library and its variants are built beside the tests, never in the package.
SIMRT_DIR = BUILD_DIR / "tests" / "simrt"
