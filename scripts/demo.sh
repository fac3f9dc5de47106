#!/usr/bin/env bash
# The main job: sets up and builds everything (package and simulated runtime library), then runs
# one inference end to end on a SIMULATED board (demo/run_demo.py): there is no NPU hardware here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${ORVO_BUILD_DIR:-build}
PYTHONPATH="$build_dir" /usr/bin/python3 demo/run_demo.py "$build_dir"
