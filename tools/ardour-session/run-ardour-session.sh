#!/usr/bin/env bash
# run-ardour-session.sh — records takes in a headless Ardour 7 session with
# the Ravelto VST3 on every track, and prints what Ardour did.
#
#   run-ardour-session.sh --bundle PATH/Ravelto.vst3 --work DIR
#                         [--tracks A,B,C] [--passes KIND,KIND,..] [--pass-seconds N]
#                         [--settle-seconds N] [--rate HZ] [--block FRAMES]
#                         [--handoff DIR] [--owner-wait N] [--input DEVICE]
#                         [--cache DIR] [--check]
#   run-ardour-session.sh --installed --work DIR [the session's options as above]
#   run-ardour-session.sh --scan-only --bundle PATH/Ravelto.vst3 --cache DIR
#
# --installed  the plug-in where an installation put it, found the way
#              Ardour finds it on a musician's machine: no --bundle and no
#              VST3_PATH (unset if the caller had one), only Ardour's own
#              default VST3 folders (~/.vst3, /usr/local/lib/vst3,
#              /usr/lib/vst3). Every bundle there is scanned into the cache
#              first, as Ardour's plug-in scan does, and named on a line
#              "ARDOUR-SCANNED bundle=PATH".
# --work DIR   a fresh folder for this run: the session, Ardour's settings
#              and the log go there. HOME is left alone (the plug-in reads the
#              companion's session-code file under it); set it yourself to
#              keep a run away from your own.
# --cache DIR  Ardour's plug-in cache (XDG_CACHE_HOME); default DIR/cache.
#              The build scans the bundle into build/<dir>/ardour-cache after
#              every build of the VST3; this script scans it again before
#              the session, so a bundle from anywhere works.
# --passes     the record passes in order (default parked,punch): parked,
#              redo, punch, loop, remove-owner, deactivate-owner; what each
#              does is in RecordSession.lua.
# --rate, --block  the dummy backend's sample rate (default 48000) and
#              buffer size (default 512).
# --input DEVICE  the dummy backend's device, the signal on every input
#              channel (default "Sine Wave", a steady tone; "Sine Sweep
#              Swell" gives each channel a swell of its own period). Names
#              are Ardour's; the session refuses one its backend lacks.
# --handoff DIR  where the session asks whose plug-in owns the take (the
#              owner passes): it writes DIR/want-N and waits up to
#              --owner-wait seconds (default 10) for DIR/owner-N naming the
#              owner's track.
# --check      only say whether Ardour can run here (exit 0) or why not (3).
# --scan-only  only run Ardour's VST3 scanner on the bundle into the cache
#              (what the build does after every build of the VST3).
#
# Output: Ardour's session lines ("ARDOUR ...", "PASS ...", "OWNER ...",
# "REGION track=... pass=N position=SAMPLES length=SAMPLES", one for each
# region a pass added) and, last, "ARDOUR-RUN status=N
# wall=SECONDS cpu=SECONDS". Exit status: Ardour's (0 when the session ran to
# its end), 3 when Ardour is not installed or cannot start, 2 on a usage error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

bundle="" work="" cache="" tracks="Bass,Drums,Keys" pass_seconds=4 settle_seconds=3 check_only=0 scan_only=0
passes="parked,punch" rate=48000 block=512 handoff="" owner_wait=10 input="Sine Wave" installed=0
while (($#)); do
  case $1 in
    --bundle) bundle=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --cache) cache=${2:?}; shift 2 ;;
    --tracks) tracks=${2:?}; shift 2 ;;
    --pass-seconds) pass_seconds=${2:?}; shift 2 ;;
    --settle-seconds) settle_seconds=${2:?}; shift 2 ;;
    --passes) passes=${2:?}; shift 2 ;;
    --rate) rate=${2:?}; shift 2 ;;
    --block) block=${2:?}; shift 2 ;;
    --handoff) handoff=${2:?}; shift 2 ;;
    --owner-wait) owner_wait=${2:?}; shift 2 ;;
    --input) input=${2:?}; shift 2 ;;
    --check) check_only=1; shift ;;
    --scan-only) scan_only=1; shift ;;
    --installed) installed=1; shift ;;
    *) echo "run-ardour-session: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

# Where Debian puts Ardour: ardour7-lua on the PATH; the VST3 scanner and the
# libraries it needs in Ardour's private folder, which `dpkg -L` names.
lua=$(command -v ardour7-lua || true)
scanner=""
if command -v dpkg >/dev/null 2>&1; then
  scanner=$(dpkg -L ardour 2>/dev/null | grep '/ardour-vst3-scanner$' | head -n1 || true)
fi
if [[ -z $lua || -z $scanner || ! -x $scanner ]]; then
  echo "ARDOUR-UNAVAILABLE ardour7-lua or ardour-vst3-scanner is not installed (Debian package 'ardour')"
  exit 3
fi
libdir=$(dirname "$scanner")
if ((check_only)); then
  echo "ARDOUR-AVAILABLE lua=$lua scanner=$scanner"
  exit 0
fi

# Ardour finds a VST3 only once its scanner has cached it, and looks for
# bundles in its default folders and on VST3_PATH (only the default folders
# with --installed).
scan() {
  local log=$1 search=()
  ((installed)) || search=("VST3_PATH=$(dirname "$bundle")")
  mkdir -p "$cache"
  if ! env -u VST3_PATH "${search[@]}" XDG_CACHE_HOME="$cache" LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$scanner" -f -q "$bundle" >"$log" 2>&1; then
    echo "ARDOUR-UNAVAILABLE the VST3 scanner failed on $bundle:"
    cat "$log"
    return 1
  fi
}
if ((scan_only)); then
  [[ -n $bundle && -n $cache && -d $bundle ]] || { echo "run-ardour-session: --scan-only needs --bundle and --cache" >&2; exit 2; }
  scan /dev/stderr || exit 3
  exit 0
fi

if [[ -z $work || ($installed -eq 0 && -z $bundle) || ($installed -eq 1 && -n $bundle) ]]; then
  echo "usage: run-ardour-session.sh (--bundle PATH/Ravelto.vst3 | --installed) --work DIR [--tracks A,B] [--passes KINDS] [--pass-seconds N] [--rate HZ] [--block FRAMES] [--handoff DIR]" >&2
  exit 2
fi
((installed)) || [[ -d $bundle ]] || { echo "run-ardour-session: no bundle at $bundle" >&2; exit 2; }
[[ $tracks =~ ^[A-Za-z0-9\ _.-]+(,[A-Za-z0-9\ _.-]+)*$ ]] ||
  { echo "run-ardour-session: track names take letters, digits, space, '_', '.', '-'" >&2; exit 2; }
[[ $pass_seconds =~ ^[0-9]{1,3}$ && $settle_seconds =~ ^[0-9]{1,2}$ && $owner_wait =~ ^[0-9]{1,3}$ ]] ||
  { echo "run-ardour-session: seconds are whole numbers" >&2; exit 2; }
[[ $rate =~ ^[0-9]{4,6}$ && $block =~ ^[0-9]{2,4}$ ]] ||
  { echo "run-ardour-session: the rate and the block size are whole numbers" >&2; exit 2; }
[[ $input =~ ^[A-Za-z0-9\ .,/()+-]{1,40}$ ]] ||
  { echo "run-ardour-session: --input takes a device name of the dummy backend, such as \"Sine Wave\"" >&2; exit 2; }
kinds='parked|redo|punch|loop|remove-owner|deactivate-owner'
[[ $passes =~ ^($kinds)(,($kinds)){0,11}$ ]] ||
  { echo "run-ardour-session: --passes takes 1 to 12 of: ${kinds//|/, }" >&2; exit 2; }
if [[ $passes =~ -owner ]]; then
  [[ -n $handoff && -d $handoff ]] || { echo "run-ardour-session: the owner passes need --handoff DIR (a folder)" >&2; exit 2; }
  handoff=$(cd "$handoff" && pwd)
fi
((installed)) || bundle=$(cd "$bundle" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
cache=${cache:-$work/cache}
mkdir -p "$cache" "$work/config"

# Settings and cache stay in this run's folders; the scan is repeated so
# that a bundle built anywhere is known.
if ((installed)); then
  unset VST3_PATH
  found=0
  for folder in "$HOME/.vst3" /usr/local/lib/vst3 /usr/lib/vst3; do
    for bundle in "$folder"/*.vst3; do
      [[ -d $bundle ]] || continue
      scan "$work/scan.log" || exit 3
      echo "ARDOUR-SCANNED bundle=$bundle"
      found=1
    done
  done
  ((found)) || { echo "ARDOUR-FAIL no VST3 bundle in Ardour's default folders"; exit 1; }
else
  export VST3_PATH
  VST3_PATH=$(dirname "$bundle")
  scan "$work/scan.log" || exit 3
fi
export XDG_CACHE_HOME=$cache XDG_CONFIG_HOME=$work/config

# CPU seconds (user + system) of the children this shell has waited for;
# `times` must run in this shell, not in a command substitution's subshell.
children_cpu() {
  times >"$work/times"
  tail -n1 "$work/times" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.2f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }'
}

session_dir=$work/session
rm -rf "$session_dir"
children_cpu >"$work/cpu-before"
started=$(date +%s.%N)
status=0
# The session runs in real time: the settling time, each pass with its
# locate, its pause after the stop and, for the owner passes, the wait for
# the owner's name, plus Ardour's start (and a second load of the session
# for a loop range); anything far beyond is a hang.
limit=$((60 + settle_seconds))
IFS=, read -r -a pass_list <<<"$passes"
for kind in "${pass_list[@]}"; do
  case $kind in
    loop) limit=$((limit + 30)) ;;
    *-owner) limit=$((limit + pass_seconds + 8 + owner_wait)) ;;
    *) limit=$((limit + pass_seconds + 6)) ;;
  esac
done
RV_ARDOUR_SESSION_DIR=$session_dir RV_ARDOUR_TRACKS=$tracks RV_ARDOUR_PASS_SECONDS=$pass_seconds \
  RV_ARDOUR_SETTLE_SECONDS=$settle_seconds RV_ARDOUR_PASSES=$passes RV_ARDOUR_RATE=$rate RV_ARDOUR_BLOCK=$block \
  RV_ARDOUR_HANDOFF_DIR=$handoff RV_ARDOUR_OWNER_WAIT_SECONDS=$owner_wait RV_ARDOUR_INPUT=$input \
  timeout --kill-after=5 "$limit" "$lua" "$here/RecordSession.lua" >"$work/ardour.log" 2>&1 &
ardour_pid=$!
# timeout runs in a process group of its own, so a Ctrl-C or a TERM meant
# for this script must be handed on; timeout passes it to Ardour.
trap 'kill -TERM "$ardour_pid" 2>/dev/null || true' INT TERM
while :; do
  wait "$ardour_pid" && status=0 || status=$?
  kill -0 "$ardour_pid" 2>/dev/null || break
done
trap - INT TERM
ended=$(date +%s.%N)
grep -E '^(ARDOUR|PASS|OWNER|REGION)' "$work/ardour.log" || true
children_cpu >"$work/cpu-after"
cpu=$(awk 'NR == 1 { a = $1 } NR == 2 { b = $1 } END { printf "%.2f", b - a }' "$work/cpu-before" "$work/cpu-after")
wall=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')
if ((status != 0)) && ! grep -q '^ARDOUR-FAIL' "$work/ardour.log"; then
  echo "ARDOUR-FAIL exit status $status (log: $work/ardour.log)"
fi
echo "ARDOUR-RUN status=$status wall=$wall cpu=$cpu"
exit "$status"
