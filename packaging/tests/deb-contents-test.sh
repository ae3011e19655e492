#!/usr/bin/env bash
# deb-contents-test.sh BUILD VERSION
#
# Builds the packages with CPack in BUILD (into BUILD/packages) and checks
# them: the .deb is ravelto_VERSION_amd64.deb, holds exactly
# packaging/installed-files.txt under /usr (dpkg-deb -c) and nothing else,
# says who maintains it and what it is, and depends on the libraries its
# binaries link, as dpkg-shlibdeps found them (libc6, libFLAC, libopus,
# ALSA among them); the .tar.gz holds the same files under its top folder.
# Last line "DEB-CONTENTS ok".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd) version=$2
list=$here/../installed-files.txt

rm -rf "$build/packages"
(cd "$build" && cpack) || { echo "FAIL cpack"; exit 1; }
deb=$build/packages/ravelto_${version}_amd64.deb
tgz=$build/packages/ravelto-${version}-linux-amd64.tar.gz
for file in "$deb" "$tgz"; do
  [[ -f $file ]] || { echo "FAIL no $file; CPack wrote: $(ls "$build/packages")"; exit 1; }
done

# "-rwxr-xr-x root/root 123 2026-01-01 00:00 ./usr/bin/ravelto": every
# entry must be /usr or below it.
dpkg-deb -c "$deb" | awk '{ print $1, $6 }' | while read -r mode path; do
  case $path in
    ./ | ./usr/) ;;
    ./usr/*) echo "$mode ${path#./usr/}" ;;
    *) echo "$mode OUTSIDE-USR:$path" ;;
  esac
done | bash "$here/../compare-listing.sh" "$list" "$(basename "$deb")"
tar -tvzf "$tgz" | awk '{ print $1, $6 }' | while read -r mode path; do
  echo "$mode ${path#*/}"
done | bash "$here/../compare-listing.sh" "$list" "$(basename "$tgz")"

failed=0
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
  local name=$1 pattern=$2 value
  value=$(field "$name")
  echo "$name: $value"
  [[ $value =~ $pattern ]] || { echo "FAIL $name does not match $pattern"; failed=1; }
}
expect_field Package '^ravelto$'
expect_field Version "^${version//./\\.}\$"
expect_field Architecture '^amd64$'
expect_field Maintainer '^[^<]+ <[^@> ]+@[^> ]+>$'
expect_field Section '^sound$'
# dpkg-shlibdeps names each library's package with a minimum version.
depends=$(field Depends)
echo "Depends: $depends"
for library in libc6 'libflac[0-9]+' 'libopus0' 'libasound2' 'libstdc\+\+6'; do
  [[ $depends =~ (^|, )$library( \(>= [^\)]+\))?(,|$) ]] || { echo "FAIL Depends does not name $library"; failed=1; }
done
description=$(field Description)
printf 'Description: %s\n' "$description"
(($(wc -l <<<"$description") >= 3)) || { echo "FAIL the description has no text beyond its summary"; failed=1; }
((failed == 0)) || exit 1
echo "DEB-CONTENTS ok $(basename "$deb") $(stat -c %s "$deb") bytes, $(basename "$tgz")"
