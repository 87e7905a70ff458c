# SPDX-License-Identifier: MIT
# Checks that the static program PROGRAM, as built, is hardened: static
# (no interpreter), a PIE, RELRO and bound now, with the stack protector.
# Run as a script (cmake -DPROGRAM=… -P), or included by
# cmake/static_archive.cmake. readelf reads the programs of every target.

# readelf's program headers, dynamic section and symbols.
function(tessivar_readelf option into)
  execute_process(COMMAND readelf ${option} ${PROGRAM} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf could not read ${PROGRAM}")
  endif()
  set(${into} "${text}" PARENT_SCOPE)
endfunction()
tessivar_readelf(-lhW headers)
tessivar_readelf(-dW dynamic_section)
tessivar_readelf(-sW symbols)
if(headers MATCHES "INTERP")
  message(FATAL_ERROR "${PROGRAM} is not static")
endif()
if(NOT headers MATCHES "Type: +DYN")
  message(FATAL_ERROR "${PROGRAM} is no PIE")
endif()
if(NOT headers MATCHES "GNU_RELRO")
  message(FATAL_ERROR "${PROGRAM} has no RELRO")
endif()
if(NOT dynamic_section MATCHES "FLAGS[^\n]*NOW")
  message(FATAL_ERROR "${PROGRAM} is not bound now")
endif()
if(NOT symbols MATCHES "__stack_chk_fail")
  message(FATAL_ERROR "${PROGRAM} has no stack protector")
endif()
message(STATUS "${PROGRAM}: static, PIE, RELRO, bound now and stack-protected")
