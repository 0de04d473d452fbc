# Sourced by the Node and Chromium benchmark scripts: bundles one TypeScript entry with the page's
# own esbuild. Usage: bundle SUITE ENTRY OUTFILE [esbuild options...]
bundle() {
  local suite=$1 entry=$2 out=$3
  shift 3
  local esbuild
  esbuild=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/page/node_modules/.bin/esbuild
  if [[ ! -x $esbuild ]]; then
    echo "bench/$suite: $esbuild missing (run npm ci in page/)" >&2
    return 1
  fi
  "$esbuild" "$entry" --bundle --format=esm --log-level=warning --outfile="$out" "$@"
}
