# AArch64 (Android arm64-v8a class), built with Debian's cross compiler and
# run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SUR_CROSS_TRIPLE aarch64-linux-gnu)
set(SUR_CROSS_QEMU qemu-aarch64)
set(CMAKE_C_COMPILER ${SUR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SUR_CROSS_TRIPLE}-g++)
include(${CMAKE_CURRENT_LIST_DIR}/cross-sysroot.cmake)
