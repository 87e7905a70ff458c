// SPDX-License-Identifier: MIT
// The check of what the token reader kept of a token.
#ifndef TESSIVAR_TESTS_TAIL_CHECK_H
#define TESSIVAR_TESTS_TAIL_CHECK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "input.h"
#include "record.h"

// The tail must be an end of the token that is long enough to decide its
// value, and so give the same record as the whole token.
inline void expect_tail_of(const token_tail &tail, const std::string &token) {
  ASSERT_GE(tail.length, 0);
  ASSERT_LE(tail.length, static_cast<int>(sizeof tail.bytes));
  const std::string kept(tail.bytes, static_cast<std::size_t>(tail.length));
  EXPECT_GE(kept.size(), std::min<std::size_t>(token.size(), BIG_INT_DIGITS));
  EXPECT_TRUE(token.ends_with(kept))
      << "kept \"" << kept.substr(0, 200) << "\"";
  EXPECT_EQ(digits_of(record_of(kept)), digits_of(record_of(token)));
}

#endif
