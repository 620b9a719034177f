# Shared by the desktop host tests: a private temporary directory removed
# on exit, and a clean skip (CTest's skip code) when a tool cannot run.
set -euo pipefail
TMP=$(mktemp -d "${TMPDIR:-/tmp}/quorl-desktop.XXXXXX")
cleanup_hooks=()
on_exit() {
    local rc=$?
    for hook in "${cleanup_hooks[@]}"; do
        eval "$hook" || true
    done
    rm -rf "$TMP"
    exit $rc
}
trap on_exit EXIT
skip() {
    echo "SKIP: $*"
    exit 77
}
need() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
    done
}
fail() {
    echo "FAIL: $*"
    exit 1
}
# Compares $TMP/out.wav with the library's output on $TMP/in.wav for one case
# line "rate latency mode space bass definition enabled", by the check named
# (exact or step), and prints the line before the verdict.
compare_case() {
    local rate latency mode space bass definition enabled
    read -r rate latency mode space bass definition enabled <<<"$1"
    echo -n "$1: "
    "$DESKTOP_AUDIO" compare "$TMP/in.wav" "$TMP/out.wav" --mode "$mode" --space "$space" \
        --bass "$bass" --definition "$definition" --enabled "$enabled" \
        --latency "$latency" --check "$2"
}
