#!/usr/bin/env bash
# host-streaming-bench.sh --host TEST_HOST --sim COMPANION_SIM LABEL=BUNDLE...
#                         [--tracks 16,64] [--seconds 20]
#
# The headless host streaming to companion-sim with 64-frame blocks at
# 48 kHz, for each VST3 bundle given (the first is the baseline) and each
# track count. Figures are of the paced block loop only (loading, preparing
# and destroying the instances are left out):
#   cpu-s      the host process's CPU (user + sys) during the loop;
#   %core/trk  that, per track, as a share of one core;
#   plug%/trk  the plug-in's part of it: the CPU its audio callbacks used
#              plus the CPU of every thread it started (its bridge thread,
#              its own message and timer threads); the rest is the host's
#              own work (signal, buffers, pacing, hosting the VST3);
#   loop-s     wall time of the loop; real time held when it is within 2 %
#              of the audio's length;
#   ctxsw/s    context switches of the process per second of loop;
#   bridge-s   the CPU of the plug-in's bridge thread (all sends and reads);
#   cb-share   the audio callbacks' share of real time;
#   RSS-MB     peak resident memory of the process;
#   idle/inst, strm/inst  resident memory per instance (MB) once every
#              instance is made but nothing has been processed, and at the
#              end of the loop, above what the host held before loading;
#   gaps, dups the companion's view, over all stems.
# The bundles run one after the other with the same host and companion, so
# the figures are comparable within one run. Each run gets a private network
# namespace, so the bridge port meets no other companion. Needs root
# (unshare), /usr/bin/time and ip. KEEP=1 keeps the work folder (the host's
# and the companion's logs) and prints where it is.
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
if [[ -n ${KEEP:-} ]]; then
  echo "work folder: $work" >&2
else
  trap 'rm -rf "$work"' EXIT
fi

printf '%-9s %6s %7s %9s %9s %8s %7s %9s %8s %8s %7s %9s %9s %5s %5s\n' \
  build tracks cpu-s "%core/trk" "plug%/trk" bridge-s loop-s realtime "ctxsw/s" cb-share "RSS-MB" "idle/inst" "strm/inst" \
  gaps dups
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
    field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" "$run/host.log" | head -1; }
    share=$(field share-of-real-time)
    loop=$(field loop-wall)
    loopcpu=$(field "LOOP-CPU process")
    plugin=$(field " plugin")
    switches=$(field context-switches)
    bridge=$(sed -n "s/.*plugin-thread='Ravelto-Socket' cpu=\([0-9.]*\).*/\1/p" "$run/host.log" | head -1)
    base=$(field rss-before-load)
    idle=$(field rss-idle)
    streaming=$(field rss-streaming)
    stats=$(grep '^STATS ' "$run/sim.log" | tail -1 | cut -c7-)
    gaps=$(grep -o '"gaps":[0-9]*' <<<"$stats" | awk -F: '{s += $2} END {print s + 0}')
    dups=$(grep -o '"duplicates":[0-9]*' <<<"$stats" | awk -F: '{s += $2} END {print s + 0}')
    awk -v l="$label" -v n="$n" -v u="$user" -v s="$sys" -v w="$wall" -v vo="$vol" -v iv="$invol" \
      -v r="$rss" -v a="$seconds" -v sh="${share:-nan}" -v lw="${loop:-0}" -v g="$gaps" -v d="$dups" \
      -v lc="${loopcpu:-}" -v pl="${plugin:-}" -v sw="${switches:-}" -v br="${bridge:-}" -v b="${base:-}" -v i="${idle:-}" \
      -v st="${streaming:-}" 'BEGIN {
        # A host without the loop figures: the whole process instead.
        cpu = lc != "" ? lc : u + s
        span = lc != "" && lw > 0 ? lw : w
        perTrack = pl != "" && lw > 0 ? sprintf("%.3f", 100 * pl / lw / n) : "-"
        switchRate = sw != "" && lw > 0 ? sw / lw : (vo + iv) / w
        idleInst = b != "" && i != "" ? sprintf("%.2f", (i - b) / n) : "-"
        strmInst = b != "" && st != "" ? sprintf("%.2f", (st - b) / n) : "-"
        printf "%-9s %6d %7.2f %9.3f %9s %8s %7.2f %9s %8.0f %7s%% %7.1f %9s %9s %5d %5d\n", l, n, cpu,
               100 * cpu / span / n, perTrack, (br != "" ? sprintf("%.2f", br) : "-"), lw, (lw > 0 && lw <= a * 1.02 ? "held" : "NOT held"), switchRate,
               sh, r / 1024, idleInst, strmInst, g, d
      }'
  done
done
