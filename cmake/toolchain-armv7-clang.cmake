# ARMv7-A with NEON, hard-float ABI (Android armeabi-v7a class), built with
# Debian's clang against the cross sysroot and GCC installation of
# g++-arm-linux-gnueabihf (headers, libstdc++, crt files, linker), and run
# under qemu-arm. Android builds with clang, so this is the compiler its
# builds of the library use.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(SUR_CROSS_TRIPLE arm-linux-gnueabihf)
set(SUR_CROSS_QEMU qemu-arm)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
include(${CMAKE_CURRENT_LIST_DIR}/cross-clang.cmake)
