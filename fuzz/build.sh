#!/usr/bin/env bash
# Configures and builds the fuzz harnesses (fuzz/CMakeLists.txt) with clang.
#
# Usage: fuzz/build.sh [BUILD_DIR]        (default: build/fuzz)
# Environment: SUR_ROOT=tree  fuzz the sources of another library tree (a
#              scratch copy with a proposed patch, say); use a BUILD_DIR of
#              its own.  JOBS (default: nproc).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build/fuzz}
JOBS=${JOBS:-$(nproc)}

# clang, or else the newest versioned clang-N on PATH.
newest=$(compgen -c clang- | grep -E '^clang-[0-9]+$' | sort -t- -k2 -n | tail -n 1 || true)
CC_BIN=$(command -v clang || { [[ -n $newest ]] && command -v "$newest"; } || true)
CXX_BIN=$(command -v clang++ || { [[ -n $newest ]] && command -v "clang++-${newest#clang-}"; } || true)
if [[ -z $CC_BIN || -z $CXX_BIN ]]; then
    echo "fuzz/build.sh: clang not found (scripts/install-deps.sh installs clang and its run-time)" >&2
    exit 2
fi

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
# A build directory configured with another generator is reconfigured from scratch.
if [[ -f $BUILD/CMakeCache.txt ]] && ! grep -q "CMAKE_GENERATOR:INTERNAL=${generator[1]:-Unix Makefiles}" "$BUILD/CMakeCache.txt"; then
    rm -rf "$BUILD"
fi

mkdir -p "$(dirname "$BUILD")"
args=(-S "$ROOT/fuzz" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_C_COMPILER="$CC_BIN" -DCMAKE_CXX_COMPILER="$CXX_BIN")
[[ -n ${SUR_ROOT:-} ]] && args+=(-DSUR_ROOT="$SUR_ROOT")
cmake "${args[@]}" >"$BUILD.configure.log" 2>&1 || { cat "$BUILD.configure.log" >&2; exit 2; }
cmake --build "$BUILD" -j "$JOBS" >"$BUILD.build.log" 2>&1 || { tail -n 60 "$BUILD.build.log" >&2; exit 2; }
