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
# LeakSanitizer's own tracer may crash while it stops the threads of a GUI process
# at exit (Mesa and GTK keep many; ./test.sh turns off the one cause known to make
# it crash every time, tests/tools/tls_probe_test.sh). When that is all that went wrong
# (the tests passed, none failed, and no sanitizer reported anything), the run is
# made once more. The runtime's lines are matched as it prints them, from the
# start of a line, so a program's own text quoting them does not count.
tracer_crashed() {
  grep -Eq '^Tracer caught signal [0-9]+: addr=' "$1" &&
    grep -Eq '^==[0-9]+==LeakSanitizer has encountered a fatal error\.$' "$1"
}
# Anywhere in a line: a report may follow other output on the same line.
sanitizer_report() {
  grep -Eq '(ERROR|WARNING|SUMMARY): [A-Za-z]*Sanitizer|Sanitizer:DEADLYSIGNAL|runtime error: ' "$1"
}
if [ $rc -ne 0 ] && tracer_crashed "$dir/out" && ! sanitizer_report "$dir/out" &&
   ! grep -q "^\[  FAILED  \]" "$dir/out" && grep -q "^\[  PASSED  \]" "$dir/out"; then
  echo "with_display: LeakSanitizer's tracer crashed after the tests passed; running them again"
  run "$@"
  rc=$?
fi
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $rc
