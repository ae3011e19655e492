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
echo "==== lv2info"
LV2_PATH="$bundles/LV2" lv2info https://ravelto.invalid/plugins/ravelto | sed -n '1,12p'
