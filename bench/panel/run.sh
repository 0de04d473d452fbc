#!/usr/bin/env bash
# Panel figures in Debian's Chromium: median cost of a status render with seven knobs (whole and
# as a patch) and of one spectrum draw (1024 x 280 canvas, 2 x 128 bins), and their share of a
# 60 Hz frame budget at 20 and 60 spectrum frames per second; one spectrum frame with every tool
# on (peak hold, averaging, waterfall, cursor readout) and its share at 60. Usage: bench/panel/run.sh
# [BUILD_DIR] (the build dir is not needed: the page's modules are bundled from source onto its
# markup and style).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/bundle.sh"
if [[ ! -x /usr/bin/chromium ]]; then
  echo "bench/panel: /usr/bin/chromium missing (apt-get install chromium)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bundle panel "$root/bench/panel/panel_bench.ts" "$tmp/panel_bench.js" --target=es2022 --minify
node "$root/bench/panel/run.mjs" "$tmp/panel_bench.js" "$root/page"
