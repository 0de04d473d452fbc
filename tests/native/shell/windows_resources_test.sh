#!/usr/bin/env bash
# Compiles the Windows resource script with the MinGW resource compiler, decompiles the result and
# checks every identity value, the manifest's common-controls dependency and the icon group.
#   windows_resources_test.sh <windres> <velmora.rc> <icon dir> <work dir>
set -euo pipefail
windres=$1 rc=$2 icons=$3 work=$4
mkdir -p "$work"
"$windres" --input "$rc" --include-dir "$(dirname "$rc")" --include-dir "$icons" \
  --output-format coff --output "$work/velmora.res.o"
"$windres" --input "$rc" --include-dir "$(dirname "$rc")" --include-dir "$icons" \
  --output-format res --output "$work/velmora.res"
"$windres" --input "$work/velmora.res" --input-format res --output-format rc --output "$work/decompiled.rc"

fail=0
expect() {
  if ! grep -qF -- "$1" "$work/decompiled.rc"; then
    echo "missing from the compiled resources: $1"
    fail=1
  fi
}
expect 'VALUE "CompanyName", "esp32velmora"'
expect 'VALUE "FileDescription", "Velmora"'
expect 'VALUE "ProductName", "Velmora"'
expect 'VALUE "FileVersion", "0.1.0"'
expect 'VALUE "ProductVersion", "0.1.0"'
expect 'FILEVERSION 0, 1, 0, 0'
expect 'PRODUCTVERSION 0, 1, 0, 0'
expect '32512 14 /* RT_GROUP_ICON */'
expect '1 24 /* RT_MANIFEST */'
expect 'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""'
# The six images of the group (the script holds no other icon).
icons_in_group=$(grep -c '^[0-9]* 3 /\* RT_ICON \*/' "$work/decompiled.rc" || true)
if [[ $icons_in_group -ne 6 ]]; then
  echo "expected 6 icon images, found $icons_in_group"
  fail=1
fi
if ((fail)); then
  echo "---- decompiled resources (head) ----"
  head -c 3000 "$work/decompiled.rc"
  exit 1
fi
echo "windows resources: version information, manifest and icon group 32512 with 6 images"
