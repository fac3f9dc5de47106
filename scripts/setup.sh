#!/usr/bin/env bash
# Installs what the build and the tests need from Debian when it is missing, then configures and
# builds the package tree into build/ (or $ORVO_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_packages.sh

build_dir=${ORVO_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DORVO_PYTHON=/usr/bin/python3 >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
