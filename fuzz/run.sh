#!/usr/bin/env bash
# fuzz/run.sh BUILD_DIR SECONDS [TARGET...]: runs every fuzz target of a
# NORVIK_FUZZ build (or the ones named) for SECONDS each, from its seed corpus
# and the corpus earlier runs left in BUILD_DIR/fuzz/corpus. A target that
# breaks a contract or crashes stops the run; its input is kept in
# BUILD_DIR/fuzz/findings and the tail of its log is shown. FUZZ_JOBS targets
# run side by side (default: one per core). A target's own flags (an input length
# other than its seeds') come from fuzz/TARGET.options, one a line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
dir=$build/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$dir"/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi
"$dir/make_seeds" "$dir/seeds" "$dir/data"
mkdir -p "$dir/findings" "$dir/logs"
# wxWidgets and glibc keep some allocations for the life of the process.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# One target per core at a time; each still runs for SECONDS.
jobs=${FUZZ_JOBS:-$(nproc)}
run_one() {
  local t=$1 own=()
  if [ -f "$here/$t.options" ]; then
    mapfile -t own < <(grep -v '^[[:space:]]*\(#\|$\)' "$here/$t.options")
  fi
  mkdir -p "$dir/corpus/$t" "$dir/seeds/$t"
  if ! "$dir/$t" "${own[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/findings/$t-" "$dir/corpus/$t" "$dir/seeds/$t" >"$dir/logs/$t.log" 2>&1; then
    echo "fuzz: $t failed; input kept in $dir/findings" >&2
    tail -n 40 "$dir/logs/$t.log" >&2
    return 1
  fi
  echo "fuzz: $t: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/logs/$t.log" | grep -o '[0-9]*$' || echo '?') runs"
}
failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  [ "$failed" = 0 ] || break
  run_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
