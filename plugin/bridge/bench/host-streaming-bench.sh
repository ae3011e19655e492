#!/usr/bin/env bash
# host-streaming-bench.sh --host TEST_HOST --sim COMPANION_SIM LABEL=BUNDLE...
#                         [--tracks 16,64] [--seconds 20]
#
# The headless host streaming to companion-sim with 64-frame blocks at
# 48 kHz, for each VST3 bundle given (the first is the baseline) and each
# track count: the host process's CPU (user + sys) per track as a share of
# one core, whether real time held (the paced block loop against the audio
# time), context switches per second, the audio callbacks' share of real
# time, the peak resident memory, and the companion's view (gaps and
# duplicates over all stems). The bundles run one after the other with the
# same host and companion, so the figures are comparable within one run.
# Each run gets a private network namespace, so the bridge port meets no
# other companion. Needs root (unshare), /usr/bin/time and ip.
set -euo pipefail

tracks_list=16,64
seconds=20
host=""
sim=""
bundles=()
while (($#)); do
  case $1 in
    --tracks) tracks_list=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --host) host=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    *=*) bundles+=("$1"); shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
if [[ -z $host || -z $sim || ${#bundles[@]} -eq 0 ]]; then
  echo "usage: $0 --host TEST_HOST --sim COMPANION_SIM LABEL=BUNDLE... [--tracks 16,64] [--seconds 20]" >&2
  exit 2
fi

work=$(mktemp -d /tmp/rv-host-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

printf '%-9s %6s %8s %9s %8s %9s %9s %8s %9s %6s %6s\n' \
  build tracks cpu-s "%core/trk" loop-s realtime "ctxsw/s" cb-share "RSS-MB" gaps dups
IFS=, read -ra counts <<<"$tracks_list"
for n in "${counts[@]}"; do
  names=$(seq -f "T%g" 1 "$n" | paste -sd, -)
  for spec in "${bundles[@]}"; do
    label=${spec%%=*}
    bundle=${spec#*=}
    run=$work/$label-$n
    mkdir -p "$run/Ravelto"
    unshare -n bash -c '
      set -e
      ip link set lo up
      # The companion takes commands on its input; "quit" prints its
      # statistics and ends it.
      mkfifo "$2/commands"
      "$1" --port 9876 --caps stemSeq --no-echo < "$2/commands" > "$2/sim.log" 2>&1 &
      sim=$!
      exec 3> "$2/commands"
      sleep 0.5
      HOME="$2" /usr/bin/time -f "TIME %U %S %e %w %c %M" -o "$2/time.txt" \
        "$3" --plugin "$4" --rates 48000 --block-size 64 --tracks "$5" --realtime "$6" > "$2/host.log" 2>&1 || true
      echo quit >&3
      wait $sim || true
    ' _ "$sim" "$run" "$host" "$bundle" "$names" "$seconds"
    read -r _ user sys wall vol invol rss <"$run/time.txt"
    share=$(sed -n 's/.*share-of-real-time=\([0-9.]*\)%.*/\1/p' "$run/host.log" | head -1)
    loop=$(sed -n 's/.*loop-wall=\([0-9.]*\)s.*/\1/p' "$run/host.log" | head -1)
    stats=$(grep '^STATS ' "$run/sim.log" | tail -1 | cut -c7-)
    gaps=$(grep -o '"gaps":[0-9]*' <<<"$stats" | awk -F: '{s += $2} END {print s + 0}')
    dups=$(grep -o '"duplicates":[0-9]*' <<<"$stats" | awk -F: '{s += $2} END {print s + 0}')
    awk -v l="$label" -v n="$n" -v u="$user" -v s="$sys" -v w="$wall" -v vo="$vol" -v iv="$invol" \
      -v r="$rss" -v a="$seconds" -v sh="${share:-nan}" -v lw="${loop:-0}" -v g="$gaps" -v d="$dups" 'BEGIN {
        cpu = u + s
        printf "%-9s %6d %8.2f %9.3f %8.2f %9s %9.0f %7s%% %9.1f %6d %6d\n", l, n, cpu, 100 * cpu / w / n, lw,
               (lw > 0 && lw <= a * 1.02 ? "held" : "NOT held"), (vo + iv) / w, sh, r / 1024, g, d
      }'
  done
done
