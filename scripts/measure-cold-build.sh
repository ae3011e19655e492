#!/usr/bin/env bash
# measure-cold-build.sh [--trees "release asan tsan"] [--work DIR] REF...
# Cold builds of the same trees at several commits, in one run on one
# machine, so their times can be compared: for each tree, each REF in turn
# is cloned fresh from this repository and built with ccache disabled, at low
# priority so whatever else runs on the machine keeps moving. A REF is
# resolved when its clone is made, and the commit is printed with its figures.
#
# For every build it prints the wall time, the CPU time (user + system of
# every compiler and linker, which other load on a shared machine distorts
# far less than the wall time) and the number of objects compiled from
# JUCE's module sources, with the targets that compiled them.
#
#   bash scripts/measure-cold-build.sh 47907a9 build-speed
#   bash scripts/measure-cold-build.sh --trees "release asan tsan" 47907a9 HEAD
#
# The trees are those scripts/main.sh and scripts/test.sh build:
#   release  scripts/build.sh release -DCMAKE_BUILD_TYPE=Release (everything)
#   asan     scripts/build.sh asan with test.sh's options (everything)
#   tsan     test.sh's configuration, the threaded_tests target only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
trees="release"
work=""
while (($#)); do
  case $1 in
    --trees) trees=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -*) echo "measure-cold-build.sh: unknown option '$1'" >&2; exit 2 ;;
    *) break ;;
  esac
done
(($#)) || { echo "usage: measure-cold-build.sh [--trees \"release asan tsan\"] [--work DIR] REF..." >&2; exit 2; }
refs=("$@")
for ref in "${refs[@]}"; do
  git -C "$root" rev-parse --verify --quiet "$ref^{commit}" >/dev/null ||
    { echo "measure-cold-build.sh: '$ref' is not a commit here" >&2; exit 2; }
done
for tree in $trees; do
  case $tree in
    release | asan | tsan) ;;
    *) echo "measure-cold-build.sh: unknown tree '$tree' (release, asan, tsan)" >&2; exit 2 ;;
  esac
done
if [[ -z $work ]]; then
  work=$(mktemp -d /tmp/ravelto-cold-build.XXXXXX)
fi
mkdir -p "$work"
echo "measure-cold-build: work folder $work, $(nproc) cores, trees: $trees"

export CCACHE_DISABLE=1
jobs=$(nproc)

# The configure and build commands of one tree, in the clone given.
build_tree() {
  local src=$1 tree=$2
  case $tree in
    release) bash "$src/scripts/build.sh" release -DCMAKE_BUILD_TYPE=Release ;;
    asan)
      bash "$src/scripts/build.sh" asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DRAVELTO_BUILD_PLUGIN=ON -DRAVELTO_PLUGIN_FORMATS=VST3 -DRAVELTO_BUILD_BENCHMARKS=OFF \
        -DRAVELTO_SANITIZE="address;undefined" -DRAVELTO_FUZZ=ON
      ;;
    tsan)
      cmake -S "$src" -B "$src/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DRAVELTO_BUILD_PLUGIN=ON -DRAVELTO_PLUGIN_FORMATS=VST3 -DRAVELTO_BUILD_BENCHMARKS=OFF \
        -DRAVELTO_SANITIZE=thread >/dev/null
      cmake --build "$src/build/tsan" -j "$jobs" --target threaded_tests
      ;;
  esac
}

results=()
for tree in $trees; do
  for ref in "${refs[@]}"; do
    commit=$(git -C "$root" rev-parse --short=10 "$ref^{commit}")
    src=$work/$tree-$commit
    rm -rf "$src"
    git clone --quiet --no-checkout "$root" "$src"
    git -C "$src" checkout --quiet --detach "$commit"
    log=$src.log
    printf '\n==== %s at %s (%s), %s\n' "$tree" "$ref" "$commit" "$(date +%T)"
    # bash's time counts the CPU of every process the build waited for.
    TIMEFORMAT='%R %U %S'
    { time nice -n 10 bash -c "$(declare -f build_tree); jobs=$jobs; build_tree '$src' '$tree'" >"$log" 2>&1; } 2>"$src.time" ||
      { echo "measure-cold-build.sh: the $tree build at $commit failed; see $log" >&2; tail -20 "$log" >&2; exit 1; }
    read -r wall user sys <"$src.time"
    objects=$(find "$src/build/$tree" -name '*.o' -path '*/usr/share/juce/modules/*' | wc -l)
    printf '%s at %s: wall %.0f s, cpu %.0f s (user %.0f + sys %.0f), JUCE module objects %d\n' \
      "$tree" "$commit" "$wall" "$(bc <<<"$user + $sys")" "$user" "$sys" "$objects"
    find "$src/build/$tree" -name '*.o' -path '*/usr/share/juce/modules/*' |
      sed -E 's|.*/CMakeFiles/([^/]+)\.dir/.*|\1|' | sort | uniq -c | sed 's/^/    /'
    results+=("$tree $commit $wall $(bc <<<"$user + $sys") $objects")
    # Only the figures are kept; the next build gets the disk and the cache.
    rm -rf "$src"
  done
done

printf '\n==== summary (seconds; cpu = user + sys)\n'
printf '%-8s %-12s %8s %8s %8s\n' tree commit wall cpu juce_obj
for line in "${results[@]}"; do
  read -r tree commit wall cpu objects <<<"$line"
  printf '%-8s %-12s %8.0f %8.0f %8d\n' "$tree" "$commit" "$wall" "$cpu" "$objects"
done
# Each tree's later refs against its first one.
for tree in $trees; do
  base=""
  for line in "${results[@]}"; do
    read -r t commit wall cpu objects <<<"$line"
    [[ $t == "$tree" ]] || continue
    if [[ -z $base ]]; then
      base="$wall $cpu $commit"
      continue
    fi
    read -r bwall bcpu bcommit <<<"$base"
    printf '%s: %s / %s  wall %.2f  cpu %.2f\n' "$tree" "$commit" "$bcommit" \
      "$(bc -l <<<"$wall / $bwall")" "$(bc -l <<<"$cpu / $bcpu")"
  done
done
