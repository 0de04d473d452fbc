#!/usr/bin/env bash
# Serial service figures on a pseudo-terminal pair. Usage: bench/serial/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
bin=$build/bench/serial/velmora-serial-bench
if [[ ! -x $bin ]]; then
  cmake --build "$build" --target velmora-serial-bench -j2
fi
exec "$bin"
