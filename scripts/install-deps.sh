#!/usr/bin/env bash
# Installs the Debian packages that building and testing Corvane needs.
# Packages that are already installed are skipped; root rights come from sudo when needed.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config dpkg-dev xz-utils
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxext-dev libgl-dev libpng-dev libjpeg-dev zlib1g-dev
    libfftw3-dev libgtest-dev libbenchmark-dev libsndfile1-dev
    hydrogen-drumkits sox
    clang-15 libfuzzer-15-dev llvm-15
    xvfb xauth x11-utils xdotool
    fonts-inter fonts-dejavu-core
    ardour lilv-utils lv2-dev liblilv-dev
    lintian help2man man-db groff-base
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
