#!/usr/bin/env bash
# applyplugin (the LADSPA SDK) runs the LADSPA plugin over generated 16-bit
# files. It turns the plugin's float output into 16-bit itself, by its own
# rounding (downwards, where the library rounds to nearest), so the check is
# that every sample is the library's 16-bit output delayed by the latency,
# or one step from it. (The exact equality of the float output with the
# library is checked through lv2apply and the plugin interface tests.)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need applyplugin analyseplugin

# The README's look at the plugin: its ID, label and ports.
info=$(analyseplugin "$LADSPA_MODULE")
echo "$info" | head -n 4
echo "$info" | grep -q 'Plugin Label: "quorl_surround"' || fail "label missing"
echo "$info" | grep -q 'Plugin Unique ID: 7419' || fail "unique ID missing"
for port in mode space bass definition enabled latency; do
    echo "$info" | grep -q "\"$port\"" || fail "port $port missing"
done

# rate  latency  mode space bass definition enabled
cases=(
    "48000 256  1 0.4902 0.4609 0.5   1"
    "44100 256  0 0.875  0.3125 0.625 1"
    "48000 256  0 0.4902 0.4609 0.5   0"
    "16000 0    1 1      1      1     1"
)
for c in "${cases[@]}"; do
    read -r rate latency mode space bass definition enabled <<<"$c"
    "$DESKTOP_AUDIO" generate "$TMP/in.wav" "$rate" 1.5 pcm16
    # The controls in port order: mode space bass definition enabled.
    applyplugin "$TMP/in.wav" "$TMP/out.wav" "$LADSPA_MODULE" quorl_surround \
        "$mode" "$space" "$bass" "$definition" "$enabled" >/dev/null
    compare_case "$c" step
done
