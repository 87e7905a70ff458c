# SPDX-License-Identifier: MIT
# Reproducible packages: every time stamp in them is the last commit's, or
# without git the release date in NEWS, unless the caller has chosen one
# (SOURCE_DATE_EPOCH). Included in script mode, with
#   tessivar_source      the source folder,
#   tessivar_date_epoch  the release date of NEWS, in seconds;
# sets tessivar_in_git, whether that folder is the top of a git work tree
# of its own (a tarball unpacked inside some other repository is not), and
# the environment's SOURCE_DATE_EPOCH.

execute_process(
  COMMAND git -C ${tessivar_source} rev-parse --show-toplevel
  OUTPUT_VARIABLE tessivar_git_top
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status
  ERROR_QUIET)
set(tessivar_in_git FALSE)
if(status EQUAL 0)
  get_filename_component(tessivar_git_top "${tessivar_git_top}" REALPATH)
  get_filename_component(tessivar_source_real "${tessivar_source}" REALPATH)
  if(tessivar_git_top STREQUAL tessivar_source_real)
    set(tessivar_in_git TRUE)
  endif()
endif()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch ${tessivar_date_epoch})
  if(tessivar_in_git)
    execute_process(
      COMMAND git -C ${tessivar_source} log -1 --format=%ct
      OUTPUT_VARIABLE commit_time
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status
      ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(epoch ${commit_time})
    endif()
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
