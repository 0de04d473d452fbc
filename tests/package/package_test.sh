#!/usr/bin/env bash
# The Debian packages as a user gets them: CPack builds them from the build tree as it stands,
# lintian finds no error or warning, `dpkg -x` unpacks them into a temporary root, and there the
# programs run, the virtual device serves its installed page, the desktop file, the AppStream
# metainfo and the man pages pass their validators, every drawn icon size is installed and each
# man page names every option the program's --help lists.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

echo "== cpack"
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || {
  cat "$tmp/cpack.log"
  exit 1
}
app_deb=$(echo "$tmp"/out/velmora_*.deb)
sim_deb=$(echo "$tmp"/out/velmora-sim_*.deb)
[[ -f $app_deb && -f $sim_deb ]] || {
  ls "$tmp/out"
  exit 1
}

echo "== lintian"
lintian --fail-on error,warning --display-info "$app_deb" "$sim_deb" || fail "lintian"

root=$tmp/root
for deb in "$app_deb" "$sim_deb"; do
  echo "== $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Depends
  dpkg -x "$deb" "$root"
done
version=$(dpkg-deb -f "$app_deb" Version)

echo "== the unpacked programs"
out=$(env -i DISPLAY= "$root/usr/bin/velmora" --version) || fail "velmora --version failed"
echo "$out"
[[ $out == "velmora $version"* ]] || fail "velmora --version says \"$out\", the package $version"
app_help=$(env -i "$root/usr/bin/velmora" --help) || fail "velmora --help failed"
sim_help=$("$root/usr/bin/velmora-sim" --help) || fail "velmora-sim --help failed"
echo "$sim_help" | head -1
[[ $sim_help == "Usage: velmora-sim"* ]] || fail "velmora-sim --help: $sim_help"
out=$("$root/usr/bin/velmora-sim" --version)
[[ $out == "velmora-sim $version"* ]] || fail "velmora-sim --version says \"$out\""

# Without --page the unpacked device serves the page its package installed.
"$root/usr/bin/velmora-sim" --ws-port 0 --http-port 0 >"$tmp/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
  grep -q '^velmora-sim: ready' "$tmp/sim.log" && break
  sleep 0.05
done
http_port=$(sed -n 's|^velmora-sim: page http://[^ ]*:\([0-9]*\)/$|\1|p' "$tmp/sim.log")
if [[ -n $http_port ]]; then
  exec 3<>"/dev/tcp/127.0.0.1/$http_port"
  printf 'GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  timeout 10 cat <&3 | sed '1,/^\r$/d' >"$tmp/served.html"
  exec 3<&-
  cmp -s "$tmp/served.html" "$root/usr/share/velmora-sim/index.html" ||
    fail "velmora-sim does not serve its installed page"
else
  fail "velmora-sim did not start: $(cat "$tmp/sim.log")"
fi
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=

echo "== desktop-file-validate"
desktop-file-validate "$root"/usr/share/applications/com.esp32velmora.app.desktop || fail "desktop file"
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$root"/usr/share/metainfo/com.esp32velmora.app.metainfo.xml ||
  fail "metainfo"

echo "== icons"
for drawn in "$build"/resources/icons/velmora-*.png; do
  size=${drawn##*-}
  size=${size%.png}
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/com.esp32velmora.app.png
  if cmp -s "$drawn" "$icon"; then echo "${size}x${size}"; else fail "no ${size}x${size} icon"; fi
done

echo "== man --warnings"
for page in velmora velmora-sim; do
  file=$root/usr/share/man/man1/$page.1.gz
  LC_ALL=C.UTF-8 MANWIDTH=200 man --warnings -E UTF-8 -l "$file" 2>"$tmp/man.err" >"$tmp/$page.txt"
  if [[ -s $tmp/man.err ]]; then
    cat "$tmp/man.err"
    fail "man warnings in $page.1"
  fi
  [[ -s $tmp/$page.txt ]] || fail "$page.1 is empty"
  help=$app_help
  [[ $page == velmora-sim ]] && help=$sim_help
  for option in $(echo "$help" | grep -o '^  \(-h, \)\?--[a-z-]*' | grep -o -- '--[a-z-]*'); do
    grep -q -- "$option" "$tmp/$page.txt" || fail "$page.1 does not name $option"
  done
done
echo "velmora.1 and velmora-sim.1 name every option of --help"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "packages: all checks passed"
