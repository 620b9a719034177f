#!/usr/bin/env bash
# cmake --install into a temporary prefix; everything lands where a
# packager expects it, and a tiny consumer builds and runs against the
# installed files once with pkg-config and once with find_package. The
# installed tool runs without help, and lv2apply and applyplugin use the
# installed plugins.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need pkg-config readelf
prefix=$TMP/prefix
"$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >"$TMP/install.log" || {
    cat "$TMP/install.log"
    fail "cmake --install failed"
}

libdir=$(dirname "$(find "$prefix" -name libQuorlSurround.so -print -quit)")
[[ -n $libdir && $libdir != . ]] || fail "libQuorlSurround.so not installed"
for f in "$libdir/libQuorlSurround.so" "$libdir/libQuorlStream.so" \
         "$prefix/include/quorl_surround.h" "$prefix/include/quorl_stream.h" \
         "$libdir/pkgconfig/quorl-surround.pc" "$libdir/pkgconfig/quorl-stream.pc" \
         "$libdir/cmake/QuorlSurround/QuorlSurroundConfig.cmake" \
         "$libdir/cmake/QuorlSurround/QuorlSurroundConfigVersion.cmake" \
         "$prefix/lib/lv2/quorl-surround.lv2/manifest.ttl" \
         "$prefix/lib/lv2/quorl-surround.lv2/quorl_surround.ttl" \
         "$prefix/lib/lv2/quorl-surround.lv2/quorl_surround.so" \
         "$prefix/lib/ladspa/quorl_surround.so" \
         "$prefix/share/pipewire/filter-chain/sink-quorl-surround.conf"; do
    [[ -e $f ]] || fail "not installed: ${f#$prefix/}"
done
# Shared objects: a SONAME with the major version; the unversioned name is
# the link used when building against the library.
for lib in QuorlSurround QuorlStream; do
    soname=$(readelf -d "$libdir/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [[ $soname == lib$lib.so.0 ]] || fail "lib$lib.so has SONAME '$soname'"
    [[ -L $libdir/lib$lib.so && -e $libdir/$soname ]] || fail "lib$lib.so is not a link to $soname"
    echo "lib$lib.so -> $(readlink "$libdir/lib$lib.so"), SONAME $soname"
done
grep -q "plugin = \"$prefix/lib/ladspa/quorl_surround.so\"" \
    "$prefix/share/pipewire/filter-chain/sink-quorl-surround.conf" ||
    fail "the PipeWire configuration does not name the installed plugin"

# pkg-config, as the README shows it.
src=$SOURCE_DIR/tests/desktop/consumer
export PKG_CONFIG_PATH=$libdir/pkgconfig
"$CC" "$src/consumer.c" -o "$TMP/consumer-pc" \
    $(pkg-config --cflags --libs quorl-surround quorl-stream) -lm
echo "pkg-config: $(LD_LIBRARY_PATH=$libdir "$TMP/consumer-pc")"

# find_package, as the README shows it.
"$CMAKE" -S "$src" -B "$TMP/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$CC" >"$TMP/consumer.log" 2>&1 || { cat "$TMP/consumer.log"; fail "configure against the package failed"; }
"$CMAKE" --build "$TMP/consumer-build" >>"$TMP/consumer.log" 2>&1 || { cat "$TMP/consumer.log"; fail "build against the package failed"; }
echo "find_package: $("$TMP/consumer-build/consumer")"

# The tool (when built) finds its library in the prefix by itself.
if [[ ${QUORL_TOOL:-1} == 1 ]]; then
    [[ -x $prefix/bin/quorl-surround ]] || fail "not installed: bin/quorl-surround"
    "$prefix/bin/quorl-surround" --version >/dev/null || fail "the installed tool does not run"
fi

# The installed plugins in their hosts.
if command -v lv2apply >/dev/null; then
    "$DESKTOP_AUDIO" generate "$TMP/in.wav" 48000 0.5 float
    LV2_PATH=$prefix/lib/lv2 lv2apply -i "$TMP/in.wav" -o "$TMP/out.wav" -c space 0.75 urn:quorl:surround
    echo -n "installed LV2: "
    "$DESKTOP_AUDIO" compare "$TMP/in.wav" "$TMP/out.wav" --space 0.75 --latency 256 --check exact
fi
if command -v applyplugin >/dev/null; then
    "$DESKTOP_AUDIO" generate "$TMP/in16.wav" 44100 0.5 pcm16
    applyplugin "$TMP/in16.wav" "$TMP/out16.wav" "$prefix/lib/ladspa/quorl_surround.so" \
        quorl_surround 0 0.75 0.5 0.5 1 >/dev/null
    echo -n "installed LADSPA: "
    "$DESKTOP_AUDIO" compare "$TMP/in16.wav" "$TMP/out16.wav" --mode 0 --space 0.75 \
        --bass 0.5 --definition 0.5 --latency 256 --check step
fi
