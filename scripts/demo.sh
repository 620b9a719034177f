#!/usr/bin/env bash
# Builds the library and the quorl-surround tool (release build in
# build/demo) and runs its demo: built-in stereo material through both
# engines, written with response plots into demo-out/ at the top of the
# repository, or into DIR when one is given (relative to the current
# directory). When a build tool, libsndfile, FFTW3 or gnuplot is missing, it
# installs the demo's packages alone first (scripts/install-deps.sh demo).
#
# Usage: scripts/demo.sh [DIR] [quorl-surround demo options...]
#   e.g. scripts/demo.sh /tmp/hp --rate 44100 --space 0.8
# Environment: JOBS (default: nproc).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/demo

if [[ $# -gt 0 && $1 != -* ]]; then
    OUT=$1
    shift
else
    OUT=$ROOT/demo-out
fi

missing=0
for tool in cmake c++ make pkg-config gnuplot; do
    command -v "$tool" >/dev/null 2>&1 || missing=1
done
if [[ $missing == 0 ]] && ! pkg-config --exists sndfile fftw3; then missing=1; fi
if [[ $missing == 1 ]]; then
    if command -v dpkg-query >/dev/null 2>&1; then
        echo "demo: installing the demo's missing packages (scripts/install-deps.sh demo)"
        bash "$ROOT/scripts/install-deps.sh" demo </dev/null
    else
        echo "demo: cmake, a C++ compiler, make, pkg-config, libsndfile, FFTW3 and gnuplot are needed" >&2
        exit 1
    fi
fi

echo "demo: building quorl-surround in build/demo"
mkdir -p "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSUR_BUILD_TOOLS=ON \
    -DSUR_BUILD_TESTS=OFF -DSUR_BUILD_BENCHMARKS=OFF >"$BUILD/demo-configure.log" 2>&1 ||
    { cat "$BUILD/demo-configure.log" >&2; exit 1; }
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target quorl-surround >"$BUILD/demo-build.log" 2>&1 ||
    { tail -n 40 "$BUILD/demo-build.log" >&2; exit 1; }

"$BUILD/cli/quorl-surround" demo "$OUT" "$@"
echo
echo "demo: the files are in $OUT"
echo "  listen to demo-headphone.wav on headphones and demo-speaker.wav on loudspeakers,"
echo "  against demo-input.wav; response-*.png show each engine's direct and cross paths."
echo "  The tool itself: $BUILD/cli/quorl-surround --help"
