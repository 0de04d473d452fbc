#!/usr/bin/env bash
# The soak run (`make soak`, not part of `make test`): the application streaming at 60 frames/s
# with a log line a second, PSS of each process every minute; fails on growth above 5 MB after
# the first five minutes or on a gap over 1 s between drawn frames.
#   bench/streaming/soak.sh <build dir>    (SOAK_MINUTES, default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build}")
source "$root/bench/streaming/grouped.sh"
require soak "$build/velmora-sim" "$build/velmora-automation" "$build/page/index.html"
run_grouped soak --experimental-websocket --no-warnings "$root/bench/streaming/soak.mjs"
