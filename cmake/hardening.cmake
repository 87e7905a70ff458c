# SPDX-License-Identifier: MIT
# The hardening a Linux distribution gives its packages, for the targets that
# link tessivar_hardening when TESSIVAR_HARDENING is on (the release preset
# turns it on). A plain configure adds none of these, so that a
# distribution's own flags (dpkg-buildflags, say) are the only ones.

add_library(tessivar_hardening INTERFACE)
if(TESSIVAR_HARDENING)
  target_compile_options(
    tessivar_hardening
    INTERFACE # glibc takes level 3 where the compiler can size objects at
              # run time, and level 2 otherwise; it needs optimisation.
              -U_FORTIFY_SOURCE
              -D_FORTIFY_SOURCE=3
              -fstack-protector-strong
              -fstack-clash-protection
              # Position-independent executables, without the -fPIC that
              # POSITION_INDEPENDENT_CODE would give the static libraries.
              -fPIE)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    target_compile_options(tessivar_hardening INTERFACE -fcf-protection)
  endif()
  target_link_options(tessivar_hardening INTERFACE -pie LINKER:-z,relro,-z,now)
endif()
