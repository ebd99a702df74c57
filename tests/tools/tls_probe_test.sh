#!/usr/bin/env bash
# Runs the thread-local storage probe (program, library) under the sanitizer
# options this suite runs with: the leak check at exit must survive many threads
# holding dynamic TLS, and must still report a real leak.
set -u
probe=$1
lib=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

"$probe" "$lib" >"$dir/clean" 2>&1
rc=$?
if [ $rc -ne 0 ] || ! grep -q '^threads up$' "$dir/clean" || grep -q 'Tracer caught signal' "$dir/clean"; then
  echo "FAIL: no leak, yet the run ended with $rc:"
  cat "$dir/clean"
  failures=$((failures + 1))
fi

"$probe" "$lib" leak >"$dir/leak" 2>&1
rc=$?
if [ $rc -eq 0 ] || ! grep -q 'LeakSanitizer: detected memory leaks' "$dir/leak" ||
   ! grep -q 'Direct leak of 77 byte(s) in 1 object(s)' "$dir/leak"; then
  echo "FAIL: the dropped block was not reported (exit $rc):"
  cat "$dir/leak"
  failures=$((failures + 1))
fi
exit $failures
