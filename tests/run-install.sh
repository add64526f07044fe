#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and checks what arrives: exactly the
# bundles as built, the two user tools, the manual pages and the documents, all under the
# prefix; the installed tool runs; the installed VST3 passes Steinberg's validator and
# Ardour's scanner and the installed LV2 is found by lilv; the manual pages render without
# a warning and name every option the tools' --help texts give.
set -euo pipefail
build="$1"
version="$2"
here="$(cd "$(dirname "$0")" && pwd)"
prefix=/usr/local
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config"
stage="$tmp/stage"
status=0
fail() { echo "FAIL: $*"; status=1; }

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null

# Nothing outside the prefix.
outside="$(cd "$stage" && find . -mindepth 1 \( -type f -o -type l \) ! -path ".$prefix/*")"
[ -z "$outside" ] || fail "written outside $prefix: $outside"

bundle_files() { (cd "$1" && find . \( -type f -o -type l \) | sed "s|^\.|$2|"); }
artefacts="$build/Corvane_artefacts/Release"
expected="$( {
    bundle_files "$artefacts/VST3/Corvane.vst3" lib/vst3/Corvane.vst3
    bundle_files "$artefacts/LV2/Corvane.lv2" lib/lv2/Corvane.lv2
    printf '%s\n' bin/corvane bin/corvane-lv2-render \
        share/man/man1/corvane.1.gz share/man/man1/corvane-lv2-render.1.gz \
        share/doc/corvane/README.md share/doc/corvane/LICENSE
} | sort)"
actual="$(cd "$stage$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)"
if [ "$expected" != "$actual" ]; then
    fail "installed tree differs (< expected, > installed):"
    diff <(echo "$expected") <(echo "$actual") || true
fi

# Bundles whole and as built (file contents; libraries may lose their execute bit, as
# CMake installs shared libraries on Debian), tools executable.
for b in lib/vst3/Corvane.vst3 lib/lv2/Corvane.lv2; do
    src="$artefacts/$( [ "${b#lib/vst3}" != "$b" ] && echo VST3 || echo LV2 )/$(basename "$b")"
    diff -r "$src" "$stage$prefix/$b" >/dev/null || fail "$b differs from the built bundle"
done
for x in bin/corvane bin/corvane-lv2-render; do
    [ -x "$stage$prefix/$x" ] || fail "$x is not executable"
done

got="$("$stage$prefix/bin/corvane" --version)" || fail "installed corvane --version failed"
[ "$got" = "corvane $version" ] || fail "installed corvane --version printed '$got'"

echo "-- validator on the installed VST3"
"$here/run-validator.sh" "$stage$prefix/lib/vst3/Corvane.vst3" || fail "validator"
echo "-- Ardour's scanner on the installed VST3"
"$here/run-ardour-scan.sh" "$stage$prefix/lib/vst3/Corvane.vst3" || fail "ardour scan"

echo "-- lv2info on the installed LV2"
lv2="$(LV2_PATH="$stage$prefix/lib/lv2" lv2info urn:velmora-audio:corvane 2>&1)" || fail "lv2info: $lv2"
grep -q "Bundle:.*$stage$prefix/lib/lv2/Corvane.lv2" <<< "$lv2" || fail "lv2info did not find the installed bundle: $(head -n 5 <<< "$lv2")"
grep -q "Name:.*Corvane" <<< "$lv2" || fail "lv2info shows no name Corvane"

echo "-- manual pages"
check_page() { # page, then the --help commands whose options it must describe
    local page="$1"; shift
    local warnings text
    warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
    # One very long line per paragraph, no hyphenation at line ends, plain ASCII.
    text="$(MANWIDTH=2000 LC_ALL=C.UTF-8 MAN_KEEP_FORMATTING= man -E ascii -l "$page" 2>/dev/null | col -b)"
    local options
    options="$(for cmd in "$@"; do $cmd; done | grep -oE -- '(^|[][ ,])--?[a-z][a-z-]*' | sed 's/^[][ ,]//' | sort -u)"
    [ -n "$options" ] || fail "no options found in the --help texts of $*"
    for o in $options; do
        grep -qF -- "$o" <<< "$text" || fail "$(basename "$page") does not mention $o"
    done
}
c="$stage$prefix/bin/corvane"
check_page "$stage$prefix/share/man/man1/corvane.1.gz" "$c --help" "$c align --help" "$c render --help"
check_page "$stage$prefix/share/man/man1/corvane-lv2-render.1.gz" "$stage$prefix/bin/corvane-lv2-render --help"
grep -q "EXIT STATUS" <(zcat "$stage$prefix/share/man/man1/corvane.1.gz") || fail "no EXIT STATUS section"
zgrep -q "Fenmore/Plugins.settings" "$stage$prefix/share/man/man1/corvane.1.gz" || fail "no settings file in FILES"

[ $status -eq 0 ] && echo "install: all checks passed"
exit $status
