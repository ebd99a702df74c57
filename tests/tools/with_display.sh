#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb), so GUI tests that run side by
# side never share a screen: no window covers another's screenshot or takes its
# pointer. The server picks a free display number itself (-displayfd).
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
for _ in $(seq 1 400); do
  [ -s "$dir/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.025
done
if [ ! -s "$dir/display" ]; then
  echo "with_display: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
run() {
  DISPLAY=":$(head -n1 "$dir/display")" "$@" 2>&1 | tee "$dir/out"
  return "${PIPESTATUS[0]}"
}
run "$@"
rc=$?
# LeakSanitizer's own tracer now and then crashes while it stops the threads of a
# GUI process at exit (Mesa and GTK keep many). The tests had passed and no leak
# check ran: such a run, and only such a run, is made once more.
if [ $rc -ne 0 ] && grep -q "LeakSanitizer has encountered a fatal error" "$dir/out" &&
   grep -q "Tracer caught signal" "$dir/out" && ! grep -q "^\[  FAILED  \]" "$dir/out" &&
   grep -q "^\[  PASSED  \]" "$dir/out"; then
  echo "with_display: LeakSanitizer's tracer crashed after the tests passed; running them again"
  run "$@"
  rc=$?
fi
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $rc
