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
DISPLAY=":$(head -n1 "$dir/display")" "$@"
rc=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $rc
