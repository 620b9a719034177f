#!/usr/bin/env bash
# lv2apply (lilv) runs the LV2 plugin over generated files; the output is the
# library's 16-bit output delayed by the reported latency, bit for bit
# (lv2apply keeps float files float; the check rounds them by the block
# entry's rule). lv2apply runs the plugin one frame per call.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need lv2apply
export LV2_PATH=$(dirname "$LV2_BUNDLE")
uri=urn:quorl:surround

# rate  latency  mode space bass definition enabled
cases=(
    "48000 256  1 0.4902 0.4609 0.5   1"
    "44100 256  0 0.875  0.3125 0.625 1"
    "96000 256  1 1      0      1     1"
    "48000 256  1 0.4902 0.4609 0.5   0"
    "22050 0    1 1      1      1     1"
)
for c in "${cases[@]}"; do
    read -r rate latency mode space bass definition enabled <<<"$c"
    "$DESKTOP_AUDIO" generate "$TMP/in.wav" "$rate" 0.75 float
    # The README's command, with every control given.
    lv2apply -i "$TMP/in.wav" -o "$TMP/out.wav" -c mode "$mode" -c space "$space" \
        -c bass "$bass" -c definition "$definition" -c enabled "$enabled" "$uri"
    compare_case "$c" exact
done
# Controls left at the plugin's defaults (the headphone engine).
"$DESKTOP_AUDIO" generate "$TMP/in.wav" 48000 0.5 float
lv2apply -i "$TMP/in.wav" -o "$TMP/out.wav" "$uri"
echo -n "defaults: "
"$DESKTOP_AUDIO" compare "$TMP/in.wav" "$TMP/out.wav" --latency 256 --check exact
