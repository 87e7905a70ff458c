// SPDX-License-Identifier: MIT
// The reader fuzzer's seed corpus, and every input it ever found to fail,
// read again in every run.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "support/base/text.h"
#include "support/reader_check/reader_check.h"
#include "support/reader_model/reader_plan.h"
#include "support/rows/rows_made.h"

namespace {

TEST(ReaderFuzzInputs, GiveTheValueAndLeaveWhatTheModelSays) {
  const auto inputs =
      files_in(TESSIVAR_FUZZ_INPUTS, {"reader_corpus", "reader_regressions"});
  std::set<std::string> kinds;
  for (const auto &[path, bytes] : inputs) {
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const reader_verdict verdict = check_reader(data, bytes.size());
    EXPECT_EQ(verdict.mismatch, "") << path;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (verdict.not_made.empty()) {
      row_made();
    } else {
      row_not_made(name + " (" + verdict.not_made + ")");
    }
    const plan p = decode(data, bytes.size());
    if (p.kind != nullptr) {
      kinds.insert(p.kind->name);
    }
  }
  // A seed at least for every kind.
  for (const kind_traits &k : every_kind()) {
    EXPECT_EQ(kinds.count(k.name), 1U) << "no input of kind " << k.name;
  }
  end_of_rows();
}

// The table of codes in the fuzzer's file is the one the decoding uses.
TEST(ReaderFuzzInputs, TheFuzzersTableOfKindsIsTheDecodingsOwn) {
  const std::string source =
      file_text(std::string(TESSIVAR_FUZZ_INPUTS) + "/reader_fuzzer.cpp");
  // From its heading to the first comment line left blank.
  const std::size_t heading = source.find("//   code  kind\n");
  ASSERT_NE(heading, std::string::npos);
  const std::string table =
      source.substr(heading, source.find("\n//\n", heading) - heading);
  // Each row: "//", the code, then the name.
  std::istringstream lines(table);
  std::size_t rows = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream row(line);
    std::string slashes;
    int code = -1;
    if (!(row >> slashes >> code)) {
      continue;
    }
    std::string name;
    std::getline(row >> std::ws, name);
    const kind_traits *k = kind_of_code(static_cast<std::uint8_t>(code));
    ASSERT_NE(k, nullptr) << line;
    EXPECT_EQ(name, k->name);
    ++rows;
  }
  EXPECT_EQ(rows, every_kind().size());
  EXPECT_EQ(kind_of_code(static_cast<std::uint8_t>(every_kind().size())),
            nullptr);
}

} // namespace
