#!/usr/bin/env bash
# Installs what the build and the tests need from Debian when it is missing, then configures and
# builds the package tree into build/ (or $ORVO_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ python3-dev python3-numpy python3-psutil python3-ruamel.yaml
          pybind11-dev python3-pytest libgtest-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if ((EUID != 0)); then
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: installing them needs root: run this script as root, or run" >&2
    echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update </dev/null
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi

build_dir=${ORVO_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DORVO_PYTHON=/usr/bin/python3 >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
