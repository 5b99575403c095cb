# 64-bit ARM Linux, cross-compiled with clang for the aarch64-linux-gnu target against Debian's
# arm64 multiarch packages (libc, libstdc++, and the libraries the products link, installed
# beside the build machine's own under /usr/lib/aarch64-linux-gnu) and linked by the target's
# binutils. Debian's g++-aarch64-linux-gnu cannot be installed beside gcc-multilib, which the
# 32-bit fake sound card of the Windows tests needs; clang needs no multilib of its own.
# Programs of the target run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
# Floating-point expressions as written, one rounding per operation as on x86: clang would fuse
# multiplications and additions on aarch64, and coefficients would come out otherwise.
set(CMAKE_C_FLAGS_INIT -ffp-contract=off)
set(CMAKE_CXX_FLAGS_INIT -ffp-contract=off)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config)
set(CMAKE_OBJDUMP /usr/bin/aarch64-linux-gnu-objdump CACHE FILEPATH "the target's objdump")
# The target's libraries and headers only; the build machine's programs.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The multiarch loader and libraries lie where the target looks for them (/lib/ld-linux-aarch64.so.1,
# /usr/lib/aarch64-linux-gnu): the emulator's root is the build machine's.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
