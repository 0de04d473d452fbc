#!/usr/bin/env bash
# Streaming figures: the application and Debian's Chromium, one after the other, on one virtual
# device over WiFi under a 1280 x 880 Xvfb screen; CPU, PSS and drawn spectrum frames per second
# with the spectrum off, at 20 and at 60 frames/s, and their ratios.
#   bench/streaming/run.sh <build dir>    (BENCH_SECONDS per row, default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build}")
source "$root/bench/streaming/grouped.sh"
require bench/streaming "$build/velmora-sim" "$build/velmora-automation" "$build/page/index.html" /usr/bin/chromium
run_grouped streaming "$root/bench/streaming/bench.mjs"
