# SPDX-License-Identifier: MIT
# The part that every cross toolchain file shares. A toolchain file sets
#   CMAKE_SYSTEM_PROCESSOR     the target's processor,
#   tessivar_compiler_prefix   the prefix of Debian's cross compilers,
#   tessivar_multiarch         Debian's multiarch name of the target,
#   tessivar_qemu              the qemu user emulator, or "" to run natively,
# and then includes this file.
#
# GoogleTest and GMP come from Debian's multiarch packages of the target
# (libgtest-dev:<arch>, libgmp-dev:<arch>), next to the build machine's own.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${tessivar_compiler_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${tessivar_compiler_prefix}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${tessivar_multiarch})

# pkg-config must read the target's .pc files, or the build machine's GMP is
# linked.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${tessivar_multiarch}/pkgconfig:/usr/share/pkgconfig)

if(tessivar_qemu)
  # By full path, since the tests exec it themselves. -L / makes it use the
  # target's multiarch loader and libraries, those the tests were linked
  # against; the cross compiler's own copies would bring a second C++ runtime.
  find_program(tessivar_emulator ${tessivar_qemu} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${tessivar_emulator} -L /)
endif()
