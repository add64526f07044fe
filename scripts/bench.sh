#!/usr/bin/env bash
# Builds and runs the benchmarks in one go: the shared code in-process (true peak against
# its scalar reference, processing blocks, the alignment analysis against its bare
# transforms, the editor's paint), then the built bundle through a VST3 host against a plain
# copy, and its editor in a real window on a private display against a plain component that
# repaints whole, the two taking turns eight times per scale (about 4 minutes;
# CORVANE_WINDOW_SECONDS sets each turn, 5 s by default), and 'corvane align' on a
# 10-minute pair beside reading the files alone, and 50 instances of the VST3 and of the
# LV2: memory, creation time and idle cost.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh" --target corvane_bench corvane_host_bench corvane_window_bench corvane_align_file_bench corvane_instances_bench
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores"
"$build/bench/corvane_bench" "$@"
"$build/bench/corvane_host_bench" "$@"
"$root/tests/run-with-xvfb.sh" "$build/bench/corvane_window_bench" "${CORVANE_WINDOW_SECONDS:-5}"
"$build/bench/corvane_align_file_bench"
"$build/bench/corvane_instances_bench" vst3
"$build/bench/corvane_instances_bench" lv2
