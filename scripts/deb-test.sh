#!/usr/bin/env bash
# The Debian package: cpack -G DEB from the host build's install rules,
# installed with dpkg -i, then a consumer built against the installed files
# (pkg-config and find_package, nothing pointing at the build tree), the
# installed tool, lv2apply finding the bundle in /usr/lib/lv2 by itself, and
# applyplugin with /usr/lib/ladspa. The package is removed afterwards
# whatever happens, leaving the machine as it was.
#
# Usage: scripts/deb-test.sh [BUILD_DIR]   (default build/ci-host, built by
# scripts/test-all.sh). Needs root (or sudo without a password); without
# either it says so and exits 0.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
BUILD=$(cd "${1:-$ROOT/build/ci-host}" 2>/dev/null && pwd) || { echo "deb-test: no build directory ${1:-build/ci-host}"; exit 1; }
[[ -f $BUILD/CPackConfig.cmake ]] || { echo "deb-test: no configured build in $BUILD"; exit 1; }
DESKTOP_AUDIO=$BUILD/tests/desktop/desktop_audio
[[ -x $DESKTOP_AUDIO ]] || { echo "deb-test: $BUILD is not built"; exit 1; }

if [[ $(id -u) -eq 0 ]]; then
    SUDO=()
elif sudo -n true 2>/dev/null; then
    SUDO=(sudo -n)
else
    echo "deb-test: skipped (installing a package needs root or sudo)"
    exit 0
fi

TMP=$(mktemp -d "${TMPDIR:-/tmp}/quorl-deb.XXXXXX")
installed=0
cleanup() {
    if [[ $installed == 1 ]]; then
        "${SUDO[@]}" dpkg --purge quorl-surround >/dev/null || echo "deb-test: could not remove the package"
    fi
    rm -rf "$TMP"
}
trap cleanup EXIT

if dpkg-query -W -f='${db:Status-Abbrev}' quorl-surround 2>/dev/null | grep -q '^i'; then
    echo "deb-test: quorl-surround is already installed on this machine; not touching it"
    exit 1
fi

(cd "$TMP" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$TMP/pkg" >"$TMP/cpack.log" 2>&1) || {
    cat "$TMP/cpack.log"
    echo "deb-test: cpack failed"
    exit 1
}
deb=$(ls "$TMP"/pkg/*.deb)
echo "deb-test: built $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends | sed 's/^/    /'
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$TMP/contents"
for f in ./usr/include/quorl_surround.h ./usr/include/quorl_stream.h \
         ./usr/lib/lv2/quorl-surround.lv2/manifest.ttl ./usr/lib/lv2/quorl-surround.lv2/quorl_surround.so \
         ./usr/lib/ladspa/quorl_surround.so ./usr/bin/quorl-surround \
         ./usr/share/pipewire/filter-chain/sink-quorl-surround.conf; do
    grep -qx "$f" "$TMP/contents" || { echo "deb-test: $f missing from the package"; exit 1; }
done
grep -q 'libQuorlSurround.so.0' "$TMP/contents" || { echo "deb-test: no versioned library"; exit 1; }

installed=1
"${SUDO[@]}" dpkg -i "$deb" >"$TMP/dpkg.log" 2>&1 || { cat "$TMP/dpkg.log"; echo "deb-test: dpkg -i failed"; exit 1; }

src=$ROOT/tests/desktop/consumer
cc "$src/consumer.c" -o "$TMP/consumer-pc" $(pkg-config --cflags --libs quorl-surround quorl-stream) -lm
echo "deb-test: pkg-config consumer: $("$TMP/consumer-pc")"
cmake -S "$src" -B "$TMP/consumer-build" >"$TMP/consumer.log" 2>&1 &&
    cmake --build "$TMP/consumer-build" >>"$TMP/consumer.log" 2>&1 || {
    cat "$TMP/consumer.log"
    echo "deb-test: find_package consumer failed"
    exit 1
}
echo "deb-test: find_package consumer: $("$TMP/consumer-build/consumer")"
/usr/bin/quorl-surround --version

"$DESKTOP_AUDIO" generate "$TMP/in.wav" 48000 0.5 float
env -u LV2_PATH lv2apply -i "$TMP/in.wav" -o "$TMP/out.wav" -c mode 0 urn:quorl:surround
echo -n "deb-test: lv2apply with the installed bundle: "
"$DESKTOP_AUDIO" compare "$TMP/in.wav" "$TMP/out.wav" --mode 0 --latency 256 --check exact
"$DESKTOP_AUDIO" generate "$TMP/in16.wav" 48000 0.5 pcm16
applyplugin "$TMP/in16.wav" "$TMP/out16.wav" /usr/lib/ladspa/quorl_surround.so quorl_surround \
    1 0.4902 0.4609 0.5 1 >/dev/null
echo -n "deb-test: applyplugin with the installed plugin: "
"$DESKTOP_AUDIO" compare "$TMP/in16.wav" "$TMP/out16.wav" --latency 256 --check step

"${SUDO[@]}" dpkg --purge quorl-surround >/dev/null
installed=0
for f in /usr/include/quorl_surround.h /usr/lib/lv2/quorl-surround.lv2 /usr/lib/ladspa/quorl_surround.so /usr/bin/quorl-surround; do
    [[ ! -e $f ]] || { echo "deb-test: $f left behind after removal"; exit 1; }
done
echo "deb-test: package installed, used and removed"
