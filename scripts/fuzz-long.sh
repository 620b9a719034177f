#!/usr/bin/env bash
# Long fuzzing run: builds the harnesses (fuzz/) and runs them all at once
# for the given time, each in libFuzzer's fork mode with several workers
# that keep going after a finding. Corpora grow in build/fuzz-long/<harness>/
# corpus (seeded from fuzz/corpus/<harness>/ and kept between runs: run it
# again to continue); findings land in build/fuzz-long/<harness>/findings/.
# At the end one line per harness gives executions, corpus size and
# findings. Exits non-zero when anything was found.
#
# Usage: scripts/fuzz-long.sh DURATION [WORKERS] [HARNESS...]
#   DURATION  per harness, in seconds or with a suffix: 90s, 30m, 2h
#   WORKERS   per harness (default: a quarter of the cores, at least 1)
#   HARNESS   fuzz_api fuzz_blocks fuzz_alloc fuzz_graph fuzz_stream (default: all five)
# Environment: SUR_ROOT / FUZZ_BUILD_DIR as for fuzz/build.sh; FUZZ_LONG_DIR
#   (default build/fuzz-long) for the corpora, findings and logs.
#
# To merge a grown corpus back into the committed seeds (keeping them small):
#   build/fuzz/fuzz_api -merge=1 fuzz/corpus/fuzz_api build/fuzz-long/fuzz_api/corpus
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
if [[ $# -lt 1 ]]; then
    sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
case $1 in
    *h) duration=$(( ${1%h} * 3600 )) ;;
    *m) duration=$(( ${1%m} * 60 )) ;;
    *s) duration=${1%s} ;;
    *) duration=$1 ;;
esac
shift
cores=$(nproc)
workers=${1:-$(( cores / 4 > 0 ? cores / 4 : 1 ))}
[[ $# -gt 0 ]] && shift
harnesses=("$@")
[[ ${#harnesses[@]} -eq 0 ]] && harnesses=(fuzz_api fuzz_blocks fuzz_alloc fuzz_graph fuzz_stream)

BUILD=${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
OUT=${FUZZ_LONG_DIR:-$ROOT/build/fuzz-long}
fuzz/build.sh "$BUILD" || { echo "fuzz-long: build FAILED"; exit 2; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:allocator_may_return_null=1:handle_abort=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

echo "fuzz-long: ${harnesses[*]} for $duration s each, $workers workers each ($(date -u +%FT%TZ))"
pids=()
for h in "${harnesses[@]}"; do
    d=$OUT/$h
    mkdir -p "$d/corpus" "$d/findings"
    cp -n "$ROOT/fuzz/corpus/$h/"* "$d/corpus/" 2>/dev/null
    # fork mode: the workers share one corpus, and -ignore_* keep the run
    # going after a finding so that a long run reports all it finds.
    (cd "$d" && "$BUILD/$h" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 \
        -ignore_ooms=1 -max_total_time="$duration" -timeout=60 -rss_limit_mb=2048 \
        -max_len=4096 -artifact_prefix="$d/findings/" corpus >"$d/log.txt" 2>&1) &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

found=0
for h in "${harnesses[@]}"; do
    d=$OUT/$h
    # Fork mode reports "#<execs>: cov: ... corp: <n> ... time: <s>s" lines.
    last=$(grep -E '^#[0-9]+: cov:' "$d/log.txt" | tail -n 1)
    execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
    corp=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$last")
    n=$(find "$d/findings" -type f | wc -l)
    [[ $n -gt 0 ]] && found=1
    echo "fuzz-long: $h: ${execs:-?} executions, corpus ${corp:-?} inputs, $n findings (log: $d/log.txt)"
    find "$d/findings" -type f | head -n 10 | sed 's/^/    /'
done
exit $found
