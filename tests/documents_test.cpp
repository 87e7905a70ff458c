// SPDX-License-Identifier: MIT
// The sample runs that the documents show, held against the program's
// output for the same input, which the driver tests check byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "support/text.h"

namespace {

std::string read_source_file(const std::string &name) {
  return file_text(std::string(TESSIVAR_SOURCE_DIR) + "/" + name);
}

// The lines after the line `command` up to the line `end`, each with its
// line feed; "" if `command` is not there.
std::string shown_after(const std::string &text, const std::string &command,
                        const std::string &end) {
  const std::size_t at = text.find("\n" + command + "\n");
  if (at == std::string::npos) {
    return "";
  }
  const std::size_t start = at + command.size() + 2;
  const std::size_t stop = text.find("\n" + end + "\n", start - 1);
  return stop == std::string::npos ? "" : text.substr(start, stop + 1 - start);
}

TEST(Documents, SampleRunsShowWhatTheProgramWrites) {
  const std::string output = read_source_file("tests/data/123.out");
  ASSERT_FALSE(output.empty());
  struct row {
    std::string document;
    std::string command; // the line that starts the sample
    std::string end;     // the line after it
  };
  const row rows[] = {
      {"README.md", "$ echo 123 | build/release/app/tessivar", "```"},
      {"doc/tessivar.1.in", "$ echo 123 | tessivar", ".EE"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.document);
    EXPECT_EQ(shown_after(read_source_file(r.document), r.command, r.end),
              output);
  }
}

} // namespace
