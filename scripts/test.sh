#!/usr/bin/env bash
# Sets up, builds and runs every test: the native GoogleTest suites through ctest, then the Python
# contract tests through pytest. The closing line sums both.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

build_dir=${ORVO_BUILD_DIR:-build}
reports="$build_dir/test-reports"
rm -rf "$reports" && mkdir -p "$reports"

ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --output-junit "$PWD/$reports/native.xml"
native_rc=$?
ORVO_BUILD_DIR="$build_dir" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python \
  --junitxml "$reports/python.xml" "$@"
python_rc=$?

/usr/bin/python3 scripts/summarize_junit.py "$reports"/*.xml
summary_rc=$?
if ((native_rc != 0 || python_rc != 0 || summary_rc != 0)); then exit 1; fi
