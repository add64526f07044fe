#!/usr/bin/env bash
# Builds and runs tests once more under sanitizers, each kind in a build folder of its own:
#   asan  the unit and command-line tests with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan  the tests that run threads together, with ThreadSanitizer (also the corvane
#         tool's search, which analyses windows on several threads)
# Only our own sources are instrumented (cmake/CorvaneSanitizers.cmake). Every report is
# written to a log folder as well, and any report fails the run, even one from a child
# process such as the corvane tool. Exit status 0 only when everything passed clean.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:?usage: sanitize.sh asan|tsan}"
normal="${CORVANE_BUILD_DIR:-$root/build}"

case "$kind" in
    asan)
        build="${CORVANE_ASAN_BUILD_DIR:-$normal-asan}"
        sanitizers="address,undefined"
        targets=(corvane_tests corvane_cli_tests)
        ;;
    tsan)
        build="${CORVANE_TSAN_BUILD_DIR:-$normal-tsan}"
        sanitizers="thread"
        targets=(corvane_tests corvane_cli_tests)
        ;;
    *)
        echo "sanitize.sh: unknown kind $kind (asan or tsan)" >&2
        exit 2
        ;;
esac

CORVANE_BUILD_DIR="$build" CORVANE_CONFIGURE_ARGS="-DCORVANE_SANITIZE=$sanitizers" \
    "$root/scripts/build.sh" --target "${targets[@]}"

logs="$build/sanitizer-reports"
rm -rf "$logs"
mkdir -p "$logs"

# Reports name functions and lines.
symbolizer=/usr/lib/llvm-15/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer" TSAN_SYMBOLIZER_PATH="$symbolizer" UBSAN_SYMBOLIZER_PATH="$symbolizer"

status=0
cd "$build"
case "$kind" in
    asan)
        export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1"
        export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1"
        # The bundle, the probe, the tools of other hosts and what is installed and packaged
        # are not built here.
        ctest --output-on-failure -j2 --timeout 900 \
            -E '^(hosted\.|probe\.|vst3_validator$|ardour_vst3_scan$|ardour_session\.|install_staged$|debian_package$|corvane_hosted_tests_NOT_BUILT$)' || status=1
        ;;
    tsan)
        export TSAN_OPTIONS="log_path=$logs/tsan:second_deadlock_stack=1"
        # Not the 192 kHz destruction mid-analysis: instrumented, that analysis can outlast
        # the destructor's two seconds on a busy machine, and JUCE then kills the worker.
        # Threads.* destroys processors mid-analysis at 48 kHz instead.
        tests/corvane_tests --gtest_filter='Threads.*:AlignDelivery.*:SettingsThreads.*:AlignEndToEnd.*:AlignCapture.*:CaptureProtocol.*:SourceChoice.ACaptureStartsAgainWhenTheLv2TakesAnotherB:AlignListening.*:AudioThread.CaptureTakesOnlyTheOneWakeUp:IoStage.ReaderExchangesLoseAndDoubleCountNothing:-AlignEndToEnd.DestroyingDuringAnAnalysisStopsTheWorker' \
            || status=1
        tests/cli/corvane_cli_tests --gtest_filter='CliAlignSearch.*:CliBatch.*' || status=1
        ;;
esac

if [ -n "$(ls -A "$logs")" ]; then
    echo "sanitize.sh: $kind reports:" >&2
    cat "$logs"/* >&2
    status=1
fi
exit "$status"
