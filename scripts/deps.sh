#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet; does nothing when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  build-essential cmake pkg-config clang-format
  libwebkit2gtk-4.1-dev libserialport-dev libudev-dev nlohmann-json3-dev libboost-dev zlib1g-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth webkit2gtk-driver chromium strace
  binutils-mingw-w64-x86-64
  clang libclang-rt-14-dev llvm
  nodejs npm
  file lintian desktop-file-utils appstream man-db
)

missing=()
for p in "${debian_packages[@]}"; do
  # node and npm may come from outside Debian (a newer Node.js); accept the commands themselves.
  if [[ $p == nodejs ]] && command -v node >/dev/null; then continue; fi
  if [[ $p == npm ]] && command -v npm >/dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi

# The page's npm packages, reinstalled only when the lock file changed since the last install.
if [[ -f page/package-lock.json ]]; then
  stamp=page/node_modules/.velmora-lock-stamp
  if [[ ! -f $stamp ]] || ! cmp -s page/package-lock.json "$stamp"; then
    echo "deps: npm ci in page/"
    (cd page && npm ci --no-audit --no-fund)
    cp page/package-lock.json "$stamp"
  fi
fi
