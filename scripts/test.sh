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

summary=()
failed=0
check() {
    local name="$1"
    shift
    local start=$SECONDS result=passed
    echo "=== $name"
    if ! "$@"; then
        result=FAILED
        failed=1
    fi
    summary+=("$(printf '%-22s %-7s %5ds' "$name" "$result" $((SECONDS - start)))")
}

normal_tests() {
    cd "$build" && ctest --output-on-failure -j2 --timeout 900
}

check "tests" normal_tests
check "asan+ubsan tests" "$root/scripts/sanitize.sh" asan
check "tsan thread tests" "$root/scripts/sanitize.sh" tsan
for target in state settings audio; do
    check "fuzz $target" "$root/scripts/fuzz.sh" "$fuzz_seconds" "$target"
done

echo "=== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
