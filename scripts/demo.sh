#!/usr/bin/env bash
# The main job: set up, build everything, then load the built plug-in into
# the headless host the way a DAW would and print what it saw.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=Release

host=build/release/tools/test-host/ravelto-test-host_artefacts/Release/ravelto-test-host
bundles=build/release/plugin/ravelto-plugin_artefacts/Release

echo
echo "==== VST3: two tracks, prepared at 44.1 and 48 kHz"
"$host" --plugin "$bundles/VST3/Ravelto.vst3" --tracks "Bass,Master" --rates 44100,48000
echo
echo "==== LV2"
"$host" --plugin "$bundles/LV2/Ravelto.lv2" --tracks "Keys,Vox" --rates 48000
echo
echo "==== streaming: three hosted tracks to the companion stand-in on the bridge port (8 s)"
companion=build/release/tools/companion-sim/companion-sim
fifo=$(mktemp -u); mkfifo "$fifo"
"$companion" --port 9876 --caps stemSeq --no-echo < "$fifo" > build/release/demo-companion.log 2>&1 &
companion_pid=$!
exec 3>"$fifo"
sleep 0.5
"$host" --plugin "$bundles/VST3/Ravelto.vst3" --tracks "Bass,Drums,Keys" --rates 48000 --realtime 8 | grep -E "^(LOADED|SUMMARY)"
echo quit >&3
exec 3>&-
wait "$companion_pid" || true
rm -f "$fifo"
grep -E "^(CONNECTED|HELLO)" build/release/demo-companion.log
grep "^STATS" build/release/demo-companion.log | tail -1 | sed 's/^STATS //' | python3 -c '
import json, sys
stats = json.load(sys.stdin)
print("companion received %d hellos, %d heartbeats" % (stats["hellos"], stats["messages"].get("heartbeat", 0)))
for stem in stats["stems"]:
    print("  stem %-12s frames=%-5d samples=%-7d gaps=%d duplicates=%d %d Hz %d ch" % (
        stem["id"], stem["frames"], stem["samples"], stem["gaps"], stem["duplicates"], stem["sampleRate"], stem["channels"]))
'

echo
echo "==== lv2info"
LV2_PATH="$root/$bundles/LV2" lv2info https://ravelto.invalid/plugins/ravelto | sed -n '1,12p'

echo
echo "==== takes: two hosted tracks record three passes (parked, after a count-in, punched in while rolling)"
fifo=$(mktemp -u); mkfifo "$fifo"
"$companion" --port 9876 --caps stemSeq --no-echo < "$fifo" > build/release/demo-takes.log 2>&1 &
companion_pid=$!
exec 3>"$fifo"
sleep 0.5
"$host" --plugin "$bundles/VST3/Ravelto.vst3" --tracks "Bass,Vox" --rates 48000 --takes parked,countin,punch |
  grep -E "^(LOADED|TAKE-PASS|SUMMARY)"
echo quit >&3
exec 3>&-
wait "$companion_pid" || true
rm -f "$fifo"
grep "^STATS" build/release/demo-takes.log | tail -1 | sed 's/^STATS //' | python3 -c '
import json, sys
stats = json.load(sys.stdin)
for take in stats["takes"]:
    anchor, punch = take["anchor"], take["punch"]
    print("  take %s owners=%d stops=%d anchor=%s punch=%s (%s, count-in %s)" % (
        take["takeId"], take["owners"], take["stops"], anchor.get("timeInSamples"), punch.get("punchSamples"),
        punch.get("punchSource"), punch.get("countInFrames", 0)))
'
