# Cross build for 32-bit big-endian PowerPC, the CPU of AmigaOS 4, with
# Debian's powerpc-linux-gnu cross compiler. Test binaries run under
# qemu-user, which finds the target's loader and libraries in the sysroot.
#   cmake -S . -B build-ppc -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(QX_PPC_TRIPLE powerpc-linux-gnu)
set(QX_PPC_SYSROOT /usr/${QX_PPC_TRIPLE})

set(CMAKE_C_COMPILER ${QX_PPC_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QX_PPC_TRIPLE}-g++)

# Generic 32-bit PowerPC code, the same file for every AmigaOS 4 machine.
# The compiler's default scheduling puts POWER's group-ending no-ops between
# a store and the load of the same bytes (every int/double conversion); the
# generic tuning leaves them out and changes no instruction set.
set(CMAKE_C_FLAGS_INIT "-mtune=powerpc")
set(CMAKE_CXX_FLAGS_INIT "-mtune=powerpc")

set(CMAKE_FIND_ROOT_PATH ${QX_PPC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run every target binary through this.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc;-L;${QX_PPC_SYSROOT})

# Only the decoder, the plug-in, the host loader and the tests have what they
# need on the target; the player front end and the benchmarks do not.
set(QX_BUILD_PLAYER OFF CACHE BOOL "" FORCE)
set(QX_BUILD_BENCH OFF CACHE BOOL "" FORCE)
