#!/usr/bin/env bash
# Starts the virtual device, then the application; stops the device when the application ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

sim_pid=
app_args=()
cleanup() { [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [[ -x $build/velmora-sim ]]; then
  ws_port=81 http_port=80
  if [[ $(id -u) -ne 0 ]] && (( $(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024) > 80 )); then
    # Ports below 1024 need root or the bind capability; grant it once when sudo allows, else
    # fall back to unprivileged ports.
    if ! getcap "$build/velmora-sim" 2>/dev/null | grep -q cap_net_bind_service &&
      ! sudo -n setcap cap_net_bind_service=+ep "$build/velmora-sim" 2>/dev/null; then
      ws_port=8081 http_port=8080
      echo "run: ports 80/81 need root; the virtual device uses $ws_port (WebSocket) and $http_port (page)."
      echo "     Allow them with: sudo setcap cap_net_bind_service=+ep $build/velmora-sim"
      echo "     (the application's WiFi link always dials port 81; until then connect over USB)"
    fi
  fi
  "$build/velmora-sim" --pty "$build/ttyVELMORA" --ws-port "$ws_port" --http-port "$http_port" \
    --page "$build/page/index.html" &
  sim_pid=$!
  # A pseudo-terminal is no port the system lists: name it, so the connect dialog offers it.
  app_args=(--port "$build/ttyVELMORA")
  echo "run: virtual device on USB port $build/ttyVELMORA, WiFi host 127.0.0.1 (WebSocket :$ws_port), page http://127.0.0.1:$http_port/"
  echo "run: to connect, pick $build/ttyVELMORA and press \"Connect via USB\", or type 127.0.0.1 as the device address and press \"Connect via WiFi\"."
fi

"$build/velmora" "${app_args[@]}"
