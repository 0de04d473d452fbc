#!/usr/bin/env bash
# Starts the virtual device, then the application with the device's USB port offered in the
# connect dialog; stops the device when the application ends.
#   scripts/run.sh [BUILD_DIR [velmora options...]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true

sim_pid=
app_pid=
sim_log=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null
  [[ -n $sim_log ]] && rm -f "$sim_log"
  return 0
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# Starts the virtual device on the given ports and waits until it is ready: 0 once ready, 1 when
# it ended (its output is in $sim_log).
start_device() {
  "$build/velmora-sim" --pty "$build/ttyVELMORA" --ws-port "$1" --http-port "$2" \
    --page "$build/page/index.html" >"$sim_log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 200); do
    grep -q '^velmora-sim: ready' "$sim_log" && return 0
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      wait "$sim_pid" || true
      sim_pid=
      return 1
    fi
    sleep 0.05
  done
  echo "run: the virtual device did not start within 10 s:" >&2
  cat "$sim_log" >&2
  exit 1
}

app_args=()
if [[ -x $build/velmora-sim ]]; then
  sim_log=$(mktemp)
  ws_port=81 http_port=80 privileged=yes
  if [[ $(id -u) -ne 0 ]] && (($(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024) > 80)); then
    # Ports below 1024 need root or the bind capability; grant it once when sudo allows without
    # asking, else use unprivileged ports.
    if ! getcap "$build/velmora-sim" 2>/dev/null | grep -q cap_net_bind_service &&
      ! sudo -n setcap cap_net_bind_service=+ep "$build/velmora-sim" 2>/dev/null; then
      ws_port=8081 http_port=8080 privileged=no
    fi
  fi
  if ! start_device "$ws_port" "$http_port"; then
    # Taken by another program (or not ours to bind): any free ports will do.
    echo "run: ports $ws_port/$http_port unavailable ($(grep -m1 'velmora-sim:' "$sim_log" || true)); using free ports"
    start_device 0 0 || {
      cat "$sim_log" >&2
      exit 1
    }
  fi
  cat "$sim_log"
  ws_port=$(sed -n 's|^velmora-sim: WebSocket ws://[^ ]*:\([0-9]*\)/$|\1|p' "$sim_log")
  http_port=$(sed -n 's|^velmora-sim: page http://[^ ]*:\([0-9]*\)/$|\1|p' "$sim_log")
  # A pseudo-terminal is no port the system lists: name it, so the connect dialog offers it.
  app_args=(--port "$build/ttyVELMORA")
  if [[ $ws_port == 81 ]]; then
    address=127.0.0.1
  else
    address=127.0.0.1:$ws_port
    if [[ $privileged == no ]]; then
      echo "run: ports 80/81 need root: the virtual device listens on $ws_port (WebSocket) and $http_port (page)."
      echo "     To give it 80/81: sudo setcap cap_net_bind_service=+ep $build/velmora-sim"
    fi
  fi
  echo "run: virtual device: USB port $build/ttyVELMORA, WiFi address $address, page http://127.0.0.1:$http_port/"
  echo "run: to connect, pick $build/ttyVELMORA and press \"Connect via USB\"; or type $address as the device address and press \"Connect via WiFi\"."
fi

# In the background and waited for, so that a signal to this script reaches its traps at once.
"$build/velmora" "${app_args[@]}" "$@" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=
exit "$status"
