# SPDX-License-Identifier: MIT
# Read by cpack for every package it makes, at the time it makes it.

# Reproducible packages: every time stamp in them is the last commit's, unless
# the caller has chosen one.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C ${CPACK_TESSIVAR_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status
    ERROR_QUIET)
  if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  # Exactly the tracked files, as they are in the index, with the modes git
  # gives them rather than the caller's umask.
  file(REMOVE_RECURSE ${CPACK_TESSIVAR_SOURCE_TREE})
  execute_process(
    COMMAND git -C ${CPACK_TESSIVAR_SOURCE_DIR} checkout-index --all
            --prefix=${CPACK_TESSIVAR_SOURCE_TREE}/
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "A source tarball is made from a git checkout")
  endif()
  execute_process(COMMAND chmod -R u+rwX,go=u-w ${CPACK_TESSIVAR_SOURCE_TREE})
endif()
