#!/usr/bin/env bash
# Session figures in Node: "#P" lines handled per second by DeviceSession.handle (2 x 128 bins) and
# bytes allocated per frame. Usage: bench/session/run.sh [BUILD_DIR] (the build dir is not needed).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
esbuild=$root/page/node_modules/.bin/esbuild
if [[ ! -x $esbuild ]]; then
  echo "bench/session: $esbuild missing (run npm ci in page/)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$esbuild" "$root/bench/session/session_bench.ts" --bundle --platform=node --format=esm \
  --target=node18 --log-level=warning --outfile="$tmp/session_bench.mjs"
# A large young generation keeps collections out of the allocation window.
node --expose-gc --max-semi-space-size=64 "$tmp/session_bench.mjs"
