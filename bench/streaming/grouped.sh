# Sourced by run.sh and soak.sh: checks what a run needs, then runs one node script under a
# 1280 x 880 Xvfb screen as a process group of its own, so that whatever it starts (Xvfb, driver,
# browsers, application, device) ends with it, also on TERM or INT.

# require NAME FILE...: stops with a one-line error naming the first missing file.
require() {
  local name=$1
  shift
  for need in "$@"; do
    if [[ ! -e $need ]]; then
      echo "$name: $need missing (make build; apt-get install chromium)" >&2
      exit 1
    fi
  done
}

# run_grouped NAME NODE_ARGUMENTS...: node with those arguments, then the repository root, the
# build dir and a fresh temporary dir, removed at the end.
run_grouped() {
  local name=$1
  shift
  tmp=$(mktemp -d "/tmp/velmora-$name-XXXXXX")
  pid=
  cleanup() {
    if [[ -n $pid ]] && kill -TERM -- "-$pid" 2>/dev/null; then
      sleep 1
      kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
  }
  trap cleanup EXIT
  trap "exit 143" TERM HUP
  trap "exit 130" INT
  setsid xvfb-run -a -s "-screen 0 1280x880x24 -nolisten tcp" node "$@" "$root" "$build" "$tmp" &
  pid=$!
  wait "$pid"
}
