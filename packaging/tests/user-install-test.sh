#!/usr/bin/env bash
# user-install-test.sh ROOT BUILD LV2_URI
#
# The per-user install with HOME pointed at a fresh folder: the one command
# (scripts/install-user.sh) puts the two plug-in bundles, and nothing else,
# in ~/.vst3 and ~/.lv2, each file as the install rules have it; lv2info
# finds the LV2 there with no LV2_PATH; a second run replaces them (a file
# left in a bundle by an older build goes); --remove leaves no file behind.
# Last line "USER-INSTALL ok".
set -euo pipefail
root=$(cd "$1" && pwd) build=$(cd "$2" && pwd) uri=$3
list=$root/packaging/installed-files.txt

home=$(mktemp -d /tmp/rv-user-install-XXXXXX)
expected=$home.list
trap 'rm -rf "$home" "$expected"' EXIT
# The plug-ins' lines of the list, moved from lib/vst3 and lib/lv2.
sed -nE 's#^([x-]) lib/(vst3|lv2)/#\1 .\2/#p' "$list" >"$expected"

listing() { (cd "$home" && find . -mindepth 1 -printf '%M %P\n'); }
HOME=$home bash "$root/scripts/install-user.sh" "$build"
listing | bash "$root/packaging/compare-listing.sh" "$expected" "install-user.sh"

info=$(env -u LV2_PATH HOME="$home" lv2info "$uri")
grep -Eq "^[[:space:]]*Bundle: +file://$home/\.lv2/Ravelto\.lv2/\$" <<<"$info" ||
  { echo "FAIL lv2info does not find the LV2 in $home/.lv2:"; head -n 12 <<<"$info"; exit 1; }

touch "$home/.vst3/Ravelto.vst3/Contents/left-by-an-older-build"
HOME=$home bash "$root/scripts/install-user.sh" "$build"
listing | bash "$root/packaging/compare-listing.sh" "$expected" "install-user.sh, again"

HOME=$home bash "$root/scripts/install-user.sh" --remove
left=$(cd "$home" && find . -mindepth 1 ! -type d -printf '%P\n')
[[ -z $left ]] || { echo "FAIL install-user.sh --remove left: $left"; exit 1; }
echo "USER-INSTALL ok"
