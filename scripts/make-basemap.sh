#!/usr/bin/env bash
# Rebuilds assets/tangram/world-basemap.bin from Natural Earth (public domain) as
# packaged in the npm world-atlas TopoJSON. Run once by hand when the asset is to
# change; the build only reads the committed file.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --no-save --silent world-atlas@2.0.2 topojson-client@3.1.0 earcut@2.2.4)
NODE_PATH="$work/node_modules" node "$here/make_basemap.js" "$work/node_modules/world-atlas" \
  "$here/../assets/tangram/world-basemap.bin" "${1:-50m}"
