# Debian's clang for the target SUR_CROSS_TRIPLE, against the cross sysroot
# and GCC installation of g++-SUR_CROSS_TRIPLE (headers, libstdc++, crt
# files, linker). clang's driver finds the cross linker by the target name;
# the cross binutils serve the build's own checks (nm and friends).
# Included by toolchain-*-clang.cmake after they set SUR_CROSS_TRIPLE and
# SUR_CROSS_QEMU.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${SUR_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${SUR_CROSS_TRIPLE})
set(CMAKE_AR ${SUR_CROSS_TRIPLE}-ar)
set(CMAKE_RANLIB ${SUR_CROSS_TRIPLE}-ranlib)
set(CMAKE_NM ${SUR_CROSS_TRIPLE}-nm)
set(CMAKE_OBJDUMP ${SUR_CROSS_TRIPLE}-objdump)
set(CMAKE_STRIP ${SUR_CROSS_TRIPLE}-strip)
include(${CMAKE_CURRENT_LIST_DIR}/cross-sysroot.cmake)
