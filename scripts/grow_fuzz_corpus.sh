#!/usr/bin/env bash
# grow_fuzz_corpus.sh [SECONDS] [TARGET...] — grows the committed corpus of each
# fuzz target by a longer run, then merges it with -merge=1 so that only the
# new inputs that add coverage are kept. Needs the fuzz targets built in
# build/asan (scripts/test.sh, or scripts/build.sh asan with RAVELTO_FUZZ=ON).
# A crash found on the way is left in build/asan/grow-crashes/TARGET/: fix
# it, then keep the input in the target's regressions folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-300}
shift || true

# target  committed corpus
corpora=(
  "bridge_receiver_fuzz plugin/bridge/fuzz/corpus"
  "session_input_fuzz plugin/bridge/session/fuzz/corpus"
  "identity_fuzz plugin/identity/fuzz/corpus"
  "receive_file_fuzz plugin/audio/fuzz/corpus"
  "codec_worker_request_fuzzer tools/codec-worker/fuzz/corpus"
  "codec_worker_dispatch_fuzzer tools/codec-worker/fuzz/dispatch-corpus"
  "ring_feed_stream_fuzzer tools/ring/fuzz/corpus"
)

for entry in "${corpora[@]}"; do
  read -r target corpus <<<"$entry"
  if (($#)) && [[ ! " $* " == *" $target "* ]]; then continue; fi
  binary=$(find build/asan -type f -name "$target" -perm -u+x | head -n 1)
  [[ -n $binary ]] || { echo "grow: $target is not built in build/asan" >&2; exit 1; }
  work=build/asan/grow/$target
  crashes=build/asan/grow-crashes/$target
  rm -rf "$work"
  mkdir -p "$work" "$crashes"
  cp -r "$corpus/." "$work/"
  echo "grow: $target for $seconds s from $(find "$corpus" -type f | wc -l) inputs"
  # A crash ends the run early; the merge below still keeps what was found.
  "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$work" 2>"$work.log" || echo "grow: $target stopped early, see $crashes" >&2
  # Only inputs that add coverage to the committed corpus join it (named by
  # their content); the hand-written seeds keep their names.
  "$binary" -merge=1 -rss_limit_mb=2048 "$corpus" "$work" 2>>"$work.log"
  echo "grow: $target corpus now $(find "$corpus" -type f | wc -l) inputs, $(du -sh "$corpus" | cut -f1)"
done
