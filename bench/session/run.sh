#!/usr/bin/env bash
# Session figures in Node: "#P" lines handled per second by DeviceSession.handle (2 x 128 bins) and
# bytes allocated per frame. Usage: bench/session/run.sh [BUILD_DIR] (the build dir is not needed).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/bundle.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bundle session "$root/bench/session/session_bench.ts" "$tmp/session_bench.mjs" --platform=node \
  --target=node18
# A large young generation keeps collections out of the allocation window.
node --expose-gc --max-semi-space-size=64 "$tmp/session_bench.mjs"
