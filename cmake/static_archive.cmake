# SPDX-License-Identifier: MIT
# Makes the archive of a static program, run by the static-archive target
# as a script with
#   PROGRAM     the program as built,
#   STRIP       a strip that knows the target's instructions,
#   PAGE        the gzipped manual page,
#   SOURCE_DIR  the source folder, for README.md, NEWS and LICENSE,
#   DATE_EPOCH  the release date of NEWS, in seconds,
#   NAME        the archive's name and its folder's, tessivar-X.Y.Z-ARCH-linux,
#   OUTPUT      the folder the archive goes to,
#   EMULATOR    the command the target's programs run under, if any.
# It first checks the program (cmake/static_check.cmake); then, stripped,
# that it prints the sample run of the README (tests/data) under its
# emulator.
# The program goes in stripped: its debugging information names the folder
# it was built in. The bytes depend on the files alone: the modes are fixed,
# every member has the time of SOURCE_DATE_EPOCH and owner 0, the members
# are sorted by name, and gzip writes no name or time.

include(${SOURCE_DIR}/cmake/static_check.cmake)

set(stage ${OUTPUT}/static-archive)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${NAME})
execute_process(COMMAND ${STRIP} --strip-all -o ${stage}/${NAME}/tessivar ${PROGRAM} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${STRIP} could not strip ${PROGRAM}")
endif()
file(COPY ${PAGE} ${SOURCE_DIR}/README.md ${SOURCE_DIR}/NEWS ${SOURCE_DIR}/LICENSE DESTINATION ${stage}/${NAME})
execute_process(COMMAND chmod -R u=rwX,go=rX ${stage})
execute_process(COMMAND chmod 0755 ${stage}/${NAME}/tessivar)
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(
  COMMAND ${emulator} ${stage}/${NAME}/tessivar
  INPUT_FILE ${SOURCE_DIR}/tests/data/123.in
  OUTPUT_VARIABLE sample
  RESULT_VARIABLE status)
file(READ ${SOURCE_DIR}/tests/data/123.out expected)
if(NOT status EQUAL 0 OR NOT sample STREQUAL expected)
  message(FATAL_ERROR "${NAME}/tessivar does not print the sample run:\n${sample}")
endif()

set(tessivar_source ${SOURCE_DIR})
set(tessivar_date_epoch ${DATE_EPOCH})
include(${SOURCE_DIR}/cmake/source_date.cmake)
execute_process(
  COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@$ENV{SOURCE_DATE_EPOCH} -cf - ${NAME}
  COMMAND gzip -9n
  WORKING_DIRECTORY ${stage}
  OUTPUT_FILE ${OUTPUT}/${NAME}.tar.gz
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the archive ${NAME}.tar.gz could not be made")
endif()
message(STATUS "Made ${OUTPUT}/${NAME}.tar.gz: static, PIE, RELRO, bound now and stack-protected, "
               "and printing the sample run")
