// SPDX-License-Identifier: MIT
// The entry of every test suite.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/base/temporary.h"
#include "support/main/scan_loop.h"
#include "support/rows/rows_made.h"

int main(int argc, char **argv) {
  // GoogleTest's own temporary files (the captured output of death tests)
  // go where this project's go, under TMPDIR, unless TEST_TMPDIR says
  // otherwise.
  setenv("TEST_TMPDIR", temporary_directory().c_str(), 0);
  testing::InitGoogleTest(&argc, argv);
  watch_for_tests_without_rows();
  if (!take_scan_loop_argument(argc, argv)) {
    return 2;
  }
  return RUN_ALL_TESTS();
}
