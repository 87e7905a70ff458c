// SPDX-License-Identifier: MIT
// The check shared by the tests that run the built program.
#ifndef TESSIVAR_TESTS_EXPECT_RUN_H
#define TESSIVAR_TESTS_EXPECT_RUN_H

#include <gtest/gtest.h>

#include <string>

#include "support/process/process.h"

// A complete run: exactly `expected` on standard output, nothing on standard
// error, status 0.
inline void expect_success(const run_result &r, const std::string &expected) {
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

#endif
