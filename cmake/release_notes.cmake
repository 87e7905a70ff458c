# SPDX-License-Identifier: MIT
# Reads the entry of the current version from NEWS: its release date, and its
# items in the form of a Debian changelog. The version itself is the one in
# project(), so NEWS must have an entry headed "## <version> (<date>)".

file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS tessivar_news)
set(tessivar_in_entry FALSE)
set(tessivar_entry "")
foreach(line IN LISTS tessivar_news)
  if(line MATCHES "^## ")
    set(tessivar_in_entry FALSE)
    if(line MATCHES "^## ${PROJECT_VERSION} \\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
      set(tessivar_in_entry TRUE)
      set(TESSIVAR_DATE "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3}")
      set(tessivar_year ${CMAKE_MATCH_1})
      math(EXPR tessivar_month "${CMAKE_MATCH_2} + 0")
      math(EXPR tessivar_day "${CMAKE_MATCH_3} + 0")
    endif()
  elseif(tessivar_in_entry AND NOT line STREQUAL "")
    # "- item" becomes "  * item", and its continuation lines follow it.
    string(REGEX REPLACE "^- " "* " line "${line}")
    string(APPEND tessivar_entry "  ${line}\n")
  endif()
endforeach()
if(NOT DEFINED TESSIVAR_DATE)
  message(FATAL_ERROR "NEWS has no entry \"## ${PROJECT_VERSION} (YYYY-MM-DD)\"")
endif()

# The weekday of the release date (Sakamoto's method), for the RFC 5322 date
# that a Debian changelog wants.
set(tessivar_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
set(y ${tessivar_year})
if(tessivar_month LESS 3)
  math(EXPR y "${y} - 1")
endif()
math(EXPR m "${tessivar_month} - 1")
list(GET tessivar_offsets ${m} offset)
math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${tessivar_day}) % 7")
set(tessivar_weekdays Sun Mon Tue Wed Thu Fri Sat)
set(tessivar_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET tessivar_weekdays ${weekday} weekday)
list(GET tessivar_months ${m} month_name)
set(tessivar_rfc_date "${weekday}, ${tessivar_day} ${month_name} ${tessivar_year} 00:00:00 +0000")

set(TESSIVAR_DEBIAN_CHANGELOG
    "tessivar (${PROJECT_VERSION}) unstable; urgency=medium\n\n${tessivar_entry}\n -- ${TESSIVAR_MAINTAINER}  ${tessivar_rfc_date}\n")
