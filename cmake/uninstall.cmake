# SPDX-License-Identifier: MIT
# Removes what `cmake --install` wrote, as its manifest MANIFEST lists it,
# under $DESTDIR when that is set (the manifest leaves it out), then the
# folders made for this program alone (share/doc/tessivar) once they are
# empty. Nothing else is touched.
#
# Usage: cmake -DMANIFEST=<build>/install_manifest.txt -P uninstall.cmake

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing was installed from this build folder")
endif()
file(STRINGS "${MANIFEST}" tessivar_files)
set(tessivar_folders "")
foreach(file IN LISTS tessivar_files)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  if(name STREQUAL "tessivar")
    list(APPEND tessivar_folders "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES tessivar_folders)
foreach(folder IN LISTS tessivar_folders)
  file(GLOB left LIST_DIRECTORIES TRUE "${folder}/*" "${folder}/.*")
  if(left)
    message(STATUS "Keeping ${folder}: it holds files the install did not write")
  elseif(IS_DIRECTORY "${folder}")
    message(STATUS "Removing ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
