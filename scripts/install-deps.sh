#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need,
# for the host and for the ARMv7 / AArch64 cross builds. Idempotent: checks
# each package with dpkg-query and only runs apt-get (one update, one
# install) when something is missing. Never prompts.
set -euo pipefail

# Native packages (host architecture or architecture-independent).
NATIVE_PACKAGES=(
    cmake g++ make pkg-config
    libgtest-dev googletest libbenchmark-dev
    g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user
    clang libclang-rt-14-dev
    libsndfile1-dev gnuplot-nox libbs2b-dev
)
# Instruction counts (scripts/icount.sh): callgrind for x86-64.
NATIVE_PACKAGES+=(valgrind)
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

missing=()
for p in "${NATIVE_PACKAGES[@]}"; do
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
echo "install-deps: done"
