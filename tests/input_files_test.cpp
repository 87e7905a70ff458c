// SPDX-License-Identifier: MIT
// The token reader on files, plain and O_DIRECT: each failure and fallback,
// with its reason and what is left.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/base/text.h"
#include "support/reader_rows/reader_rows.h"

TEST(ReadFile, EveryFailureAndFallbackGivesItsReasonAndLeavesTheRest) {
  const auto file = [](const std::string &text) { return file_maker(text); };
  const auto direct = [](const std::string &text) {
    return direct_file_maker(text);
  };
  const auto direct_from_start = [](const std::string &text) {
    return direct_file_maker(text, 0);
  };
  expect_rows({
      {.name = "O_DIRECT from offset 0",
       .open = direct_from_start("12 rest"),
       .value = "12",
       .left = "rest",
       .may_be_missing = true},
      // As after a prompt whose write met EAGAIN first: every call that
      // succeeds is a success, whatever errno held before it.
      {.name = "O_DIRECT: an empty file at offset 0, errno already set",
       .open = direct_from_start(""),
       .left = "",
       .may_be_missing = true,
       .errno_before = EAGAIN},
      // The last read of a file may bring a single byte.
      {.name = "a file of one byte",
       .open = file("7"),
       .value = "7",
       .left = "",
       .errno_before = EAGAIN},
      {.name = "a file whose last read brings one byte",
       .open = file_maker("12 34", 4),
       .value = "4",
       .left = ""},
      {.name = "a file that cannot seek is read a byte at a time",
       .open = file("12 rest"),
       .failing = {.name = "lseek", .error = ESPIPE},
       .value = "12",
       .left = "rest"},
      // As a file of the kernel's own file systems: no seek works, so it
      // must not be taken for one that can.
      {.name = "a regular file that never seeks is read a byte at a time",
       .open = file("12 rest"),
       .failing = {.name = "lseek", .error = ESPIPE, .times = SIZE_MAX},
       .value = "12",
       .left = "rest",
       .calls = {{"lseek", 1}, {"pread", 0}}},
      // As for a descriptor that a 32-bit program opened without
      // O_LARGEFILE: a plain file, read a block at a time.
      {.name = "the file's flags are 0",
       .open = file("12 rest"),
       .failing = {.name = "fcntl", .error = 0},
       .value = "12",
       .left = "rest",
       .calls = {{"read", 1}}},
      // The last byte read is the separator: the offset is already right.
      {.name = "a file that ends with the separator",
       .open = file("12 "),
       .value = "12",
       .left = "",
       .calls = {{"lseek", 1}}},
      {.name = "the file's flags cannot be asked",
       .open = file("12 rest"),
       .failing = {.name = "fcntl", .error = EBADF},
       .error = EBADF,
       .left = "12 rest"},
      {.name = "the offset cannot be moved back after the token",
       .open = file("12 rest"),
       .failing = {.name = "lseek", .error = EIO, .after = 1},
       .error = EIO,
       .left = ""},
      {.name = "O_DIRECT: the offset cannot be asked",
       .open = direct("12 rest"),
       .failing = {.name = "lseek", .error = EIO, .after = 1},
       .error = EIO,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "O_DIRECT: the aligned read fails",
       .open = direct("12 rest"),
       .failing = {.name = "pread", .error = EIO},
       .error = EIO,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "O_DIRECT: the offset cannot be set after the token",
       .open = direct("12 rest"),
       .failing = {.name = "lseek", .error = EIO, .after = 2},
       .error = EIO,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "O_DIRECT: a file whose size cannot be asked ends",
       .open = direct("12"),
       .failing = {.name = "fstat", .error = EIO, .after = 1},
       .value = "12",
       .left = "",
       .may_be_missing = true},
  });
}

// O_DIRECT reads start at aligned offsets; from wherever an earlier reader
// left the file, the offset ends just past the separator.
TEST(ReadFile, ADirectFileIsLeftJustPastTheSeparatorFromAnyStart) {
  const std::string long_token = digits(6000);
  std::vector<reader_row> rows;
  for (const std::size_t start : {1, 511, 4095, 4096, 4097, 8190, 12289}) {
    const std::string before(start, '7');
    rows.push_back({.name = concat("short token from ", std::to_string(start)),
                    .open = direct_file_maker(before + " 34 rest", start),
                    .value = "34",
                    .left = "rest",
                    .may_be_missing = true});
    rows.push_back(
        {.name = concat("token across blocks from ", std::to_string(start)),
         .open = direct_file_maker(before + long_token + "\nrest", start),
         .value = long_token.substr(long_token.size() - 2),
         .left = "rest",
         .may_be_missing = true});
  }
  expect_rows(rows);
}
