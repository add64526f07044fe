#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the command-line tests, the tests
# through a VST3 host and Steinberg's validator. Then the reliability checks, each in a
# build folder of its own: the unit and command-line tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread tests under ThreadSanitizer, and each fuzz target
# for a minute. Ends with one line per check; fails when any check failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
fuzz_seconds="${CORVANE_FUZZ_SECONDS:-60}"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
# Built here on a new machine, so that no test's time limit pays for it.
"$root/scripts/build-validator.sh" >/dev/null

summary=()
failed=0
# check NAME CTEST_FOLDER COMMAND...: runs one check. When it fails, the tests that ctest
# saw fail in that folder (if it ran one) are named under its summary line, which is what
# stays in view after the later checks' output.
check() {
    local name="$1" folder="$2"
    shift 2
    local start=$SECONDS result=passed
    local log=""
    if [ -n "$folder" ]; then
        log="$folder/Testing/Temporary/LastTestsFailed.log"
        rm -f "$log"
    fi
    echo "=== $name"
    if ! "$@"; then
        result=FAILED
        failed=1
    fi
    summary+=("$(printf '%-22s %-7s %5ds' "$name" "$result" $((SECONDS - start)))")
    if [ "$result" = FAILED ] && [ -n "$log" ] && [ -f "$log" ]; then
        while IFS= read -r line; do
            summary+=("    failed: ${line#*:}")
        done <"$log"
    fi
}

normal_tests() {
    (cd "$build" && ctest --output-on-failure -j2 --timeout 900)
}

check "tests" "$build" normal_tests
check "asan+ubsan tests" "${CORVANE_ASAN_BUILD_DIR:-$build-asan}" "$root/scripts/sanitize.sh" asan
check "tsan thread tests" "${CORVANE_TSAN_BUILD_DIR:-$build-tsan}" "$root/scripts/sanitize.sh" tsan
for target in state settings audio jsonline; do
    check "fuzz $target" "" "$root/scripts/fuzz.sh" "$fuzz_seconds" "$target"
done

echo "=== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
