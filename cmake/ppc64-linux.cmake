# SPDX-License-Identifier: MIT
# Cross build for big-endian 64-bit PowerPC with Debian's cross compiler
# (g++-powerpc64-linux-gnu); the test binaries run under qemu-user, pointed
# at the cross C library's sysroot. Only the SDL-free library and its tests
# build this way: configure with -DDEMO_WITH_SDL=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64)

set(CMAKE_C_COMPILER powerpc64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc64-linux-gnu-g++)

set(PPC64_SYSROOT /usr/powerpc64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${PPC64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64 -L ${PPC64_SYSROOT})
