#!/usr/bin/env bash
# Builds and tests every configuration of the library, installing whatever
# the machine lacks first:
#
#   host       x86-64, RelWithDebInfo, warnings as errors, with benchmarks
#   asan       x86-64, AddressSanitizer + UndefinedBehaviorSanitizer (-O1)
#   armv7      ARMv7-A NEON (hard float), tests under qemu-arm, with benchmarks
#   aarch64    AArch64 NEON, tests under qemu-aarch64, with benchmarks
#   armv7-portable
#              ARMv7 built with the portable two-lane code, which must give
#              the same golden digests as the NEON path
#   armv7-clang
#              ARMv7-A NEON built with clang (the compiler Android uses)
#   aarch64-clang
#              AArch64 NEON built with clang
#   armv7-portable-clang
#              ARMv7 portable lanes built with clang, whose four-lane form
#              differs from GCC's (base/v4.h): the same golden digests again
#
# then, when no configuration is named, a short fuzzing pass
# (scripts/fuzz-smoke.sh), the thread test under ThreadSanitizer
# (scripts/tsan-test.sh), README's first quick-start command in a fresh
# clone (scripts/quickstart.sh) and the Debian package built from the host
# build, installed, used and removed again (scripts/deb-test.sh).
#
# Each configuration lives in build/ci-NAME, its full log in
# build/ci-logs/NAME.log. All are configured and built concurrently (one make
# jobserver shares JOBS compilers among them), then tested one after another
# with JOBS tests at a time. One line is printed per configuration, and at the
# end one line "N passed, N failed" counting the CTest tests of all
# configurations (a configuration that fails to configure or build counts as
# one failure). Exits non-zero when anything failed.
#
# Usage: scripts/test-all.sh [NAME...]      (default: every configuration)
# Environment: JOBS (default: nproc), SKIP_DEPS=1 to skip the package check.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)

if [[ ${SKIP_DEPS:-0} != 1 ]]; then
    bash scripts/install-deps.sh </dev/null || { echo "install-deps failed"; echo "0 passed, 1 failed"; exit 1; }
fi

JOBS=${JOBS:-$(nproc)}
LOGDIR=$ROOT/build/ci-logs
mkdir -p "$LOGDIR"

ALL_CONFIGS=(host asan armv7 aarch64 armv7-portable armv7-clang aarch64-clang armv7-portable-clang)
if [[ $# -gt 0 ]]; then
    CONFIGS=("$@")
else
    CONFIGS=("${ALL_CONFIGS[@]}")
fi

# Sanitizer run-time behaviour: stop at the first error, report leaks, and
# let an impossible allocation return null as calloc does (the library must
# survive that) instead of aborting.
SAN_ENV=(
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:check_initialization_order=1:strict_init_order=1
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    LSAN_OPTIONS=report_objects=1
)

# Per configuration: extra environment, CMake arguments, CTest arguments.
config_args() {
    CFG_ENV=()
    CFG_CTEST=()
    CFG_OPT=-O2
    case $1 in
    host)
        CFG_CMAKE=(-DSUR_WERROR=ON -DSUR_BUILD_BENCHMARKS=ON -DSUR_REQUIRE_BENCHMARKS=ON
                   -DSUR_BUILD_TOOLS=ON)
        ;;
    asan)
        CFG_CMAKE=(-DSUR_SANITIZE=ON -DSUR_BUILD_BENCHMARKS=OFF)
        CFG_ENV=("${SAN_ENV[@]}")
        # The usual level for sanitizers; compiles the tests much faster.
        CFG_OPT=-O1
        ;;
    armv7)
        CFG_CMAKE=(-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/toolchain-armv7.cmake -DSUR_WERROR=ON
                   -DSUR_BUILD_BENCHMARKS=ON -DSUR_REQUIRE_BENCHMARKS=ON)
        ;;
    aarch64)
        CFG_CMAKE=(-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/toolchain-aarch64.cmake -DSUR_WERROR=ON
                   -DSUR_BUILD_BENCHMARKS=ON -DSUR_REQUIRE_BENCHMARKS=ON)
        ;;
    armv7-portable)
        CFG_CMAKE=(-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/toolchain-armv7.cmake -DSUR_WERROR=ON
                   -DSUR_PORTABLE_LANES=ON -DSUR_BUILD_BENCHMARKS=OFF)
        ;;
    armv7-clang)
        CFG_CMAKE=(-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/toolchain-armv7-clang.cmake -DSUR_WERROR=ON
                   -DSUR_BUILD_BENCHMARKS=OFF)
        ;;
    aarch64-clang)
        CFG_CMAKE=(-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/toolchain-aarch64-clang.cmake -DSUR_WERROR=ON
                   -DSUR_BUILD_BENCHMARKS=OFF)
        ;;
    armv7-portable-clang)
        CFG_CMAKE=(-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/toolchain-armv7-clang.cmake -DSUR_WERROR=ON
                   -DSUR_PORTABLE_LANES=ON -DSUR_BUILD_BENCHMARKS=OFF)
        ;;
    *)
        return 1
        ;;
    esac
}

# RelWithDebInfo, but with line tables only (-g1): enough for sanitizer and
# crash backtraces, and much cheaper to compile than full debug information.
gen_args() {
    # Every configuration runs tests: a missing GoogleTest is an error.
    GEN_ARGS=(-G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUR_BUILD_TESTS=ON
              "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$CFG_OPT -g1 -DNDEBUG"
              "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$CFG_OPT -g1 -DNDEBUG")
}

total_passed=0
total_failed=0
overall_start=$(date +%s)

# Validate the names first.
known=()
for name in "${CONFIGS[@]}"; do
    if config_args "$name"; then
        known+=("$name")
    else
        echo "[$name] unknown configuration (known: ${ALL_CONFIGS[*]})"
        total_failed=$((total_failed + 1))
    fi
done

# 1. Configure every configuration, concurrently.
for name in "${known[@]}"; do
    config_args "$name"
    gen_args
    : >"$LOGDIR/$name.log"
    rm -f "$LOGDIR/$name.configured" "$LOGDIR/$name.built"
    (
        env "${CFG_ENV[@]}" cmake -S "$ROOT" -B "$ROOT/build/ci-$name" "${GEN_ARGS[@]}" \
            "${CFG_CMAKE[@]}" >>"$LOGDIR/$name.log" 2>&1 && touch "$LOGDIR/$name.configured"
    ) &
done
wait
configure_end=$(date +%s)

# 2. Build them all at once through one make jobserver, so that JOBS
# compilers run at any moment whichever configuration they belong to. Each
# build records its exit status and duration.
mk=$LOGDIR/build.mk
{
    printf '.PHONY: all\nall:'
    for name in "${known[@]}"; do
        [[ -e $LOGDIR/$name.configured ]] && printf ' %s' "$name"
    done
    printf '\n'
    for name in "${known[@]}"; do
        [[ -e $LOGDIR/$name.configured ]] || continue
        config_args "$name"
        envs=""
        for e in "${CFG_ENV[@]}"; do envs+=" '$e'"; done
        printf '.PHONY: %s\n%s:\n' "$name" "$name"
        # The configuration's environment applies to the build too: test
        # discovery runs the test executable while building.
        printf "\t+@t0=\$\$(date +%%s); env%s \$(MAKE) --no-print-directory -C '%s' >>'%s' 2>&1; rc=\$\$?; echo \"\$\$rc \$\$((\$\$(date +%%s) - t0))\" >'%s'\n" \
            "$envs" "$ROOT/build/ci-$name" "$LOGDIR/$name.log" "$LOGDIR/$name.built"
    done
} >"$mk"
make --no-print-directory -j "$JOBS" -f "$mk" all
build_end=$(date +%s)
echo "configured in $((configure_end - overall_start)) s, built in $((build_end - configure_end)) s" \
     "(${#known[@]} configurations concurrently, $JOBS jobs)"

# 3. Test each configuration in turn.
for name in "${known[@]}"; do
    config_args "$name"
    dir=$ROOT/build/ci-$name
    log=$LOGDIR/$name.log
    if [[ ! -e $LOGDIR/$name.configured ]]; then
        echo "[$name] configure FAILED (full output: build/ci-logs/$name.log):"
        grep -E -A6 'Error' "$log" | head -n 40 | sed 's/^/    /'
        total_failed=$((total_failed + 1))
        continue
    fi
    read -r build_rc build_s <"$LOGDIR/$name.built" || { build_rc=1; build_s=0; }
    if [[ $build_rc != 0 ]]; then
        echo "[$name] build FAILED after $build_s s (full output: build/ci-logs/$name.log):"
        grep -E -A6 'error|Error' "$log" | head -n 60 | sed 's/^/    /'
        tail -n 15 "$log" | sed 's/^/    /'
        total_failed=$((total_failed + 1))
        continue
    fi
    t1=$(date +%s)
    ctest_out=$LOGDIR/$name.ctest.log
    env "${CFG_ENV[@]}" ctest --test-dir "$dir" -j "$JOBS" --output-on-failure \
        --no-tests=error --timeout 600 "${CFG_CTEST[@]}" >"$ctest_out" 2>&1
    ctest_rc=$?
    cat "$ctest_out" >>"$log"
    t2=$(date +%s)
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_out" | tail -n 1)
    if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
        failed=${BASH_REMATCH[1]}
        passed=$((BASH_REMATCH[2] - failed))
    else
        passed=0
        failed=1
    fi
    if [[ $ctest_rc != 0 && $failed == 0 ]]; then
        failed=1
    fi
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    echo "[$name] $passed tests passed, $failed failed (build $build_s s, tests $((t2 - t1)) s)"
    if [[ $failed != 0 ]]; then
        sed -n '/The following tests FAILED/,$p' "$ctest_out" | sed 's/^/    /'
        [[ $summary ]] || tail -n 30 "$ctest_out" | sed 's/^/    /'
        # The start of the output of the first few failing tests; the whole
        # of it is in the log.
        awk -v max_tests=5 -v max_lines=25 '
            /^ *[0-9]+\/[0-9]+ Test +#[0-9]+:/ {
                inside = ($0 ~ /\*\*\*|Subprocess|SEGFAULT|Not Run/) && shown < max_tests
                if (inside) { shown++; lines = 0; print "    --- " $0 }
                next
            }
            /^ *Start +[0-9]+:/ || /^[0-9]+% tests passed/ { inside = 0; next }
            inside && lines < max_lines { print "      " $0; lines++ }
        ' "$ctest_out"
        echo "    (full output: build/ci-logs/$name.log)"
    fi
done

# 4. The short fuzzing pass (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, from the committed seed corpora), the thread
# test under ThreadSanitizer and the quick start in a fresh clone. Each
# counts as one test. Skipped when only some
# configurations were named.
if [[ $# -eq 0 ]]; then
    for check in fuzz-smoke tsan-test quickstart deb-test; do
        t1=$(date +%s)
        if bash "$ROOT/scripts/$check.sh" >"$LOGDIR/$check.log" 2>&1 </dev/null; then
            total_passed=$((total_passed + 1))
            echo "[$check] passed ($(($(date +%s) - t1)) s)"
        else
            total_failed=$((total_failed + 1))
            echo "[$check] FAILED ($(($(date +%s) - t1)) s; full output: build/ci-logs/$check.log):"
            tail -n 30 "$LOGDIR/$check.log" | sed 's/^/    /'
        fi
    done
fi

# A program that writes its output through a temporary file and a rename
# can replace /dev/null with a regular file when run as root; that breaks
# every later command on the machine, so it counts as a failure here.
if [[ ! -c /dev/null ]]; then
    echo "[sanity] /dev/null is no longer a character device: something in this run replaced it"
    total_failed=$((total_failed + 1))
    if [[ $(id -u) -eq 0 ]]; then
        rm -f /dev/null && mknod -m 666 /dev/null c 1 3 && echo "[sanity] /dev/null restored"
    fi
fi

echo "all configurations: $(($(date +%s) - overall_start)) s with $JOBS jobs; logs in build/ci-logs/"
echo "$total_passed passed, $total_failed failed"
[[ $total_failed == 0 ]]
