#!/usr/bin/env bash
# The main job, end to end on this machine, the way the companion drives it:
# companion-sim listens on the bridge port; Ardour (headless, the VST3 on four
# tracks) records two takes; companion-sim saves each stem of each take as
# FLAC through codec-worker and checks every file with the reference decoder;
# collaborators' audio goes the other way through the driver path; a summary
# and a picture of the takes come out at the end.
#
#   bash scripts/main.sh            # set up, build, record two 8-second takes
#   bash scripts/main.sh --short    # two 3-second takes (what CI runs)
#   RV_MAIN_BUILD=DIR bash scripts/main.sh --short --prebuilt
#                                   # no setup, no build: DIR is built already
#
# Without Ardour the headless test host records one take instead, and the
# output says so. Everything started here is stopped on exit, on Ctrl-C and
# on failure; the exit status is 0 only when every check passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

pass_seconds=8
build=${RV_MAIN_BUILD:-build/release}
while (($#)); do
  case $1 in
    --short) pass_seconds=3; shift ;;
    --prebuilt) prebuilt=1; shift ;;
    *) echo "main.sh: unknown argument '$1' (use --short)" >&2; exit 2 ;;
  esac
done
tracks="Bass,Drums,Keys,Vox"
port=9876
step() { printf '\n==== %s (%s)\n' "$1" "$(date +%T)"; }

# --- everything this run starts, and how it is stopped ---------------------
pids=()
companion_pid="" companion_in="" run=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  trap '' PIPE
  if [[ -n $companion_in ]]; then
    { echo quit >&3; } 2>/dev/null || true
    exec 3>&- || true
  fi
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  local deadline=$((SECONDS + 20))
  for pid in "${pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [[ -n $companion_in ]] && rm -f "$companion_in"
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      echo "main.sh: process $pid was left behind: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
      status=1
    fi
  done
  if [[ -n $companion_pid ]] && port_held_by_this_run; then
    echo "main.sh: the bridge port $port is still bound by this run" >&2
    status=1
  fi
  exit "$status"
}
port_in_use() { (exec 9<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
# Another program may take the port as soon as this run lets it go, so ask
# who holds it: a listener whose command line names this run's folder.
port_held_by_this_run() {
  if ! command -v ss >/dev/null 2>&1; then
    port_in_use
    return
  fi
  local pid
  for pid in $(ss -ltnpH "sport = :$port" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$run" && return 0
  done
  return 1
}
trap cleanup EXIT
trap 'echo; echo "main.sh: interrupted"; exit 130' INT TERM

# --- set up and build only what the run needs ------------------------------
ardour_ok=0
if [[ -z ${prebuilt:-} ]]; then
  step "setting up"
  bash scripts/setup.sh
fi
# RV_MAIN_DAW=test-host takes the fallback even where Ardour is installed.
if [[ ${RV_MAIN_DAW:-} != test-host ]] && bash tools/ardour-session/run-ardour-session.sh --check >/dev/null; then
  ardour_ok=1
fi
if [[ -z ${prebuilt:-} ]]; then
  step "building the VST3, companion-sim, codec-worker, the ring tools and the picture tool"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  targets=(ravelto-plugin_VST3 companion-sim codec-worker ring-feed ring-drain ring-driver-sim ravelto-take-picture)
  if ((ardour_ok)); then targets+=(ardour_vst3_scan); else targets+=(ravelto-test-host); fi
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
fi

run=$build/main-session
rm -rf "$run"
mkdir -p "$run/home/Ravelto" "$run/takes"
run=$(cd "$run" && pwd)
bundle=$build/plugin/ravelto-plugin_artefacts/Release/VST3/Ravelto.vst3

# --- the companion on the bridge port --------------------------------------
step "starting companion-sim on the bridge port $port"
if port_in_use; then
  echo "main.sh: something already listens on 127.0.0.1:$port; stop it and run again" >&2
  exit 1
fi
companion_in=$run/companion.in
mkfifo "$companion_in"
"$build/tools/companion-sim/companion-sim" --port "$port" --caps stemSeq \
  --takes-dir "$run/takes" --codec-worker "$build/tools/codec-worker/codec-worker" \
  <"$companion_in" >"$run/companion.log" 2>"$run/companion.err" &
companion_pid=$!
pids+=("$companion_pid")
exec 3>"$companion_in"
for _ in $(seq 50); do grep -q '^LISTENING' "$run/companion.log" && break; sleep 0.1; done
grep -q '^LISTENING' "$run/companion.log" || { echo "main.sh: companion-sim did not start" >&2; exit 1; }

# Progress as it happens, from both logs; one process, stopped at the end.
: >"$run/daw.out"
python3 tools/main-session/follow.py "$run/companion.log" "$run/daw.out" &
follower_pid=$!
pids+=("$follower_pid")

# --- the DAW ---------------------------------------------------------------
if ((ardour_ok)); then
  step "DAW: Ardour 7, headless, the VST3 on four tracks ($tracks), two takes of $pass_seconds s"
  want_takes=2
  # A swelling sweep on every input, each channel's swell with a period of
  # its own (drawn by the backend), so that stems and takes look different
  # in the picture; the Ardour test keeps the steady default tone.
  HOME=$run/home bash tools/ardour-session/run-ardour-session.sh --bundle "$bundle" --work "$run/ardour" \
    --cache "$build/ardour-cache" --tracks "$tracks" --pass-seconds "$pass_seconds" \
    --input "Sine Sweep Swell" >>"$run/daw.out" &
  daw_pid=$!
else
  why=$(bash tools/ardour-session/run-ardour-session.sh --check | cut -d' ' -f2-)
  [[ ${RV_MAIN_DAW:-} == test-host ]] && why="RV_MAIN_DAW=test-host"
  step "DAW: the headless test host instead of Ardour ($why); one take"
  want_takes=1
  HOME=$run/home "$build/tools/test-host/ravelto-test-host_artefacts/Release/ravelto-test-host" --plugin "$bundle" \
    --tracks "$tracks" --rates 48000 --realtime $((2 * pass_seconds)) --record >>"$run/daw.out" 2>&1 &
  daw_pid=$!
fi
pids+=("$daw_pid")
daw_status=0
wait "$daw_pid" || daw_status=$?
if ((daw_status != 0)); then
  echo "main.sh: the DAW run failed (status $daw_status); its log is in $run" >&2
  exit 1
fi

# --- the companion saves the takes -----------------------------------------
step "companion-sim: saving each take of each stem as FLAC and checking it"
echo quit >&3
exec 3>&-
companion_in_done=$companion_in
companion_in=""
rm -f "$companion_in_done"
wait "$companion_pid" || { echo "main.sh: companion-sim failed" >&2; exit 1; }
grep -q '^BYE' "$run/companion.log" || { echo "main.sh: companion-sim did not finish" >&2; exit 1; }
sleep 0.3  # the follower prints the last saved files
kill "$follower_pid" 2>/dev/null || true

# --- the other way: the driver path, for the length of the longest take ----
frames=$(awk '/^TAKE-FILE / { for (i = 2; i <= NF; ++i) { split($i, f, "="); if (f[1] == "frames" && f[2] > m) m = f[2] } } END { print m + 0 }' "$run/companion.log")
((frames > 0)) || frames=48000
step "driver path: ring-feed, the driver simulator and ring-drain, 66 channels, $frames frames"
# Its verdict goes into the summary, which fails the run when it failed.
python3 tools/main-session/driver_path.py "$build" "$frames" | tee "$run/driver-path.out" || true

# --- summary and picture ---------------------------------------------------
summary_status=0
python3 tools/main-session/summary.py "$run" "$want_takes" 4 || summary_status=$?
if "$build/tools/main-session/ravelto-take-picture" "$run/takes.json" "$run/takes.png" >"$run/picture.out" 2>&1; then
  echo "picture of the takes: $run/takes.png"
else
  echo "main.sh: the picture could not be drawn:" >&2
  cat "$run/picture.out" >&2
  summary_status=1
fi
if ((ardour_ok)); then
  grep '^ARDOUR-RUN' "$run/daw.out" | sed 's/^ARDOUR-RUN /Ardour: /'
fi
exit "$summary_status"
