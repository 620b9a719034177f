# AArch64 (Android arm64-v8a class), built with Debian's clang against the
# cross sysroot and GCC installation of g++-aarch64-linux-gnu (headers,
# libstdc++, crt files, linker), and run under qemu-aarch64. Android builds
# with clang, so this is the compiler its builds of the library use.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SUR_CLANG_TARGET aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${SUR_CLANG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${SUR_CLANG_TARGET})
set(CMAKE_LIBRARY_ARCHITECTURE ${SUR_CLANG_TARGET})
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
# As in toolchain-aarch64.cmake: keep loader and libc from the same sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${SUR_CLANG_TARGET}
    -E LD_LIBRARY_PATH=/usr/${SUR_CLANG_TARGET}/lib)
