#!/usr/bin/env bash
# Shell figures under Xvfb: cold start to first paint, idle memory, invoke round trip.
#   bench/shell/run.sh <build dir>
set -euo pipefail
build=$(realpath "${1:-build}")
exec xvfb-run -a -s "-screen 0 1920x1200x24" "$build/velmora_shell_bench" "$build"
