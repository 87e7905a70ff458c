# SPDX-License-Identifier: MIT
# The hardening a Linux distribution gives its packages, for the targets that
# link tessivar_hardening when TESSIVAR_HARDENING is on (the release preset
# turns it on). A plain configure adds none of these, so that a
# distribution's own flags (dpkg-buildflags, say) are the only ones.

add_library(tessivar_hardening INTERFACE)
if(TESSIVAR_HARDENING)
  # The highest level of fortification that the compiler and the C library
  # take without a warning: 3 where the compiler can size objects at run
  # time, or where the C library quietly takes it as 2 (before glibc 2.34);
  # 2 where the C library warns that it would (glibc 2.34 and later with
  # GCC before 12). Fortification needs optimisation.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -Werror")
  check_cxx_source_compiles("#include <cstring>\nint main() { return 0; }" TESSIVAR_FORTIFY_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(TESSIVAR_FORTIFY_3)
    set(tessivar_fortify 3)
  else()
    set(tessivar_fortify 2)
  endif()
  target_compile_options(
    tessivar_hardening
    INTERFACE -U_FORTIFY_SOURCE
              -D_FORTIFY_SOURCE=${tessivar_fortify}
              -fstack-protector-strong
              # Position-independent executables, without the -fPIC that
              # POSITION_INDEPENDENT_CODE would give the static libraries.
              -fPIE)
  # Where the compiler has stack clash protection for the target: clang 16
  # has none for Arm, RISC-V or POWER, and says the flag goes unused.
  include(CheckCXXCompilerFlag)
  set(CMAKE_REQUIRED_FLAGS -Werror)
  check_cxx_compiler_flag(-fstack-clash-protection TESSIVAR_STACK_CLASH)
  unset(CMAKE_REQUIRED_FLAGS)
  if(TESSIVAR_STACK_CLASH)
    target_compile_options(tessivar_hardening INTERFACE -fstack-clash-protection)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    target_compile_options(tessivar_hardening INTERFACE -fcf-protection)
  endif()
  target_link_options(tessivar_hardening INTERFACE -pie LINKER:-z,relro,-z,now)
endif()
