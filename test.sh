#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test (plain and sanitizer builds).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

JOBS=$(nproc)
run_suite() {  # build dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  # GUI tests need a display; give them a virtual one when there is none.
  local wrap=()
  if [ -z "${DISPLAY:-}" ]; then wrap=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi
  "${wrap[@]}" ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 300
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${NORVIK_SKIP_SANITIZE:-0}" != "1" ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DNORVIK_SANITIZE=ON
fi
# Worker threads, recordings, playback and the aircraft store once more under
# ThreadSanitizer, and closing the real window while workers run.
if [ "${NORVIK_SKIP_TSAN:-0}" != "1" ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVIK_TSAN=ON >/dev/null
  # Only the programs that hold the tests below.
  cmake --build build-tsan -j "$JOBS" --target test_core test_device test_data_sources test_store test_gui_teardown test_adsb_table
  wrap=()
  if [ -z "${DISPLAY:-}" ]; then wrap=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1" \
    "${wrap[@]}" ctest --test-dir build-tsan --output-on-failure -j "$JOBS" --timeout 300 \
      -R '^(Backtracer|SafeThread|MainWindowAccess|FileLog|DataSource|Playback|Plane|Teardown|AdsbTableRows)'
fi
