# SPDX-License-Identifier: MIT
# The part that every toolchain file for a static program with musl
# shares. A toolchain file sets
#   CMAKE_SYSTEM_PROCESSOR  the target's processor,
#   tessivar_zig_target     Zig's name of the target,
#   tessivar_qemu           the qemu user emulator, or "" to run natively,
# and then includes this file.
#
# The compilers, GoogleTest and GMP are those .ci/musl-toolchain makes, in
# the folder that the environment's TESSIVAR_MUSL names: it prints that
# folder.

set(CMAKE_SYSTEM_NAME Linux)
if(NOT DEFINED ENV{TESSIVAR_MUSL})
  message(FATAL_ERROR "TESSIVAR_MUSL names no folder: set it to what .ci/musl-toolchain prints")
endif()
set(tessivar_musl $ENV{TESSIVAR_MUSL})
set(CMAKE_C_COMPILER ${tessivar_musl}/bin/${tessivar_zig_target}-cc)
set(CMAKE_CXX_COMPILER ${tessivar_musl}/bin/${tessivar_zig_target}-c++)
set(CMAKE_AR ${tessivar_musl}/bin/ar)
set(CMAKE_RANLIB ${tessivar_musl}/bin/ranlib)
# Zig's own objcopy spoils a program it strips; LLVM's knows every target.
find_program(CMAKE_STRIP NAMES llvm-strip llvm-strip-16 llvm-strip-15 llvm-strip-14 REQUIRED)
# The project makes the program's archive (the static-archive target).
set(tessivar_static TRUE)

# GoogleTest and GMP built for the target, where they were, and nothing of
# the build machine's.
set(CMAKE_FIND_ROOT_PATH ${tessivar_musl}/prefix-${tessivar_zig_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${tessivar_musl}/prefix-${tessivar_zig_target}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

if(tessivar_qemu)
  # By full path, since the tests exec it themselves. The program is
  # static: qemu needs no root of the target's.
  find_program(tessivar_emulator ${tessivar_qemu} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${tessivar_emulator})
endif()
