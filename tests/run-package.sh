#!/usr/bin/env bash
# Builds the Debian package from the build folder into a temporary folder and checks it
# without installing it: its name, its control fields, its files (all under /usr) and
# lintian's verdict (no error).
set -euo pipefail
build="$1"
version="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config"
status=0
fail() { echo "FAIL: $*"; status=1; }

(cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || {
    cat "$tmp/cpack.log"
    exit 1
}
deb="$tmp/out/corvane_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no $(basename "$deb") in: $(ls "$tmp/out")"; exit 1; }

echo "-- dpkg-deb --info"
info="$(dpkg-deb --info "$deb")"
echo "$info"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = corvane ] || fail "Package"
[ "$(field Version)" = "$version" ] || fail "Version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture"
[ "$(field Section)" = sound ] || fail "Section"
# Computed from the binaries: the C library everything needs, lilv for the LV2 renderer,
# libsndfile for both tools' files.
grep -q "^libc6 (>= " <<< "$(field Depends | tr ',' '\n' | sed 's/^ //')" || fail "Depends lacks libc6"
grep -q "liblilv-0-0 (>= " <<< "$(field Depends)" || fail "Depends lacks liblilv-0-0"
grep -q "libsndfile1 (>= " <<< "$(field Depends)" || fail "Depends lacks libsndfile1"
grep -q "^ Homepage:" <<< "$info" && fail "has a Homepage field"
[ "$(field Description | wc -l)" -ge 4 ] || fail "no long description"

echo "-- dpkg-deb --contents"
contents="$(dpkg-deb --contents "$deb" | awk '{print $6}')"
outside="$(grep -v '^\./usr/' <<< "$contents" | grep -vx '\./' || true)"
[ -z "$outside" ] || fail "outside /usr: $outside"
for f in usr/bin/corvane usr/bin/corvane-lv2-render \
    usr/lib/vst3/Corvane.vst3/Contents/x86_64-linux/Corvane.so \
    usr/lib/lv2/Corvane.lv2/libCorvane.so usr/lib/lv2/Corvane.lv2/manifest.ttl \
    usr/share/man/man1/corvane.1.gz usr/share/man/man1/corvane-lv2-render.1.gz \
    usr/share/doc/corvane/copyright usr/share/doc/corvane/changelog.gz \
    usr/share/doc/corvane/README.md usr/share/doc/corvane/LICENSE; do
    grep -qx "\./$f" <<< "$contents" || fail "missing $f"
done
for f in corvane-demo corvane-probe corvane-shot; do
    grep -q "/$f\$" <<< "$contents" && fail "holds $f"
done
# The changelog's newest entry is this version.
top="$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/corvane/changelog.gz | gzip -dc | head -n 1)"
grep -qF "corvane ($version)" <<< "$top" || fail "changelog's newest entry is '$top'"

echo "-- Ardour's scanner on the packaged (stripped) VST3"
dpkg-deb -x "$deb" "$tmp/root"
"$(dirname "$0")/run-ardour-scan.sh" "$tmp/root/usr/lib/vst3/Corvane.vst3" || fail "ardour scan of the packaged VST3"

echo "-- lintian"
lintian --no-cfg "$deb" || fail "lintian reports errors"

[ $status -eq 0 ] && echo "package: all checks passed"
exit $status
