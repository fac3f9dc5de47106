#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ with clang (-fsanitize=fuzzer,address,undefined)
# against the native core into build-fuzz/ (or $ORVO_FUZZ_BUILD_DIR), and runs each target for a
# bounded time, side by side: `scripts/fuzz.sh [seconds per target]`, 60 by default. Each starts
# from a temporary copy of its seed corpus (tests/fuzz/corpus/<target>/), so the repository is
# never written to; an input that crashes a target or breaks its reference check is saved under
# <build>/artifacts/<target>/ and fails the script.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "usage: scripts/fuzz.sh [seconds per target]" >&2
  exit 2
fi

# clang with its fuzzer runtime, and the symbolizer for readable stacks.
bash scripts/install_packages.sh clang libclang-rt-14-dev llvm-14 || exit 1
cxx=${ORVO_FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found" >&2
  exit 1
fi
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
if [[ -x $symbolizer ]]; then export ASAN_SYMBOLIZER_PATH=$symbolizer; fi

build_dir=${ORVO_FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$build_dir"
build_abs=$(cd "$build_dir" && pwd)

# target name -> the core source it exercises
declare -A sources=([container]=src/core/container.cpp [memory_report]=src/core/memory_report.cpp)
targets=(container memory_report)

flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -Wall -Wextra -Werror -Isrc/core)
pids=()
for t in "${targets[@]}"; do
  "$cxx" "${flags[@]}" "tests/fuzz/${t}_fuzzer.cpp" "${sources[$t]}" -o "$build_abs/${t}_fuzzer" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || { echo "fuzz: build failed" >&2; exit 1; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pids=()
for t in "${targets[@]}"; do
  cp -r "tests/fuzz/corpus/$t" "$work/$t"
  rm -rf "$build_abs/artifacts/$t" && mkdir -p "$build_abs/artifacts/$t"
  "$build_abs/${t}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -use_value_profile=1 -dict="tests/fuzz/$t.dict" -print_final_stats=1 \
    -artifact_prefix="$build_abs/artifacts/$t/" "$work/$t" >"$build_abs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build_abs/$t.log")
    units=$(ls "$work/$t" | wc -l)
    cov=$(grep -o 'cov: [0-9]*' "$build_abs/$t.log" | tail -1)
    echo "fuzz $t: ok, ${runs:-?} runs in ${seconds}s, ${cov:-cov: ?}, corpus ${units} inputs"
  else
    failed=1
    echo "fuzz $t: FAILED (log $build_abs/$t.log, inputs under $build_abs/artifacts/$t/;" \
      "replay one with $build_abs/${t}_fuzzer <input>)" >&2
    grep -v '^#[0-9]' "$build_abs/$t.log" | tail -60 >&2
  fi
done
exit "$failed"
