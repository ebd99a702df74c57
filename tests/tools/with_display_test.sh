#!/usr/bin/env bash
# Feeds crafted program outputs through the GUI test wrapper (the path given): a run
# is made again only when LeakSanitizer's tracer crash was its one fault.
set -u
wrapper=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

passed='[==========] 3 tests from 1 test suite ran. (40 ms total)
[  PASSED  ] 3 tests.'
tracer='Tracer caught signal 11: addr=0x0 pc=0x7f3a1c2b4d10 sp=0x7f3a0e7fdd30
==4242==LeakSanitizer has encountered a fatal error.
==4242==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1
==4242==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)'
leak='==4242==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 24 byte(s) in 1 object(s) allocated from:
    #0 0x7f3a1c4b9f07 in operator new(unsigned long)

SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s).'
asan='==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010
SUMMARY: AddressSanitizer: heap-use-after-free src/x.cpp:10 in f()'
ubsan='src/x.cpp:10:5: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in type int'
tsan='==================
WARNING: ThreadSanitizer: data race (pid=4242)
=================='
quoted='log: the last run said: Tracer caught signal 11: addr=0x0 pc=0x1 sp=0x2
log: and then: ==1==LeakSanitizer has encountered a fatal error.'

failures=0
# name, first run's output, its exit status, wanted runs, wanted status (0 or "fail");
# a second run passes unless the sixth field gives its output (then it ends with 1).
check() {
  local name=$1 first=$2 first_rc=$3 want_runs=$4 want=$5 second=${6:-}
  printf '%s\n' "$first" >"$dir/first"
  printf '%s\n' "${second:-$passed}" >"$dir/second"
  local second_rc=0
  [ -n "$second" ] && second_rc=1
  : >"$dir/runs"
  cat >"$dir/program" <<EOF
#!/usr/bin/env bash
echo run >>"$dir/runs"
if [ "\$(wc -l <"$dir/runs")" -eq 1 ]; then cat "$dir/first"; exit $first_rc; fi
cat "$dir/second"
exit $second_rc
EOF
  chmod +x "$dir/program"
  "$wrapper" "$dir/program" >"$dir/out" 2>&1
  local rc=$? runs
  runs=$(wc -l <"$dir/runs")
  local ok=1
  [ "$runs" -eq "$want_runs" ] || ok=0
  if [ "$want" = 0 ]; then [ $rc -eq 0 ] || ok=0; else [ $rc -ne 0 ] || ok=0; fi
  if [ $ok = 1 ]; then
    echo "ok: $name"
  else
    echo "FAILED: $name: $runs run(s), exit status $rc (wanted $want_runs, $want); the wrapper's output:"
    sed 's/^/    /' "$dir/out"
    failures=$((failures + 1))
  fi
}

check "a clean run" "$passed" 0 1 0
check "only the tracer crash: made again" "$passed
$tracer" 1 2 0
check "the tracer crash twice: the second run's failure stands" "$passed
$tracer" 1 2 fail "$passed
$tracer"
check "a leak report beside the tracer crash" "$passed
$leak
$tracer" 1 1 fail
check "an AddressSanitizer error beside the tracer crash" "$passed
$asan
$tracer" 1 1 fail
check "an UndefinedBehaviorSanitizer error beside the tracer crash" "$ubsan
$passed
$tracer" 1 1 fail
check "a ThreadSanitizer warning beside the tracer crash" "$tsan
$passed
$tracer" 1 1 fail
check "a failed test beside the tracer crash" "[  FAILED  ] A.B (3 ms)
$passed
$tracer" 1 1 fail
check "the tracer crash before the tests ended" "[ RUN      ] A.B
$tracer" 1 1 fail
check "the tracer's sentences quoted by the program" "$passed
$quoted" 1 1 fail
check "a failure with no sanitizer at all" "$passed" 3 1 fail

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
