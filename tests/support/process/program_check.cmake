# SPDX-License-Identifier: MIT
# Fails, naming it, when the program the suites would start is not an
# executable file, or is named by a relative path: the one TESSIVAR_PROGRAM
# names when it is set, else the one built here, BUILT.
#
# Usage: cmake -DBUILT=<path> -P program_check.cmake
if(DEFINED ENV{TESSIVAR_PROGRAM} AND NOT "$ENV{TESSIVAR_PROGRAM}" STREQUAL "")
  set(program "$ENV{TESSIVAR_PROGRAM}")
  set(named "named by TESSIVAR_PROGRAM")
else()
  set(program "${BUILT}")
  set(named "built here")
endif()
# The tests run in folders of their own, so a relative path would name
# another file there.
if(NOT IS_ABSOLUTE "${program}")
  message(FATAL_ERROR "The program under test, ${program} (${named}), is a relative path: "
                      "TESSIVAR_PROGRAM must name the program by its absolute path, such as $PWD/${program}.")
endif()
execute_process(COMMAND test -f "${program}" -a -x "${program}" RESULT_VARIABLE missing)
if(missing)
  message(FATAL_ERROR "The program under test, ${program} (${named}), is not an executable file: "
                      "the suites that start it are not run.")
endif()
message(STATUS "The program under test: ${program} (${named})")
