# SPDX-License-Identifier: MIT
# Read by cpack for every package it makes, at the time it makes it.

set(tessivar_source ${CPACK_TESSIVAR_SOURCE_DIR})
set(tessivar_date_epoch ${CPACK_TESSIVAR_DATE_EPOCH})
include(${CPACK_TESSIVAR_SOURCE_DIR}/cmake/source_date.cmake)

if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  # Exactly the tracked files: from git's index in a checkout, and from an
  # unpacked tarball everything but the build folder. The modes are git's
  # rather than the caller's umask. They go into the top-level folder here,
  # not by cpack, which would give that folder no entry of its own.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  file(REMOVE_RECURSE ${CPACK_TESSIVAR_SOURCE_TREE})
  set(tree ${CPACK_TESSIVAR_SOURCE_TREE}/${CPACK_SOURCE_PACKAGE_FILE_NAME})
  if(tessivar_in_git)
    # The tarball is named for the version in the work tree, so it must hold
    # that tree as committed.
    execute_process(
      COMMAND git -C ${CPACK_TESSIVAR_SOURCE_DIR} status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changed)
    if(changed)
      message(FATAL_ERROR "The work tree has uncommitted changes, which the tarball would "
                          "leave out or mix with the last commit; commit them first:\n${changed}"
                          "(cpack then says that it cannot initialize the generator TGZ: that is "
                          "this refusal, and no tarball is made.)")
    endif()
    execute_process(
      COMMAND git -C ${CPACK_TESSIVAR_SOURCE_DIR} ls-files --others --exclude-standard
      OUTPUT_VARIABLE untracked)
    if(untracked)
      message(STATUS "Left out of the tarball, since git does not track them:\n${untracked}")
    endif()
    execute_process(
      COMMAND git -C ${CPACK_TESSIVAR_SOURCE_DIR} checkout-index --all
              --prefix=${tree}/
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "git checkout-index failed")
    endif()
  else()
    file(GLOB entries LIST_DIRECTORIES TRUE RELATIVE ${CPACK_TESSIVAR_SOURCE_DIR}
         ${CPACK_TESSIVAR_SOURCE_DIR}/* ${CPACK_TESSIVAR_SOURCE_DIR}/.*)
    get_filename_component(binary_dir "${CPACK_TESSIVAR_BINARY_DIR}" REALPATH)
    foreach(entry IN LISTS entries)
      get_filename_component(path "${CPACK_TESSIVAR_SOURCE_DIR}/${entry}" REALPATH)
      string(FIND "${binary_dir}/" "${path}/" at)
      if(NOT entry STREQUAL "build" AND NOT at EQUAL 0)
        file(COPY ${CPACK_TESSIVAR_SOURCE_DIR}/${entry} DESTINATION ${tree})
      endif()
    endforeach()
  endif()
  execute_process(COMMAND chmod -R u+rwX,go=u-w ${CPACK_TESSIVAR_SOURCE_TREE})
endif()
