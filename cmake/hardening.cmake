# SPDX-License-Identifier: MIT
# Default compiler and linker flags for optimised builds, hardened as a Linux
# distribution builds its packages. They are only the initial values of
# CMAKE_<LANG>_FLAGS_RELEASE and friends, so anyone who sets those variables
# replaces them; debug and sanitizer builds keep their own.
#
# Included after project(... LANGUAGES NONE) and before enable_language(),
# which is the last moment an _INIT value counts.

set(tessivar_hardening
    # glibc takes level 3 where the compiler can size objects at run time,
    # and level 2 otherwise.
    "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3"
    -fstack-protector-strong
    -fstack-clash-protection
    # Position-independent executables, without the -fPIC that
    # POSITION_INDEPENDENT_CODE would give the static libraries.
    -fPIE)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  list(APPEND tessivar_hardening -fcf-protection)
endif()
list(JOIN tessivar_hardening " " tessivar_hardening)

# CMake appends its own optimisation flags for each configuration.
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELEASE_INIT "${tessivar_hardening}")
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO_INIT "${tessivar_hardening}")
endforeach()
foreach(config RELEASE RELWITHDEBINFO)
  set(CMAKE_EXE_LINKER_FLAGS_${config}_INIT "-pie -Wl,-z,relro,-z,now")
endforeach()
