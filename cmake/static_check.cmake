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
# The program fails where readelf's `text` does not match `pattern`, for
# the reason `failure`.
function(tessivar_require text pattern failure)
  if(NOT "${${text}}" MATCHES "${pattern}")
    message(FATAL_ERROR "${PROGRAM} ${failure}")
  endif()
endfunction()
if(headers MATCHES "INTERP")
  message(FATAL_ERROR "${PROGRAM} is not static")
endif()
tessivar_require(headers "Type: +DYN" "is no PIE")
tessivar_require(headers "GNU_RELRO" "has no RELRO")
tessivar_require(dynamic_section "FLAGS[^\n]*NOW" "is not bound now")
tessivar_require(symbols "__stack_chk_fail" "has no stack protector")
message(STATUS "${PROGRAM}: static, PIE, RELRO, bound now and stack-protected")
