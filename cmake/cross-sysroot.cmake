# What every cross toolchain file here shares: find libraries and headers in
# the Debian cross sysroot of SUR_CROSS_TRIPLE, and run the target's programs
# under SUR_CROSS_QEMU with that sysroot's loader. Included by
# toolchain-*.cmake after they set both names.
set(CMAKE_LIBRARY_ARCHITECTURE ${SUR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${SUR_CROSS_TRIPLE} /usr/lib/${SUR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The cross sysroot's loader must load the cross sysroot's libc too: the
# multiarch libc of the same architecture (pulled in by multiarch packages)
# may be another version, and mixing the two breaks thread creation.
set(CMAKE_CROSSCOMPILING_EMULATOR ${SUR_CROSS_QEMU} -L /usr/${SUR_CROSS_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${SUR_CROSS_TRIPLE}/lib)
