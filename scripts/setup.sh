#!/usr/bin/env bash
# Installs what is needed, builds Corvane, installs the VST3 into ~/.vst3, shows what a
# VST3 host sees when it loads the bundle, aligns and renders a demo pair of mics, and saves
# pictures of the editor in both themes next to the demo files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --target Corvane_VST3 corvane corvane-demo corvane-probe corvane-shot

bundle="$build/Corvane_artefacts/Release/VST3/Corvane.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Corvane.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Corvane.vst3"
echo

"$build/tools/probe/corvane-probe" "$HOME/.vst3/Corvane.vst3"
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
