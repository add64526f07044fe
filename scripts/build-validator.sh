#!/usr/bin/env bash
# Prints the path of Steinberg's VST3 validator, building it on first use from the orig
# tarballs of Debian's vst3sdk source package (apt checks their checksums; the archive
# lacks the .dsc, so the tarballs are unpacked by hand).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cache="${CORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane}"
root="$cache/vst3sdk"
bin="$root/build/bin/Release/validator"

# Tests that run side by side may both ask for it first: one builds, the others wait for
# it, instead of deleting the sources and the build folder under each other.
mkdir -p "$cache"
exec 8>"$cache/vst3sdk.lock"
flock 8
if [ -x "$bin" ]; then
    echo "$bin"
    exit 0
fi

download="$root/download"
rm -rf "$download"
"$here/apt-source.sh" vst3sdk "$download" >&2

orig=$(ls "$download"/vst3sdk_*.orig.tar.* 2>/dev/null | head -n1)
if [ -z "$orig" ]; then
    echo "build-validator: the vst3sdk sources could not be downloaded" >&2
    exit 1
fi

src="$root/src"
rm -rf "$src"
mkdir -p "$src"
tar -xf "$orig" -C "$src" --strip-components=1
for part in base pluginterfaces public-sdk cmake; do
    tarball=$(ls "$download"/vst3sdk_*.orig-"$part".tar.* | head -n1)
    dir="$part"
    [ "$part" = public-sdk ] && dir=public.sdk
    mkdir -p "$src/$dir"
    tar -xf "$tarball" -C "$src/$dir" --strip-components=1
done
# These hosting samples need GTK; the validator does not.
rm -rf "$src/public.sdk/samples/vst-hosting/editorhost" "$src/public.sdk/samples/vst-hosting/audiohost"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$src" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF \
    -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=ON -DSMTG_CREATE_PLUGIN_LINK=OFF \
    "${launcher[@]}" >&2
cmake --build "$root/build" --target validator >&2
echo "$bin"
