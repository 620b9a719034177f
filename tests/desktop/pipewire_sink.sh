#!/usr/bin/env bash
# The shipped filter-chain configuration in a real PipeWire graph: a private
# pipewire daemon and wireplumber under dbus-run-session, in a temporary
# runtime directory, with a null sink standing in for the sound card. The
# test installs the configuration as the README says, chooses the
# "Headphone surround" sink, plays a file into it with pw-play, records the
# card's monitor with pw-record and checks that the recording is the
# effect's output (correlation with the library's output after aligning, per
# channel). Then it moves a control with pw-cli set-param. Every process it
# starts is stopped by its PID; every wait has a timeout.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need pipewire wireplumber dbus-run-session pw-play pw-record pw-cli wpctl timeout

export XDG_RUNTIME_DIR=$TMP/run XDG_CONFIG_HOME=$TMP/config XDG_STATE_HOME=$TMP/state
export XDG_DATA_HOME=$TMP/data HOME=$TMP/home TMP
unset PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pipewire" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"

# The daemon: what a desktop's pipewire.conf has, less what needs a
# session or real time privileges, plus a null sink as the sound card.
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf" <<'CONF'
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    default.clock.quantum = 1024
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager flags = [ ifexists nofail ] }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = quorl_test_card
            node.description = "Test card"
            media.class      = Audio/Sink
            audio.position   = [ FL FR ]
            priority.session = 2000
            monitor.channel-volumes = false
        }
    }
]
CONF

# The README's install step.
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
cp "$PW_CONFIG" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/"

"$DESKTOP_AUDIO" generate "$TMP/in.wav" 48000 2 pcm16

cat >"$TMP/session.sh" <<'SESSION'
set -uo pipefail
pids=()
# Every PID is also written down for the outer script, which stops any
# that are left if this session itself is cut short.
started() {
    pids+=("$1")
    echo "$1" >>"$TMP/pids"
}
stop_all() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    touch "$TMP/stopped"
}
trap stop_all EXIT
# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
    local limit=$1; shift
    for _ in $(seq $((limit * 10))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
node_id() {
    timeout 5 pw-cli ls Node 2>/dev/null | awk -v want="node.name = \"$1\"" '
        /^[[:space:]]*id [0-9]+,/ { id = $2; sub(",", "", id) }
        index($0, want) { print id; exit }'
}
has_node() { [[ -n $(node_id "$1") ]]; }

pipewire >"$TMP/pipewire.log" 2>&1 &
started $!
wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { echo "FAIL: pipewire did not start"; cat "$TMP/pipewire.log"; exit 1; }
wireplumber >"$TMP/wireplumber.log" 2>&1 &
started $!
wait_for 10 has_node effect_input.quorl_surround || { echo "FAIL: no Headphone surround sink"; tail -n 30 "$TMP/pipewire.log"; exit 1; }
wait_for 10 has_node quorl_test_card || { echo "FAIL: no test card"; exit 1; }

# The README's choice of sink.
sink=$(node_id effect_input.quorl_surround)
wait_for 10 sh -c "timeout 5 wpctl status | grep -q 'Headphone surround'" || { echo "FAIL: wpctl does not list the sink"; timeout 5 wpctl status; exit 1; }
timeout 5 wpctl status | sed -n '/Sinks:/,/Sources:/p' >"$TMP/wpctl-status.txt"
timeout 5 wpctl set-default "$sink"
wait_for 10 sh -c "timeout 5 wpctl inspect @DEFAULT_AUDIO_SINK@ | grep -q 'effect_input.quorl_surround'" || { echo "FAIL: the sink did not become the default"; exit 1; }
echo "sink $sink is the default"

pw-record --target quorl_test_card -P '{ stream.capture.sink = true }' --rate 48000 \
    --channels 2 --format s16 "$TMP/out.wav" >"$TMP/record.log" 2>&1 &
record=$!
started $record
wait_for 10 sh -c "timeout 5 pw-cli ls Node | grep -q 'pw-record'" || { echo "FAIL: pw-record did not connect"; cat "$TMP/record.log"; exit 1; }
sleep 0.5
# Into the default sink, as any player would.
timeout 20 pw-play "$TMP/in.wav" || { echo "FAIL: pw-play failed"; exit 1; }
sleep 1
kill -INT "$record"
for _ in $(seq 50); do kill -0 "$record" 2>/dev/null || break; sleep 0.1; done

# The README's control change, and what the node reports after it.
timeout 5 pw-cli set-param "$sink" Props '{ params = [ "surround:space" 0.8 ] }' >"$TMP/set-param.txt" 2>&1
wait_for 5 sh -c "timeout 5 pw-cli enum-params $sink Props | grep -A1 '\"surround:space\"' | grep -q 'Float 0.8'" || { echo "FAIL: space did not move"; timeout 5 pw-cli enum-params "$sink" Props; exit 1; }
echo "pw-cli set-param printed: $(cat "$TMP/set-param.txt")"
exit 0
SESSION

# Processes the session started and left behind, if it was cut short.
stop_leftovers() {
    [[ -f $TMP/pids && ! -e $TMP/stopped ]] || return 0
    while read -r pid; do
        # Only while the PID is still one of the programs started here.
        case $(cat "/proc/$pid/comm" 2>/dev/null) in
        pipewire | wireplumber | pw-record | pw-cat) kill -KILL "$pid" 2>/dev/null || true ;;
        esac
    done <"$TMP/pids"
}
cleanup_hooks+=(stop_leftovers)
timeout --kill-after=5 45 dbus-run-session -- bash "$TMP/session.sh" || {
    rc=$?
    echo "--- pipewire log"; tail -n 20 "$TMP/pipewire.log" 2>/dev/null
    echo "--- wireplumber log"; tail -n 20 "$TMP/wireplumber.log" 2>/dev/null
    fail "the PipeWire session failed ($rc)"
}
cat "$TMP/wpctl-status.txt"
if [[ -n ${QUORL_KEEP_DIR:-} ]]; then cp "$TMP"/*.wav "$TMP"/*.log "$QUORL_KEEP_DIR"/; fi
"$DESKTOP_AUDIO" compare "$TMP/in.wav" "$TMP/out.wav" --check corr=0.999
