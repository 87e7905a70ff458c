# SPDX-License-Identifier: MIT
# Reads the entry of the project's version from NEWS. "## <version>
# (<date>)" is a release: TESSIVAR_VERSION is the version itself and
# TESSIVAR_DATE its date. "## <version> (unreleased)" is a build between
# releases: TESSIVAR_VERSION is "<version>~dev", which Debian orders before
# the release, and TESSIVAR_DATE the date of the newest release below it.
# That date, rather than the day of the build, keeps the manual page and
# the packages the same from build to build, as reproducible builds need;
# the "~dev" in the version the page shows says it is not that release.
# TESSIVAR_DATE_EPOCH is TESSIVAR_DATE at midnight UTC in seconds, and
# TESSIVAR_DEBIAN_CHANGELOG the entry in the form of a Debian changelog.

file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS tessivar_news)
set(tessivar_in_entry FALSE)
set(tessivar_entry "")
unset(TESSIVAR_VERSION)
unset(TESSIVAR_DATE)
foreach(line IN LISTS tessivar_news)
  if(line MATCHES "^## ")
    set(tessivar_in_entry FALSE)
    if(line MATCHES "^## ${PROJECT_VERSION} \\(unreleased\\)$")
      set(tessivar_in_entry TRUE)
      set(TESSIVAR_VERSION "${PROJECT_VERSION}~dev")
    elseif(line MATCHES "^## ([0-9.]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$" AND NOT DEFINED TESSIVAR_DATE)
      if(CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
        set(tessivar_in_entry TRUE)
        set(TESSIVAR_VERSION "${PROJECT_VERSION}")
      endif()
      if(DEFINED TESSIVAR_VERSION)
        set(TESSIVAR_DATE "${CMAKE_MATCH_2}")
      endif()
    endif()
  elseif(tessivar_in_entry AND NOT line STREQUAL "")
    # "- item" becomes "  * item", and its continuation lines follow it.
    string(REGEX REPLACE "^- " "* " line "${line}")
    string(APPEND tessivar_entry "  ${line}\n")
  endif()
endforeach()
if(NOT DEFINED TESSIVAR_VERSION OR NOT DEFINED TESSIVAR_DATE)
  message(FATAL_ERROR "NEWS has no entry \"## ${PROJECT_VERSION} (YYYY-MM-DD)\" or "
                      "\"## ${PROJECT_VERSION} (unreleased)\" above a dated one")
endif()

string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" tessivar_date_parts "${TESSIVAR_DATE}")
set(tessivar_year ${CMAKE_MATCH_1})
math(EXPR tessivar_month "${CMAKE_MATCH_2} + 0")
math(EXPR tessivar_day "${CMAKE_MATCH_3} + 0")

# Days since 1970-01-01 of a date in the proleptic Gregorian calendar, by
# counting years from March (Howard Hinnant's days_from_civil).
set(y ${tessivar_year})
if(tessivar_month LESS_EQUAL 2)
  math(EXPR y "${y} - 1")
endif()
math(EXPR era "${y} / 400")
math(EXPR year_of_era "${y} - ${era} * 400")
if(tessivar_month GREATER 2)
  math(EXPR shifted_month "${tessivar_month} - 3")
else()
  math(EXPR shifted_month "${tessivar_month} + 9")
endif()
math(EXPR day_of_year "(153 * ${shifted_month} + 2) / 5 + ${tessivar_day} - 1")
math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR tessivar_days "${era} * 146097 + ${day_of_era} - 719468")
math(EXPR TESSIVAR_DATE_EPOCH "${tessivar_days} * 86400")

# 1970-01-01 was a Thursday. The RFC 5322 date is what a Debian changelog
# wants.
math(EXPR weekday "(${tessivar_days} + 4) % 7")
set(tessivar_weekdays Sun Mon Tue Wed Thu Fri Sat)
set(tessivar_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET tessivar_weekdays ${weekday} weekday)
math(EXPR m "${tessivar_month} - 1")
list(GET tessivar_months ${m} month_name)
set(tessivar_rfc_date "${weekday}, ${tessivar_day} ${month_name} ${tessivar_year} 00:00:00 +0000")

set(TESSIVAR_DEBIAN_CHANGELOG
    "tessivar (${TESSIVAR_VERSION}) unstable; urgency=medium\n\n${tessivar_entry}\n -- ${TESSIVAR_MAINTAINER}  ${tessivar_rfc_date}\n")
