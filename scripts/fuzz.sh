#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and runs each
# for a bounded time from its starting inputs in tests/fuzz/corpus (the audio target also
# from files written before the run: each format only libsndfile writes here, and WAV files
# with hostile metadata). A crash, a leak, a sanitizer report, a broken contract or an
# input that takes too long fails the run; the input that did it is kept in the build
# folder's fuzz-artifacts.
# Usage: scripts/fuzz.sh [seconds per target (60)] [target names (state settings audio jsonline)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(state settings audio jsonline)
build="${CORVANE_FUZZ_BUILD_DIR:-${CORVANE_BUILD_DIR:-$root/build}-fuzz}"

targets=()
for name in "${names[@]}"; do
    targets+=("corvane_fuzz_$name")
    [ "$name" != audio ] || targets+=(corvane_audio_starts)
done

CORVANE_BUILD_DIR="$build" \
    CORVANE_CONFIGURE_ARGS="-DCORVANE_FUZZ=ON -DCMAKE_C_COMPILER=clang-15 -DCMAKE_CXX_COMPILER=clang++-15" \
    "$root/scripts/build.sh" --target "${targets[@]}"

# Reports name functions and lines.
symbolizer=/usr/lib/llvm-15/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer" UBSAN_SYMBOLIZER_PATH="$symbolizer"

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
status=0
for name in "${names[@]}"; do
    # New inputs go to a scratch corpus; the starting inputs in the repository are only read.
    corpus="$build/fuzz-corpus/$name"
    mkdir -p "$corpus"
    starts=()
    if [ "$name" = audio ]; then
        starts=("$build/fuzz-starts/audio")
        rm -rf "${starts[0]}"
        mkdir -p "${starts[0]}"
        "$build/tests/fuzz/corvane_audio_starts" "${starts[0]}"
    fi
    echo "fuzz.sh: $name for ${seconds}s"
    if ! ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
        LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan-suppressions.txt" \
        "$build/tests/fuzz/corvane_fuzz_$name" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
        "$corpus" "$root/tests/fuzz/corpus/$name" "${starts[@]}"; then
        echo "fuzz.sh: $name FAILED; the input is in $artifacts" >&2
        status=1
    fi
done
exit "$status"
