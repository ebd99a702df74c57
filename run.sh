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
if [ -x build/bin/norvik ]; then
  exec build/bin/norvik
elif [ -x build/frame_dump ] && [ -f samples/sample.vxl ]; then
  echo "The application window is not built yet; decoding the bundled sample recording instead:"
  exec build/frame_dump samples/sample.vxl
else
  echo "Build finished; the application window is not built yet, so there is nothing to start."
fi
