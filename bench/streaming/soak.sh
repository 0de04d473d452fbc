#!/usr/bin/env bash
# The soak run (`make soak`, not part of `make test`): the application streaming at 60 frames/s
# with a log line a second, PSS of each process every minute; fails on growth above 5 MB after
# the first five minutes or on a gap over 1 s between drawn frames.
#   bench/streaming/soak.sh <build dir>    (SOAK_MINUTES, default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build}")
for need in "$build/velmora-sim" "$build/velmora-automation" "$build/page/index.html"; do
  if [[ ! -e $need ]]; then
    echo "soak: $need missing (make build)" >&2
    exit 1
  fi
done
tmp=$(mktemp -d /tmp/velmora-soak-XXXXXX)
pid=
cleanup() {
  # The run is a process group of its own: whatever it left (Xvfb, driver, application, device)
  # ends with it.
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
  node --experimental-websocket --no-warnings "$root/bench/streaming/soak.mjs" "$root" "$build" "$tmp" &
pid=$!
wait "$pid"
