#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test (plain and sanitizer builds).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

JOBS=$(nproc)
# Many tests wait on timers, serial lines and displays rather than the CPU: three
# at a time per core keeps the cores busy (at most 16, for memory).
TEST_JOBS=$((JOBS * 3 > 16 ? 16 : JOBS * 3))
# .ci/run asks for warnings as errors; a local run keeps them warnings.
WERROR=-DNORVIK_WERROR=$([ "${NORVIK_WERROR:-0}" = "1" ] && echo ON || echo OFF)
# GUI tests: no accessibility bus, the X11 backend of the virtual display.
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
run_suite() {  # build dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$WERROR" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  # GUI tests need a display; give them a virtual one when there is none.
  local wrap=()
  if [ -z "${DISPLAY:-}" ]; then wrap=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi
  "${wrap[@]}" ctest --test-dir "$dir" --output-on-failure -j "$TEST_JOBS" --timeout 300
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${NORVIK_SKIP_SANITIZE:-0}" != "1" ]; then
  # The GUI stack keeps memory until exit (tests/lsan.supp); our own leaks still count.
  # The benchmarks are built and run from the plain build only.
  # intercept_tls_get_addr=0: this runtime takes some dynamic TLS blocks for an old
  # glibc's layout and reads a bogus range from them, so its leak check crashes at
  # exit when Mesa's or GTK's threads hold such blocks. Unintercepted, the blocks
  # are still scanned as heap reached from each thread's TLS.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DNORVIK_SANITIZE=ON -DNORVIK_BENCH=OFF
fi
# Worker threads, recordings, playback, the aircraft store, the serial source, the
# receiver link, port detection, the connection dialog's probe thread and the update
# engine over a pseudo-terminal once more under ThreadSanitizer, the map engine's URL
# client and tile worker (also under a drawing window), and closing the real window
# while workers run.
if [ "${NORVIK_SKIP_TSAN:-0}" != "1" ]; then
  cmake -S . -B build-tsan -G Ninja "$WERROR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVIK_TSAN=ON >/dev/null
  # Only the programs that hold the tests below.
  cmake --build build-tsan -j "$JOBS" --target test_core test_device test_data_sources test_store test_serial test_lib \
    test_gui_teardown test_adsb_table test_dialog test_dialog_gui test_tangram test_wxtangram test_gui_list
  wrap=()
  if [ -z "${DISPLAY:-}" ]; then wrap=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1" \
    "${wrap[@]}" ctest --test-dir build-tsan --output-on-failure -j "$TEST_JOBS" --timeout 300 \
      -R '^(Backtracer|SafeThread|MainWindowAccess|FileLog|DataSource|Playback|Plane|Teardown|AdsbTableRows|(Rates/)?tSerialSource|SerialPort|SerialPlain|Vexa|(Switches/)?tVexaSlipFault|(Scenarios/)?t?DetectPort|SerialDetectorPorts|UpdaterPty|tFirmwareRig|tSettingsPortTest|tFirmwareDialogTest|TileSelection|TileManager|TileImage|Scene\.|Basemap|UrlClient|MapView|MapProjection|Camera(Ease|Gestures)|WxTangramPlatform|CanvasTest|TileCanvasTest|ConnectionDialog)'
fi
# Every fuzz target for a few seconds from its seed corpus (clang's libFuzzer,
# with AddressSanitizer and UBSan): about a minute in all.
if [ "${NORVIK_SKIP_FUZZ:-0}" != "1" ]; then
  cmake -S . -B build-fuzz -G Ninja "$WERROR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DNORVIK_FUZZ=ON -DNORVIK_GUI=OFF >/dev/null
  cmake --build build-fuzz -j "$JOBS" --target norvik_fuzz
  fuzz/run.sh build-fuzz 4
fi
