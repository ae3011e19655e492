#!/usr/bin/env bash
# install-tree-test.sh BUILD VERSION LV2_URI
#
# `cmake --install BUILD --prefix TMP` into a fresh folder, then: the tree
# is exactly packaging/installed-files.txt (nothing test-only, no stray
# file, executables where the list says); no installed program or shared
# object looks for libraries in the build folder; the LV2 data names the
# project's version and its maker with a whole e-mail and website address,
# as lv2info reads them; and the VST3 says the same to Ardour's scanner
# where Ardour is installed. Last line "INSTALL-TREE ok" when all hold.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd) version=$2 uri=$3
list=$here/../installed-files.txt

prefix=$(mktemp -d /tmp/rv-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
(cd "$prefix" && find . -mindepth 1 -printf '%M %P\n') | bash "$here/../compare-listing.sh" "$list" "cmake --install"

failed=0
while read -r kind path; do
  [[ $kind == x ]] || continue
  if readelf -d "$prefix/$path" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    echo "FAIL $path looks for libraries in the build folder: $(readelf -d "$prefix/$path" | grep -E 'R(UN)?PATH')"
    failed=1
  fi
done <"$list"

# lv2info reads an empty or bare address as a file next to the .ttl.
info=$(env LV2_PATH="$prefix/lib/lv2" lv2info "$uri")
for field in "Author: +Ravelto" "Author Email: +mailto:plugins@ravelto\.example" \
  "Author Homepage: +https://ravelto\.example" "Bundle: +file://$prefix/lib/lv2/Ravelto\.lv2/"; do
  if ! grep -Eq "^[[:space:]]*$field\$" <<<"$info"; then
    echo "FAIL lv2info does not say '$field':"
    head -n 12 <<<"$info"
    failed=1
  fi
done
grep -q "doap:revision \"$version\"" "$prefix/lib/lv2/Ravelto.lv2/dsp.ttl" ||
  { echo "FAIL the LV2 data does not carry version $version"; failed=1; }

scanner=$(dpkg -L ardour 2>/dev/null | grep '/ardour-vst3-scanner$' | head -n1 || true)
if [[ -n $scanner && -x $scanner ]]; then
  bundle=$prefix/lib/vst3/Ravelto.vst3
  env -u VST3_PATH XDG_CACHE_HOME="$prefix/cache" LD_LIBRARY_PATH="$(dirname "$scanner")" \
    "$scanner" -f -q "$bundle" >/dev/null 2>&1 || { echo "FAIL Ardour's scanner could not read $bundle"; failed=1; }
  vst3=$(cat "$prefix"/cache/ardour7/vst/*.v3i 2>/dev/null || true)
  for attribute in "version=\"$version\"" 'vendor="Ravelto"' 'email="mailto:plugins@ravelto.example"' \
    'url="https://ravelto.example"'; do
    grep -qF "$attribute" <<<"$vst3" || { echo "FAIL the VST3's class info lacks $attribute: $vst3"; failed=1; }
  done
  rm -rf "$prefix/cache"
else
  echo "Ardour is not installed: the VST3's class info is not read"
fi
((failed == 0)) || exit 1
echo "INSTALL-TREE ok version=$version prefix=$prefix"
