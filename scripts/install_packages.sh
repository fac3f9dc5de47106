#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are missing, with apt-get; without
# arguments, what the build and the tests need. Installing needs root: anyone else is told which
# packages are missing and how to install them.
set -euo pipefail

packages=("$@")
if ((${#packages[@]} == 0)); then
  packages=(cmake ninja-build g++ python3-dev python3-numpy python3-psutil python3-ruamel.yaml
            pybind11-dev python3-pytest libgtest-dev nlohmann-json3-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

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
