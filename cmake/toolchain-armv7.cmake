# ARMv7-A with NEON, hard-float ABI (Android armeabi-v7a class), built with
# Debian's cross compiler and run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(SUR_CROSS_TRIPLE arm-linux-gnueabihf)
set(SUR_CROSS_QEMU qemu-arm)
set(CMAKE_C_COMPILER ${SUR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SUR_CROSS_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
# -Wno-psabi: GCC notes that passing std::pair changed in GCC 10; everything
# here is built by one compiler and the C ABI passes no such types.
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard -Wno-psabi")
include(${CMAKE_CURRENT_LIST_DIR}/cross-sysroot.cmake)
