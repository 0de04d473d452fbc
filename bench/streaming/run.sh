#!/usr/bin/env bash
# Streaming figures: the application and Debian's Chromium, one after the other, on one virtual
# device over WiFi under a 1280 x 880 Xvfb screen; CPU, PSS and drawn spectrum frames per second
# with the spectrum off, at 20 and at 60 frames/s, and their ratios.
#   bench/streaming/run.sh <build dir>    (BENCH_SECONDS per row, default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build}")
for need in "$build/velmora-sim" "$build/velmora-automation" "$build/page/index.html" /usr/bin/chromium; do
  if [[ ! -e $need ]]; then
    echo "bench/streaming: $need missing (make build; apt-get install chromium)" >&2
    exit 1
  fi
done
tmp=$(mktemp -d /tmp/velmora-streaming-XXXXXX)
pid=
cleanup() {
  # The run is a process group of its own: whatever it left (Xvfb, driver, browsers, device) ends
  # with it.
  if [[ -n $pid ]] && kill -TERM -- "-$pid" 2>/dev/null; then
    sleep 1
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 143" TERM HUP
trap "exit 130" INT
setsid xvfb-run -a -s "-screen 0 1280x880x24 -nolisten tcp" \
  node "$root/bench/streaming/bench.mjs" "$root" "$build" "$tmp" &
pid=$!
wait "$pid"
