# SPDX-License-Identifier: MIT
# Fails, naming it, when the program the suites would start is not an
# executable file: the one TESSIVAR_PROGRAM names when it is set, else the
# one built here, BUILT.
#
# Usage: cmake -DBUILT=<path> -P program_check.cmake
if(DEFINED ENV{TESSIVAR_PROGRAM} AND NOT "$ENV{TESSIVAR_PROGRAM}" STREQUAL "")
  set(program "$ENV{TESSIVAR_PROGRAM}")
  set(named "named by TESSIVAR_PROGRAM")
else()
  set(program "${BUILT}")
  set(named "built here")
endif()
execute_process(COMMAND test -f "${program}" -a -x "${program}" RESULT_VARIABLE missing)
if(missing)
  message(FATAL_ERROR "The program under test, ${program} (${named}), is not an executable file: "
                      "the suites that start it are not run.")
endif()
message(STATUS "The program under test: ${program} (${named})")
