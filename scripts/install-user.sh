#!/usr/bin/env bash
# install-user.sh [BUILD]     puts the plug-ins in your home folder
# install-user.sh --remove    takes them away again
#
# For one user, without root: the VST3 to ~/.vst3/Ravelto.vst3 and the LV2
# to ~/.lv2/Ravelto.lv2, where DAWs look by default. BUILD is a build folder
# (default build/release); the bundles come from its install rules (the
# "plugins" component), the same files the package installs. The programs
# and documents are not installed this way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
: "${HOME:?HOME must name your home folder}"
bundles=(vst3/Ravelto.vst3 lv2/Ravelto.lv2)

if [[ ${1:-} == --remove ]]; then
  for bundle in "${bundles[@]}"; do
    rm -rf "$HOME/.${bundle%%/*}/${bundle#*/}"
    echo "removed $HOME/.${bundle%%/*}/${bundle#*/}"
  done
  exit 0
fi

build=${1:-$root/build/release}
[[ -f $build/cmake_install.cmake ]] || { echo "install-user: $build is not a build folder (run scripts/build.sh release)" >&2; exit 2; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --component plugins --prefix "$stage" >/dev/null
for bundle in "${bundles[@]}"; do
  from=$stage/lib/$bundle
  to=$HOME/.${bundle%%/*}/${bundle#*/}
  [[ -d $from ]] || { echo "install-user: the build has no ${bundle#*/}" >&2; exit 1; }
  mkdir -p "$(dirname "$to")"
  # The old bundle goes whole: a file an older build left in it must not
  # stay beside the new one.
  rm -rf "$to.new"
  cp -R "$from" "$to.new"
  rm -rf "$to"
  mv "$to.new" "$to"
  echo "installed $to"
done
