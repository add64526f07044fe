#!/usr/bin/env bash
# Installs what is needed, builds Corvane, installs the VST3 into ~/.vst3 and the LV2
# into ~/.lv2, shows what a VST3 host and an LV2 host see of them, aligns and renders a
# demo pair of mics, and saves pictures of the editor in both themes next to the demo files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --target Corvane_VST3 Corvane_LV2 corvane corvane-demo corvane-probe corvane-shot corvane-lv2-render

bundle="$build/Corvane_artefacts/Release/VST3/Corvane.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Corvane.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Corvane.vst3"
echo

"$build/tools/probe/corvane-probe" "$HOME/.vst3/Corvane.vst3"
echo

lv2_uri="urn:velmora-audio:corvane"
mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/Corvane.lv2"
cp -R "$build/Corvane_artefacts/Release/LV2/Corvane.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.lv2/Corvane.lv2 as $lv2_uri"
echo
# The ports, as an LV2 host reads them from the bundle.
lv2info "$lv2_uri"
# The controls are LV2 parameters (set through the plug-in's atom input, as JUCE's LV2
# build does), which lv2info leaves out: list them from the same description.
echo "Parameters (label, minimum, maximum, default):"
awk '/a lv2:Parameter/ { p = 1; label = ""; next }
     p && label == "" && /rdfs:label/ { sub(/.*rdfs:label "/, ""); sub(/" ;.*/, ""); label = $0 }
     p && /lv2:default/ { d = $2 } p && /lv2:minimum/ { lo = $2 } p && /lv2:maximum/ { hi = $2 }
     p && /\.$/ && !/rdf:value/ { printf "\t%-16s %6s %6s %6s\n", label, lo, hi, d; p = 0 }' \
    "$HOME/.lv2/Corvane.lv2/dsp.ttl"
echo

demo="$build/demo"
mkdir -p "$demo"
"$build/tools/corvane/corvane-demo" "$demo"
echo "corvane align demo-a.wav demo-b.wav:"
"$build/tools/corvane/corvane" align "$demo/demo-a.wav" "$demo/demo-b.wav"
"$build/tools/corvane/corvane" render "$demo/demo-a.wav" "$demo/demo-b.wav" -o "$demo/demo-blend.wav" --force --align
echo "Rendered $demo/demo-blend.wav"
echo
echo "The editor, as a host opens it (light and dark):"
"$build/tools/shot/corvane-shot" "$demo"
