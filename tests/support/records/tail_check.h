// SPDX-License-Identifier: MIT
// The check of what the token reader kept of a token.
#ifndef TESSIVAR_TESTS_TAIL_CHECK_H
#define TESSIVAR_TESTS_TAIL_CHECK_H

#include <algorithm>
#include <string>

#include "input.h"
#include "support/records/record.h"

// The tail must be an end of the token that is long enough to decide its
// value, and so give the same record as the whole token. "" where it is;
// otherwise how it is not.
inline std::string tail_mismatch(const token_tail &tail,
                                 const std::string &token) {
  if (tail.length < 0 || tail.length > static_cast<int>(sizeof tail.bytes)) {
    return "tail of length " + std::to_string(tail.length);
  }
  const std::string kept(tail.bytes, static_cast<std::size_t>(tail.length));
  const std::string shown = "tail \"" + kept.substr(0, 100) + "\"";
  if (kept.size() < std::min<std::size_t>(token.size(), BIG_INT_DIGITS)) {
    return shown + " too short for a token of " + std::to_string(token.size()) +
           " bytes";
  }
  if (!token.ends_with(kept)) {
    return shown + " not the end of the token";
  }
  if (digits_of(record_of(kept)) != digits_of(record_of(token))) {
    return shown + " gives " + digits_of(record_of(kept)) + ", not " +
           digits_of(record_of(token));
  }
  return "";
}

#endif
