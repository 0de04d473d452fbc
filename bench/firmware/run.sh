#!/usr/bin/env bash
# Firmware transfer figure: the time to send a 1 MiB image to the virtual device over its pty at
# 460800 baud with the page's sendFirmware and DeviceSession (in Node), against the wire time of
# the same "DATA" lines at 46,080 bytes per second. Usage: bench/firmware/run.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
sim=$build/velmora-sim
source "$root/bench/bundle.sh"
if [[ ! -x $sim ]]; then
  echo "bench/firmware: $sim missing (build the project)" >&2
  exit 1
fi
tmp=$(mktemp -d)
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

bundle firmware "$root/bench/firmware/firmware_bench.ts" "$tmp/firmware_bench.mjs" --platform=node \
  --target=node18

# Its own loopback address (the servers are not used; free ports).
"$sim" --pty "$tmp/link" --bind 127.0.0.49 --ws-port 0 --http-port 0 --baud 460800 \
  --page "$build/page/index.html" >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  grep -q 'velmora-sim: ready' "$tmp/sim.out" 2>/dev/null && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "bench/firmware: velmora-sim ended early:" >&2
    cat "$tmp/sim.err" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q 'velmora-sim: ready' "$tmp/sim.out" || { echo "bench/firmware: velmora-sim not ready" >&2; exit 1; }
stty -F "$tmp/link" raw -echo
node "$tmp/firmware_bench.mjs" "$tmp/link"
