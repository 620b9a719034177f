#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need,
# for the host and for the ARMv7 / AArch64 cross builds. Idempotent: checks
# each package with dpkg-query and only runs apt-get (one update, one
# install) when something is missing. Never prompts.
#
# Usage: scripts/install-deps.sh [GROUP]
#   build  the library alone: CMake, a C++ compiler, make
#   tool   build + what the quorl-surround tool links (libsndfile, FFTW3)
#   demo   tool + gnuplot: what scripts/demo.sh needs
#   test   everything scripts/test-all.sh builds and runs (cross compilers,
#          qemu, GoogleTest, Google Benchmark, clang with its sanitizer
#          and fuzzer run-time, the multiarch libraries)
#   all    the same as test (the default)
set -euo pipefail

GROUP=${1:-all}

# The small groups, each a subset of "test".
BUILD_PACKAGES=(cmake g++ make)
TOOL_PACKAGES=("${BUILD_PACKAGES[@]}" pkg-config libsndfile1-dev libfftw3-dev)
DEMO_PACKAGES=("${TOOL_PACKAGES[@]}" gnuplot-nox)

# Native packages of the test group (host architecture or
# architecture-independent). clang's sanitizer and fuzzer run-time is added
# below for whichever clang release the distribution ships.
NATIVE_PACKAGES=(
    cmake g++ make pkg-config
    libgtest-dev googletest libbenchmark-dev
    g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user
    clang
    libsndfile1-dev gnuplot-nox libbs2b-dev
)
# Instruction counts (scripts/icount.sh): callgrind for x86-64.
NATIVE_PACKAGES+=(valgrind)
# Desktop plugins and their hosts: LV2 and LADSPA headers, lv2_validate
# (sord_validate), lv2apply, applyplugin, a private PipeWire graph with
# wireplumber under dbus-run-session, and the Debian package build.
NATIVE_PACKAGES+=(
    lv2-dev sordi lilv-utils ladspa-sdk
    pipewire pipewire-bin wireplumber dbus
    dpkg-dev
)
# Foreign-architecture (multiarch) packages: prebuilt GoogleTest and Google
# Benchmark for the cross builds.
FOREIGN_ARCHES=(armhf arm64)
FOREIGN_PACKAGES=(
    libgtest-dev:armhf libgtest-dev:arm64
    libbenchmark-dev:armhf libbenchmark-dev:arm64
)
# Instruction counts (scripts/icount.sh): the crossfeed yardstick on each
# ARM target.
FOREIGN_PACKAGES+=(libbs2b-dev:armhf libbs2b-dev:arm64)

# The quorl-surround tool's own libraries (the FFT of its response
# measurement), part of the test group too.
CLI_PACKAGES=(libfftw3-dev)

case $GROUP in
build) NATIVE_PACKAGES=("${BUILD_PACKAGES[@]}"); FOREIGN_ARCHES=(); FOREIGN_PACKAGES=() ;;
tool) NATIVE_PACKAGES=("${TOOL_PACKAGES[@]}"); FOREIGN_ARCHES=(); FOREIGN_PACKAGES=() ;;
demo) NATIVE_PACKAGES=("${DEMO_PACKAGES[@]}"); FOREIGN_ARCHES=(); FOREIGN_PACKAGES=() ;;
test | all) NATIVE_PACKAGES+=("${DEMO_PACKAGES[@]}" "${CLI_PACKAGES[@]}") ;;
*)
    echo "install-deps: unknown group '$GROUP' (groups: build tool demo test all)" >&2
    exit 2
    ;;
esac

if [[ $(id -u) -eq 0 ]]; then
    SUDO=()
elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo -n)
else
    SUDO=()
fi

native_arch=$(dpkg --print-architecture)

# True when package $1 is installed for architecture $2 (or for "all").
installed() {
    local name=$1 arch=$2
    dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}\n' "$name" 2>/dev/null |
        awk -v a="$arch" '($1 == a || $1 == "all") && $2 == "ii" { found = 1 } END { exit !found }'
}

# The sanitizer and fuzzer run-time of the installed (or about to be
# installed) clang: libclang-rt-N-dev for clang's release N, read from the
# clang metapackage's dependency on clang-N, so that no release is named
# here. Older releases keep the run-time in libclang-common-N-dev, which
# clang-N already depends on; then there is nothing to add.
clang_runtime() {
    local major
    major=$( (dpkg-query -W -f='${Depends}\n' clang 2>/dev/null ||
              apt-cache show --no-all-versions clang 2>/dev/null | sed -n 's/^Depends: //p') |
             grep -o 'clang-[0-9][0-9]*' | head -n 1 | cut -d- -f2)
    [[ -n $major ]] || return 0
    if apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1 || installed "libclang-rt-$major-dev" "$native_arch"; then
        echo "libclang-rt-$major-dev"
    fi
}
wants_clang=0
for p in "${NATIVE_PACKAGES[@]}"; do [[ $p == clang ]] && wants_clang=1; done
if [[ $wants_clang == 1 ]]; then
    rt=$(clang_runtime)
    [[ -n $rt ]] && NATIVE_PACKAGES+=("$rt")
fi

missing=()
declare -A seen=()
for p in "${NATIVE_PACKAGES[@]}"; do
    [[ -n ${seen[$p]:-} ]] && continue
    seen[$p]=1
    installed "$p" "$native_arch" || missing+=("$p")
done
missing_arches=()
foreign=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
for a in "${FOREIGN_ARCHES[@]}"; do
    [[ $foreign == *" $a "* ]] || missing_arches+=("$a")
done
for p in "${FOREIGN_PACKAGES[@]}"; do
    installed "${p%%:*}" "${p##*:}" || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 && ${#missing_arches[@]} -eq 0 ]]; then
    echo "install-deps: all packages present"
    exit 0
fi

if [[ $(id -u) -ne 0 && ${#SUDO[@]} -eq 0 ]]; then
    echo "install-deps: missing ${missing[*]} ${missing_arches[*]}; run as root or install sudo" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
for a in "${missing_arches[@]}"; do
    echo "install-deps: adding architecture $a"
    "${SUDO[@]}" dpkg --add-architecture "$a"
done
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "install-deps: installing ${missing[*]}"
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
        "${missing[@]}" </dev/null
fi
# When clang itself was missing, its release was unknown before the
# installation: add its run-time now.
if [[ $wants_clang == 1 && -z ${rt:-} ]]; then
    rt=$(clang_runtime)
    if [[ -n $rt ]] && ! installed "$rt" "$native_arch"; then
        echo "install-deps: installing $rt"
        "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
            "$rt" </dev/null
    fi
fi
echo "install-deps: done"
