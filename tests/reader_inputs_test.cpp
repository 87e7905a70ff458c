// SPDX-License-Identifier: MIT
// The reader fuzzer's seed corpus, and every input it ever found to fail,
// read again in every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/reader_check.h"

namespace {

TEST(ReaderFuzzInputs, GiveTheValueAndLeaveWhatTheModelSays) {
  std::size_t read = 0;
  for (const char *folder : {"reader_corpus", "reader_regressions"}) {
    const std::filesystem::path path =
        std::filesystem::path(TESSIVAR_FUZZ_INPUTS) / folder;
    for (const auto &entry : std::filesystem::directory_iterator(path)) {
      if (entry.path().filename().string().starts_with(".")) {
        continue;
      }
      SCOPED_TRACE(entry.path().string());
      std::ifstream file(entry.path(), std::ios::binary);
      const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                    std::istreambuf_iterator<char>()};
      EXPECT_EQ(
          check_reader(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                       bytes.size()),
          "");
      ++read;
    }
  }
  // One input at least for each of the nine kinds.
  EXPECT_GE(read, 9U);
}

} // namespace
