// SPDX-License-Identifier: MIT
// The reader fuzzer's seed corpus, and every input it ever found to fail,
// read again in every run.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/reader_check.h"
#include "support/text.h"

namespace {

TEST(ReaderFuzzInputs, GiveTheValueAndLeaveWhatTheModelSays) {
  const auto inputs =
      files_in(TESSIVAR_FUZZ_INPUTS, {"reader_corpus", "reader_regressions"});
  for (const auto &[path, bytes] : inputs) {
    EXPECT_EQ(check_reader(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                           bytes.size()),
              "")
        << path;
  }
  // One input at least for each of the nine kinds.
  EXPECT_GE(inputs.size(), 9U);
}

} // namespace
