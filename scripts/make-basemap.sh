#!/usr/bin/env bash
# Rebuilds assets/tangram/world-basemap-{50m,110m}.bin from Natural Earth (public
# domain) as packaged in the npm world-atlas TopoJSON: the detailed world for
# close views and the coarse one for views of a continent or more. Run once by
# hand when the assets are to change; the build only reads the committed files.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --no-save --silent world-atlas@2.0.2 topojson-client@3.1.0 earcut@2.2.4)
for scale in 50m 110m; do
  NODE_PATH="$work/node_modules" node "$here/make_basemap.js" "$work/node_modules/world-atlas" \
    "$here/../assets/tangram/world-basemap-$scale.bin" "$scale"
done
