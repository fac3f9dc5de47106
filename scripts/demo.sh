#!/usr/bin/env bash
# The main job: sets up, builds and shows the package working.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${ORVO_BUILD_DIR:-build}
PYTHONPATH="$build_dir" /usr/bin/python3 - <<'PY'
import importlib
for name in ["orvolite.api.orvo_utils", "orvolite.utils.doc_codec", "orvolite.api.orvo_log",
             "orvolite.api.orvo_model", "orvolite.api.npu_config.soc_atlas",
             "orvolite.api.orvo_runtime", "orvolite.api.orvo_platform_utils",
             "orvolite.api.orvo_perf"]:
    importlib.import_module(name)
    print("imported", name)
PY
