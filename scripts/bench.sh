#!/usr/bin/env bash
# Runs every benchmark suite (bench/*/run.sh) against the given build directory and prints figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0
for suite in bench/*/run.sh; do
  [[ -x $suite ]] || continue
  echo "== ${suite%/run.sh}"
  "$suite" "$build" || status=1
done
exit $status
