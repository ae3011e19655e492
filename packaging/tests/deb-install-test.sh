#!/usr/bin/env bash
# deb-install-test.sh BUILD VERSION LV2_URI ARDOUR_SESSION_TESTS
#
# Installs BUILD/packages/ravelto_VERSION_amd64.deb with dpkg (as root) and
# checks it as a musician's machine has it, with no VST3_PATH, LV2_PATH or
# build folder on any path:
#   - Ardour's scanner finds the VST3 in /usr/lib/vst3 and Ardour records a
#     take with it (ARDOUR_SESSION_TESTS, the InstalledPackage case: a
#     parked pass on three tracks, companion-sim on the bridge port);
#   - lv2ls lists the LV2, lv2info finds it in /usr/lib/lv2;
#   - every program runs from the PATH, its libraries all found;
# then purges the package and checks that every file it installed, and
# every folder it made, is gone. The package is removed on any failure and
# on Ctrl-C too. A ravelto package installed before the test is left alone
# and fails the test. Last line "DEB-INSTALL ok".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd) version=$2 uri=$3 ardour_tests=$4
list=$here/../installed-files.txt
deb=$build/packages/ravelto_${version}_amd64.deb

[[ $(id -u) -eq 0 ]] || { echo "FAIL installing a package needs root"; exit 1; }
[[ -f $deb ]] || { echo "FAIL no $deb (deb_package_holds_the_install_tree builds it)"; exit 1; }
status() { dpkg-query -W -f='${Status}' ravelto 2>/dev/null || true; }
if [[ -n $(status) && $(status) != *not-installed* ]]; then
  echo "FAIL a ravelto package is on this machine already ($(status)): remove it first (dpkg --purge ravelto)"
  exit 1
fi

work=$(mktemp -d /tmp/rv-deb-XXXXXX)
cleanup() {
  if [[ -n $(status) && $(status) != *not-installed* ]]; then
    echo "removing the package"
    dpkg --purge ravelto >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# What the package puts on the machine. Shared folders such as /usr/bin
# are there before and stay after the purge; everything else is new and
# must go with it. A file or a bundle of ours already there (a
# `cmake --install` to /usr, say) would stay and hide what the package does.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -e 's#^\./#/#' -e 's#/$##' | grep -v '^$' >"$work/paths"
: >"$work/new"
while read -r path; do
  if [[ ! -e $path && ! -L $path ]]; then
    echo "$path" >>"$work/new"
  elif [[ ! -d $path || $path == */Ravelto.vst3* || $path == */Ravelto.lv2* || $path == */doc/ravelto* ]]; then
    echo "FAIL $path is on this machine already: remove it first"
    exit 1
  fi
done <"$work/paths"

dpkg -i "$deb"
[[ $(status) == "install ok installed" ]] || { echo "FAIL dpkg did not install the package: $(status)"; exit 1; }
failed=0
clean_env=(env -i HOME="$work/home" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
mkdir -p "$work/home"

# The programs, by name from the PATH, with every library they link found.
# Those that can run here with nothing to do say what they say first (the
# Standalone opens a window; the ring tools open the driver's shared ring,
# which a test elsewhere on the machine may be using).
declare -A says=(
  [codec-worker]='^READY'
  [studio-device-tool]='^\{"ok":true,"devices":'
  [wavpush-live]='^Usage: wavpush-live '
  [aafpush-cubase]='^Usage: aafpush-cubase '
  [aafpush-studio-one]='^Usage: aafpush-studio-one '
  [aafpush-reaper]='^Usage: aafpush-reaper '
  [midi-port-id]='^usage: midi-port-id '
  [pointer-drag]='^usage: pointer-drag '
)
declare -A args=([studio-device-tool]=list)
while read -r kind path; do
  [[ $kind == x && $path == bin/* ]] || continue
  name=${path#bin/}
  found=$("${clean_env[@]}" sh -c "command -v '$name'" || true)
  if [[ $found != /usr/bin/$name ]]; then
    echo "FAIL $name is not on the PATH as /usr/bin/$name (found '$found')"
    failed=1
    continue
  fi
  if "${clean_env[@]}" ldd "$found" | grep -q 'not found'; then
    echo "FAIL $name misses libraries: $("${clean_env[@]}" ldd "$found" | grep 'not found')"
    failed=1
  fi
  [[ -n ${says[$name]+set} ]] || continue
  # shellcheck disable=SC2086 # the arguments are a list
  out=$(timeout 10 "${clean_env[@]}" "$name" ${args[$name]:-} </dev/null 2>&1 | head -n1) || true
  echo "$name: $out"
  [[ $out =~ ${says[$name]} ]] || { echo "FAIL $name from the PATH does not say ${says[$name]}"; failed=1; }
done <"$list"

# The LV2, with no LV2_PATH, in lilv's default folders.
if ! "${clean_env[@]}" lv2ls | grep -qxF "$uri"; then
  echo "FAIL lv2ls does not list $uri"
  failed=1
fi
# The plug-in's own bundle is lv2info's first "Bundle:" line; its UI's follows.
bundle=$("${clean_env[@]}" lv2info "$uri" | sed -nE 's/^[[:space:]]*Bundle: +//p' | head -n1)
echo "lv2info: the LV2 is $bundle"
[[ $bundle == file:///usr/lib/lv2/Ravelto.lv2/ ]] || { echo "FAIL lv2info finds the LV2 elsewhere"; failed=1; }

# Ardour, with no VST3_PATH: the session test's case for the installed
# package, which it skips unless told where the package put the VST3.
ardour_log=$work/ardour.log
if ! env -u VST3_PATH -u LV2_PATH RV_ARDOUR_INSTALLED=/usr/lib/vst3/Ravelto.vst3 \
  "$ardour_tests" --gtest_filter='InstalledPackage.*' 2>&1 | tee "$ardour_log"; then
  echo "FAIL the Ardour session with the installed VST3"
  failed=1
elif ! grep -q '^\[  PASSED  \] 1 test' "$ardour_log" || grep -q '^\[  SKIPPED \]' "$ardour_log"; then
  echo "FAIL the Ardour session test did not run exactly one case to its end"
  failed=1
fi

dpkg --purge ravelto
if [[ -n $(status) && $(status) != *not-installed* ]]; then
  echo "FAIL dpkg still has ravelto after the purge: $(status)"
  failed=1
fi
left=0
while read -r path; do
  if [[ -e $path || -L $path ]]; then
    echo "FAIL left behind: $path"
    left=1
  fi
done <"$work/new"
((left == 0)) || failed=1
((failed == 0)) || exit 1
echo "DEB-INSTALL ok: $(wc -l <"$work/new") paths installed and removed"
