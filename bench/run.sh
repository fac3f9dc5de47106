#!/usr/bin/env bash
# Benchmarks (not tests): builds what they need, then measures the transposition kernel against
# memcpy and the session's set_inputs / get_outputs / fixed cost on the simulated runtime.
# Usage: bench/run.sh [runs] (default 1): with more runs the session figures are measured that
# often and each ratio's spread is printed after the last run's table.
# Build directory: $ORVO_BUILD_DIR, default build.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ORVO_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DORVO_PYTHON=/usr/bin/python3 >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target orvocore orvo_utils doc_codec orvo_log \
  orvo_model soc_atlas orvo_runtime orvo_simrt >/dev/null

mkdir -p "$build_dir/bench"
"${CXX:-c++}" -std=c++17 -O2 -Isrc/core bench/transpose_bench.cpp "$build_dir/liborvocore.a" \
  -o "$build_dir/bench/transpose_bench"
"$build_dir/bench/transpose_bench"
echo
PYTHONPATH="$build_dir" /usr/bin/python3 bench/bench_session.py "$build_dir" "${1:-1}"
