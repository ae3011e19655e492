#!/usr/bin/env bash
# Opens the Standalone build's real editor window on a virtual X screen
# (Xvfb), photographs the screen and checks that the editor is on it.
#
# usage: scripts/standalone-screenshot.sh STANDALONE_BINARY SCREENSHOT_TOOL OUT.png
set -euo pipefail

if (($# != 3)); then
  echo "usage: $0 STANDALONE_BINARY SCREENSHOT_TOOL OUT.png" >&2
  exit 2
fi
for program in "$1" "$2"; do
  if [[ ! -x $program ]]; then
    echo "standalone-screenshot: not an executable: $program" >&2
    exit 2
  fi
done
command -v xvfb-run >/dev/null || { echo "standalone-screenshot: xvfb-run is missing (scripts/setup.sh)" >&2; exit 2; }

export RV_STANDALONE=$1 RV_SHOT_TOOL=$2 RV_SHOT_OUT=$3
# A home of its own: the Standalone keeps its settings there, and the
# plug-in must not pick up the user's session code.
exec xvfb-run -a -s "-screen 0 640x480x24" bash -c '
  home=$(mktemp -d)
  HOME=$home "$RV_STANDALONE" >"$home/standalone.log" 2>&1 &
  app=$!
  status=0
  "$RV_SHOT_TOOL" --x11 --out "$RV_SHOT_OUT" --window Ravelto --timeout-ms 30000 || status=$?
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  if ((status != 0)); then tail -n 20 "$home/standalone.log" >&2 || true; fi
  rm -rf "$home"
  exit "$status"'
