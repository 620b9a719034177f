# AArch64 (Android arm64-v8a class), built with Debian's clang against the
# cross sysroot and GCC installation of g++-aarch64-linux-gnu (headers,
# libstdc++, crt files, linker), and run under qemu-aarch64. Android builds
# with clang, so this is the compiler its builds of the library use.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SUR_CROSS_TRIPLE aarch64-linux-gnu)
set(SUR_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-clang.cmake)
