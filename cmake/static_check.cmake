# SPDX-License-Identifier: MIT
# Checks that the static program PROGRAM, as built, is hardened: static
# (no interpreter), a PIE, RELRO and bound now, with the stack protector.
# Run as a script (cmake -DPROGRAM=… -P), or included by
# cmake/static_archive.cmake. readelf reads the programs of every target.

foreach(part IN ITEMS headers dynamic symbols)
  set(option "-lhW")
  if(part STREQUAL "dynamic")
    set(option "-dW")
  elseif(part STREQUAL "symbols")
    set(option "-sW")
  endif()
  execute_process(COMMAND readelf ${option} ${PROGRAM} OUTPUT_VARIABLE ${part} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf could not read ${PROGRAM}")
  endif()
endforeach()
if(headers MATCHES "INTERP")
  message(FATAL_ERROR "${PROGRAM} is not static")
endif()
if(NOT headers MATCHES "Type: +DYN")
  message(FATAL_ERROR "${PROGRAM} is no PIE")
endif()
if(NOT headers MATCHES "GNU_RELRO")
  message(FATAL_ERROR "${PROGRAM} has no RELRO")
endif()
if(NOT dynamic MATCHES "FLAGS[^\n]*NOW")
  message(FATAL_ERROR "${PROGRAM} is not bound now")
endif()
if(NOT symbols MATCHES "__stack_chk_fail")
  message(FATAL_ERROR "${PROGRAM} has no stack protector")
endif()
message(STATUS "${PROGRAM}: static, PIE, RELRO, bound now and stack-protected")
