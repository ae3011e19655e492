#!/usr/bin/env bash
# Sets everything up and runs every test: the full Release build with the
# plug-in, then the pure libraries and tools under AddressSanitizer+UBSan
# (clang, with the fuzz targets for a bounded time), then the threaded tests
# under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/setup.sh

phase() { printf '\n==== %s (%s)\n' "$1" "$(date +%T)"; }

phase "release build"
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=Release
phase "release tests"
ctest --test-dir build/release -j "$jobs" --output-on-failure -LE fuzz

phase "asan+ubsan build (clang, fuzzers)"
bash scripts/build.sh asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRAVELTO_BUILD_PLUGIN=OFF -DRAVELTO_BUILD_BENCHMARKS=OFF \
  -DRAVELTO_SANITIZE="address;undefined" -DRAVELTO_FUZZ=ON
phase "asan+ubsan tests and fuzzing"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure -LE slow

phase "tsan build"
bash scripts/build.sh tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRAVELTO_BUILD_PLUGIN=OFF -DRAVELTO_BUILD_BENCHMARKS=OFF -DRAVELTO_SANITIZE=thread
phase "tsan tests (threaded)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -j "$jobs" --output-on-failure -L threaded

phase "all tests passed"
