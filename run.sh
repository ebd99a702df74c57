#!/usr/bin/env bash
# Installs the dependencies, builds, and starts Norvik.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [ -f build/samples/demo.vxl ]; then
  echo "Demo recording to open: $PWD/build/samples/demo.vxl"
fi
exec build/bin/norvik
