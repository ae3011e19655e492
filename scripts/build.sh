#!/usr/bin/env bash
# build.sh NAME [cmake options...] — configures and builds into build/NAME.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:-release}; shift || true
# Let ccache share results between checkouts in different folders (CI builds
# a fresh clone): paths inside the tree are hashed relative to it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake -S "$root" -B "$root/build/$name" -G Ninja "$@" >/dev/null
cmake --build "$root/build/$name" -j "$(nproc)"
