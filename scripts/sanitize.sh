#!/usr/bin/env bash
# The sanitizer lanes: the GoogleTest suites (ctest) and the pytest suites run against trees built
# with AddressSanitizer and UndefinedBehaviorSanitizer (cmake -DORVO_SANITIZE=ON: the modules, the
# core, the native tests and the simulated runtime library), once per compiler:
#   gcc   -> build-asan/        (or $ORVO_ASAN_BUILD_DIR)
#   clang -> build-asan-clang/  (or $ORVO_ASAN_CLANG_BUILD_DIR); clang also checks what gcc does
#            not, such as pointer arithmetic with an unsigned offset that wraps.
# ORVO_SANITIZE_LANES="gcc" (or "clang") runs one lane only. Sanitizer reports of every process,
# child processes included, are written to files under <tree>/sanitizer-logs/; a lane fails when a
# suite fails or when any report was written. Extra arguments go to pytest.
set -uo pipefail
cd "$(dirname "$0")/.."
ulimit -c 0  # a report aborts its process; no core files

lanes=${ORVO_SANITIZE_LANES:-gcc clang}
bash scripts/install_packages.sh || exit 1
if [[ " $lanes " == *" clang "* ]]; then
  bash scripts/install_packages.sh clang libclang-rt-14-dev || exit 1
fi

cxx_lib=$(g++ -print-file-name=libstdc++.so)

# The helper for the gcc lane. With gcc's address sanitizer runtime loaded, the separate
# undefined-behaviour runtime's call that applies its log_path reaches the address sanitizer's
# copy of that function, and its reports would go to stderr, where a child's are lost. Preloaded,
# this gives the path to the undefined-behaviour runtime's own copy in every process that starts.
build_ubsan_router() {
  gcc -shared -fPIC -O1 -x c -o "$1" - -ldl <<'EOF'
#include <dlfcn.h>
#include <stdlib.h>

__attribute__((constructor)) static void route_ubsan_reports(void) {
  const char* path = getenv("ORVO_UBSAN_LOG_PATH");
  if (!path || !*path) return;
  void* ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_GLOBAL);
  if (!ubsan) return;
  void (*set_path)(const char*) =
      (void (*)(const char*))dlsym(ubsan, "__sanitizer_set_report_path");
  if (set_path) set_path(path);
}
EOF
}

# run_lane <gcc|clang> <build dir> [pytest arguments...]
run_lane() {
  local lane=$1 build_dir=$2
  shift 2
  local cc cxx
  case $lane in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
    *) echo "unknown sanitizer lane: $lane" >&2; return 1 ;;
  esac
  echo "=== sanitizer lane $lane: $build_dir"
  local start=$SECONDS
  CC=$cc CXX=$cxx cmake -S . -B "$build_dir" -G Ninja -DORVO_PYTHON=/usr/bin/python3 \
    -DORVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
  cmake --build "$build_dir" -j "$(nproc)" || return 1

  local build_abs logs reports
  build_abs=$(cd "$build_dir" && pwd)
  logs="$build_abs/sanitizer-logs"
  reports="$build_abs/test-reports"
  rm -rf "$logs" "$reports" && mkdir -p "$logs" "$reports"

  # abort_on_error: an aborting interpreter prints the Python stack of the test it was running.
  local asan_options="log_path=$logs/asan:check_initialization_order=1:strict_string_checks=1"
  local -x UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1"
  local -x ORVO_SANITIZE=1  # tells a test it runs under the sanitizers, should it need to skip

  # Native suites: instrumented executables, leak checking on. With gcc an undefined-behaviour
  # report goes to the test's output, shown as the test fails.
  ASAN_OPTIONS="$asan_options:detect_leaks=1" \
    ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure \
    --output-junit "$reports/native.xml"
  local native_rc=$?

  # Python suites. The interpreter is not instrumented, so the runtime is preloaded into it and
  # into every process it starts, with libstdc++, without which the first C++ exception aborts.
  # The interpreter's own leaks at exit are not ours. PYTHONMALLOC=malloc hands every Python
  # object to the checked allocator, so a write past a bytes or array buffer is caught too.
  local preload
  if [[ $lane == gcc ]]; then
    local router="$build_abs/route_ubsan_reports.so"
    build_ubsan_router "$router" || return 1
    preload="$(g++ -print-file-name=libasan.so) $router $cxx_lib"
  else
    # clang's address sanitizer runtime holds the undefined-behaviour one: one log_path for both.
    preload="$(clang++ -print-runtime-dir)/libclang_rt.asan-x86_64.so $cxx_lib"
  fi
  LD_PRELOAD="$preload" ORVO_UBSAN_LOG_PATH="$logs/ubsan" \
    ASAN_OPTIONS="$asan_options:detect_leaks=0:abort_on_error=1" PYTHONMALLOC=malloc \
    ORVO_BUILD_DIR="$build_abs" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python \
    --junitxml "$reports/python.xml" "$@"
  local python_rc=$?

  /usr/bin/python3 scripts/summarize_junit.py "$reports"/*.xml
  local summary_rc=$?

  local found=0 log
  for log in "$logs"/*; do
    [[ -s $log ]] || continue
    found=1
    echo "=== sanitizer report ($lane): $log"
    cat "$log"
  done
  if ((native_rc != 0 || python_rc != 0 || summary_rc != 0 || found)); then
    echo "sanitizer lane $lane: FAILED$( ((found)) && echo ", reports under $logs")" \
      "($((SECONDS - start)) s)" >&2
    return 1
  fi
  echo "sanitizer lane $lane: no sanitizer report ($((SECONDS - start)) s)"
}

failed=()
for lane in $lanes; do
  case $lane in
    gcc) dir=${ORVO_ASAN_BUILD_DIR:-build-asan} ;;
    clang) dir=${ORVO_ASAN_CLANG_BUILD_DIR:-build-asan-clang} ;;
    *) dir= ;;
  esac
  run_lane "$lane" "$dir" "$@" || failed+=("$lane")
done
if ((${#failed[@]})); then
  echo "sanitizer lanes failed: ${failed[*]}" >&2
  exit 1
fi
