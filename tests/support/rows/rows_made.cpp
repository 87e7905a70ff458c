// SPDX-License-Identifier: MIT
#include "support/rows/rows_made.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Keeps one tally for the running test, which a GoogleTest listener clears at each test start.
// Rows add to it, end_of_rows reports it and skips a test that made none, and the listener names
// at test end those that still passed that way.
struct tally {
  std::size_t made = 0;
  std::string not_made; // their names, joined with "; "
};

tally running;

class rows_watch : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo & /*test*/) override {
    running = {};
  }
  void OnTestEnd(const testing::TestInfo &test) override {
    const testing::TestResult &result = *test.result();
    // A test that counted no rows at all has an empty not_made and is not named.
    if (running.made == 0 && !running.not_made.empty() && result.Passed() &&
        !result.Skipped()) {
      std::printf("passed with every row not made: %s.%s\n",
                  test.test_suite_name(), test.name());
    }
  }
};

} // namespace

void row_made() { ++running.made; }

void row_not_made(const std::string &name) {
  running.not_made.append(running.not_made.empty() ? "" : "; ").append(name);
}

void end_of_rows() {
  if (running.not_made.empty()) {
    return;
  }
  std::printf("cannot be made here: %s\n", running.not_made.c_str());
  if (running.made == 0) {
    GTEST_SKIP() << "none of the rows can be made here: " << running.not_made;
  }
}

void watch_for_tests_without_rows() {
  // The listener list takes ownership and deletes the watch.
  testing::UnitTest::GetInstance()->listeners().Append(new rows_watch);
}
