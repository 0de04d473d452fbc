#!/usr/bin/env bash
# Panel figures in Debian's Chromium: median cost of one renderStatus with seven knobs and of one
# spectrum draw (1024 x 280 canvas, 2 x 128 bins), and their share of a 60 Hz frame budget at 20
# and 60 spectrum frames per second. Usage: bench/panel/run.sh [BUILD_DIR] (the build dir is not
# needed: the page's modules are bundled from source onto its markup and style).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
esbuild=$root/page/node_modules/.bin/esbuild
if [[ ! -x $esbuild ]]; then
  echo "bench/panel: $esbuild missing (run npm ci in page/)" >&2
  exit 1
fi
if [[ ! -x /usr/bin/chromium ]]; then
  echo "bench/panel: /usr/bin/chromium missing (apt-get install chromium)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$esbuild" "$root/bench/panel/panel_bench.ts" --bundle --format=esm --target=es2022 --minify \
  --log-level=warning --outfile="$tmp/panel_bench.js"
node "$root/bench/panel/run.mjs" "$tmp/panel_bench.js" "$root/page"
