#!/usr/bin/env bash
# Flood figures of the real application under Xvfb: a 10 s unpaced WebSocket flood of 60,000-byte
# log lines and a 10 s pty flood at about 1 MB/s; probe latency, web process growth, the SET.
#   bench/flood/run.sh <build dir>     (FLOOD_WATCH_SECONDS: how long to watch after a flood, 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build}")
bin=$build/velmora_flood_bench
if [[ ! -x $bin ]]; then
  cmake --build "$build" --target velmora_flood_bench -j2
fi
export VELMORA_AUTOMATION_BIN=$build/velmora-automation
export VELMORA_SIM_BIN=$build/velmora-sim
export VELMORA_PAGE=$build/page/index.html
for need in "$VELMORA_AUTOMATION_BIN" "$VELMORA_SIM_BIN" "$VELMORA_PAGE"; do
  [[ -e $need ]] || { echo "bench/flood: $need missing (make build)" >&2; exit 1; }
done
cd "$root"
exec xvfb-run -a -s "-screen 0 1920x1200x24" "$bin"
