// The program under input and output that a careless caller or an attacker
// might hand it: huge tokens, odd bytes, every separator, vanished readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "support/expect_run.h"
#include "support/oracle.h"
#include "support/process.h"
#include "support/record.h"

namespace {

const std::string program = TESSIVAR_PATH;

// `count` copies of `pattern`, then `tail`: streamed, never held whole in
// memory.
input_source repeated(const std::string &pattern, std::size_t count,
                      const std::string &tail) {
  const std::size_t size = count * pattern.size();
  std::string block;
  while (block.size() < (1 << 16) + pattern.size()) {
    block += pattern;
  }
  return
      [=, produced = std::size_t{0}](char *buffer, std::size_t room) mutable {
        const std::size_t total = size + tail.size();
        const std::size_t n = std::min(room, total - produced);
        for (std::size_t done = 0; done < n;) {
          const std::size_t at = produced + done;
          if (at < size) {
            const std::size_t piece =
                std::min({n - done, size - at, std::size_t{1} << 16});
            block.copy(buffer + done, piece, at % pattern.size());
            done += piece;
          } else {
            const std::size_t piece = n - done;
            tail.copy(buffer + done, piece, at - size);
            done += piece;
          }
        }
        produced += n;
        return n;
      };
}

// A complete run whose output is made from the run of digits `digits`.
void expect_digits(const run_result &r, const std::string &digits) {
  expect_success(r, oracle_output(digits));
}

TEST(HostileInput, HugeTokenInConstantMemory) {
  const std::string pattern = "0123456789012345";
  const std::size_t size = std::size_t{256} << 20;
  const run_result small = run_program(program, {.input = from_text("123\n")});
  const run_result huge = run_program(
      program, {.input = repeated(pattern, size / pattern.size(), "\n")});
  std::string last80;
  for (std::size_t i = size - 80; i < size; ++i) {
    last80 += pattern[i % pattern.size()];
  }
  expect_digits(huge, last80);
  RecordProperty("peak_rss_kib_256mib_token", std::to_string(huge.max_rss_kib));
  std::printf("peak memory: %ld KiB for a 4-byte input, %ld KiB for a 256 MiB "
              "token\n",
              small.max_rss_kib, huge.max_rss_kib);
  EXPECT_LE(huge.max_rss_kib, small.max_rss_kib + 1024);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(huge.max_rss_kib, 8 * 1024);
#endif
}

TEST(HostileInput, LongNonDigitsBeforeTheDigits) {
  const std::size_t size = std::size_t{64} << 20;
  expect_digits(run_program(program, {.input = repeated("x-\x80\xff", size / 4,
                                                        "987654321")}),
                "987654321");
  // Digits early in a long token do not count once a non-digit follows.
  expect_digits(
      run_program(program, {.input = repeated("1234567x", size / 8, "")}), "");
}

TEST(HostileInput, OddBytesInsideTheToken) {
  struct row {
    std::string name;
    std::string input;
    std::string digits;
  };
  const row rows[] = {
      {"NUL before the digits",
       std::string("12\0"
                   "34\n",
                   6),
       "34"},
      {"NUL after the digits", std::string("34\0", 3), ""},
      {"NUL alone", std::string("\0", 1), ""},
      {"high bytes before the digits",
       "\x80\xff\xb9"
       "56",
       "56"},
      {"high byte after the digits", "56\xb9", ""},
      {"CR LF line end", "42\r\n", "42"},
      {"CR LF lines before", "\r\n\r\n42\r\n7\r\n", "42"},
      {"DEL and controls",
       "\x7f\x01\x1b"
       "8",
       "8"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    expect_digits(run_program(program, {.input = from_text(r.input)}),
                  r.digits);
  }
}

TEST(HostileInput, EveryWhiteSpaceByteSeparates) {
  for (const char separator : std::string(" \t\n\v\f\r")) {
    SCOPED_TRACE("separator " + std::to_string(separator));
    const std::string s(1, separator);
    expect_digits(run_program(program, {.input = from_text(
                                            concat(s, s, "11", s, "22", s))}),
                  "11");
  }
}

TEST(HostileInput, ReaderThatLeavesEarlyEndsTheProgram) {
  const run_result r = run_program(
      program, {.input = from_text("123\n"), .out = stdout_kind::reader_gone});
  // SIGPIPE is left at its default, so the first write ends the program.
  EXPECT_EQ(r.signal, SIGPIPE);
}

} // namespace
