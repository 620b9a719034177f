# ARMv7-A with NEON, hard-float ABI (Android armeabi-v7a class), built with
# Debian's clang against the cross sysroot and GCC installation of
# g++-arm-linux-gnueabihf (headers, libstdc++, crt files, linker), and run
# under qemu-arm. Android builds with clang, so this is the compiler its
# builds of the library use.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(SUR_CLANG_TARGET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${SUR_CLANG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${SUR_CLANG_TARGET})
set(CMAKE_LIBRARY_ARCHITECTURE ${SUR_CLANG_TARGET})
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
# The cross binutils: clang's driver finds the cross linker by the target
# name; nm and friends for the build's own checks.
set(CMAKE_AR ${SUR_CLANG_TARGET}-ar)
set(CMAKE_RANLIB ${SUR_CLANG_TARGET}-ranlib)
set(CMAKE_NM ${SUR_CLANG_TARGET}-nm)
set(CMAKE_OBJDUMP ${SUR_CLANG_TARGET}-objdump)
set(CMAKE_STRIP ${SUR_CLANG_TARGET}-strip)
set(CMAKE_FIND_ROOT_PATH /usr/${SUR_CLANG_TARGET} /usr/lib/${SUR_CLANG_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# As in toolchain-armv7.cmake: keep loader and libc from the same sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${SUR_CLANG_TARGET}
    -E LD_LIBRARY_PATH=/usr/${SUR_CLANG_TARGET}/lib)
