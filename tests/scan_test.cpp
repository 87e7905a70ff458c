// SPDX-License-Identifier: MIT
// The token reader, with its input handed over in pieces of chosen sizes;
// the scan that finds the token's end, on every loop the processor has;
// and the choice of that loop.
#include "input.h"
#include "scan.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/base/descriptors.h"
#include "support/base/text.h"
#include "support/main/scan_loop.h"
#include "support/records/record.h"
#include "support/records/tail_check.h"

namespace {

// Each piece arrives as the result of one read: a sequenced-packet socket
// keeps the boundaries that a pipe would merge.
token_tail read_pieces(const std::vector<std::string> &pieces) {
  descriptor_ends ends;
  EXPECT_EQ(make_socket_pair(SOCK_SEQPACKET, &ends), 0);
  for (const std::string &piece : pieces) {
    EXPECT_EQ(write(ends.writer, piece.data(), piece.size()),
              static_cast<ssize_t>(piece.size()));
  }
  close(ends.writer);
  token_tail tail;
  tail.length = -1;
  read_token(ends.reader, &tail);
  close(ends.reader);
  return tail;
}

std::vector<std::string> split(const std::string &text, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += size) {
    pieces.push_back(text.substr(at, size));
  }
  return pieces;
}

TEST(ReadToken, TokenSplitAcrossReadsAnywhere) {
  std::string token;
  for (int i = 0; i < 230; ++i) {
    token += i % 37 == 0 ? 'x' : static_cast<char>('0' + i % 10);
  }
  for (const std::string &t : {std::string("42"), std::string(79, '7'),
                               concat("9", std::string(80, '8')), token}) {
    for (std::size_t size : {1, 2, 7, 79, 80, 81, 100, 159, 160, 161, 1000}) {
      SCOPED_TRACE("token of " + std::to_string(t.size()) +
                   " bytes in pieces of " + std::to_string(size));
      EXPECT_EQ(tail_mismatch(read_pieces(split(t + " rest", size)), t), "");
    }
  }
}

// Long tokens are searched for their end a block at a time: the end must be
// found wherever in a block it falls, and whichever white space byte it is.
TEST(ReadToken, FindsTheEndAtEveryOffset) {
  for (std::size_t length = 1; length <= 200; ++length) {
    for (const char separator : std::string(" \t\n\v\f\r")) {
      std::string token(length, '5');
      token[0] = '\xff';
      const std::string input = concat(token, std::string(1, separator), "77");
      const token_tail tail = read_pieces({input});
      SCOPED_TRACE("length " + std::to_string(length));
      EXPECT_EQ(tail_mismatch(tail, token), "");
    }
  }
}

TEST(ReadToken, WhiteSpaceAndEndOfInput) {
  struct row {
    std::string name;
    std::vector<std::string> pieces;
    std::string token;
  };
  const row rows[] = {
      {"white space in earlier reads", {"  ", "\n\t", "\r\n 15", "6\n"}, "156"},
      {"token ends a read", {"12", " 34"}, "12"},
      {"end of input ends the token", {"12", "34"}, "1234"},
      {"nothing", {}, ""},
      {"only white space", {" \n", "\v\f"}, ""},
      {"every separator", {" \t\n\v\f\r9\t"}, "9"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const token_tail tail = read_pieces(r.pieces);
    EXPECT_EQ(std::string(tail.bytes, static_cast<std::size_t>(tail.length)),
              r.token);
  }
}

// Each piece in a buffer of exactly its size, as the sanitizers see it, so
// that a read of one byte before or past it is found.
TEST(ScanToken, LooksAtNoByteOutsideWhatItIsGiven) {
  struct row {
    std::string name;
    std::vector<std::string> pieces;
    std::string token;
    std::size_t used; // by the piece that ends the token
  };
  const std::string block(256, '4');
  const std::string blanks(256, ' ');
  const row rows[] = {
      {"a short token", {" 12 34"}, "12", 4},
      {"a token of one block", {concat(block, " ")}, block, 257},
      {"a token that fills its buffer", {block, " "}, block, 1},
      {"white space that fills its buffer",
       {blanks, concat(block, "\n")},
       block,
       257},
      {"a block of blanks, then a token", {concat(blanks, "7\n")}, "7", 258},
      {"the end one byte into a second block",
       {concat(block, block.substr(1), "\t")},
       concat(block, block.substr(1)),
       512},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    token_tail tail{};
    token_scan scan = {&tail, false, false};
    std::size_t used = 0;
    for (const std::string &piece : r.pieces) {
      ASSERT_FALSE(scan.ended);
      const auto own = std::make_unique<char[]>(piece.size());
      std::memcpy(own.get(), piece.data(), piece.size());
      used = scan_token(&scan, own.get(), piece.size());
    }
    EXPECT_TRUE(scan.ended);
    EXPECT_EQ(used, r.used);
    EXPECT_EQ(tail_mismatch(tail, r.token), "");
  }
}

// Each loop the scan can take, that this processor can run.
std::vector<scan_loop> loops_here() {
  const scan_loop all[] = {scan_loop::portable, scan_loop::avx2};
  std::vector<scan_loop> loops;
  std::copy_if(std::begin(all), std::end(all), std::back_inserter(loops),
               processor_runs);
  return loops;
}

std::string name_of(scan_loop loop) {
  return loop == scan_loop::portable ? "the portable loop" : "the AVX2 loop";
}

// The scan looks at whole blocks first: the byte it looks for must be found
// at every offset of a block, with a block or more after it, for both of
// its searches (the end of the white space, and the end of the token).
void expect_each_end_found_at_every_offset() {
  const std::string white = " \t\n\v\f\r";
  const std::string after(300, '7');
  for (std::size_t length = 1; length <= 600; ++length) {
    const char separator = white[length % white.size()];
    std::string token(length, '5');
    token[0] = '\xff';
    std::string blanks(length, ' ');
    for (std::size_t i = 0; i < length; ++i) {
      blanks[i] = white[(i + length) % white.size()];
    }
    struct shape {
      std::string input;
      std::string token;
      std::size_t used;
    };
    const shape shapes[] = {
        {concat(token, std::string(1, separator), after), token, length + 1},
        {concat(blanks, "12", std::string(1, separator), after), "12",
         length + 3},
    };
    for (const shape &sh : shapes) {
      SCOPED_TRACE(concat("length ", std::to_string(length), ", ",
                          sh.token == "12" ? "white space" : "token"));
      const auto own = std::make_unique<char[]>(sh.input.size());
      std::memcpy(own.get(), sh.input.data(), sh.input.size());
      token_tail tail{};
      token_scan scan = {&tail, false, false};
      ASSERT_EQ(scan_token(&scan, own.get(), sh.input.size()), sh.used);
      EXPECT_EQ(tail_mismatch(tail, sh.token), "");
    }
  }
}

// Runs `body` with each loop this machine has in use in turn, then puts
// back the loop that was in use.
template <typename Body> void on_each_loop_here(const Body &body) {
  const scan_loop own = scan_loop_in_use();
  for (const scan_loop loop : loops_here()) {
    SCOPED_TRACE(name_of(loop));
    ASSERT_TRUE(use_scan_loop(loop));
    ASSERT_EQ(scan_loop_in_use(), loop);
    body();
  }
  ASSERT_TRUE(use_scan_loop(own));
}

// The same, by each loop this machine has.
TEST(ScanToken, FindsEachEndAtEveryOffsetOfABlock) {
  on_each_loop_here(expect_each_end_found_at_every_offset);
}

// What a scan of `bytes` must give, worked out a byte at a time from the six
// white space bytes themselves, for the scan of a token's start
// (`in_token` false) or of its end.
struct scan_result {
  std::size_t used;
  bool ended;
  std::string token;
};
scan_result scanned_plainly(const std::string &bytes, bool in_token) {
  const auto white = [](char byte) {
    return std::string_view(" \t\n\v\f\r").find(byte) != std::string_view::npos;
  };
  std::size_t at = 0;
  while (!in_token && at < bytes.size() && white(bytes[at])) {
    ++at;
  }
  const std::size_t start = at;
  while (at < bytes.size() && !white(bytes[at])) {
    ++at;
  }
  const bool ended = at < bytes.size();
  return {ended ? at + 1 : bytes.size(), ended,
          bytes.substr(start, at - start)};
}

// "" where scan_token, on a copy of `bytes` that starts `offset` bytes past
// the start of its allocation and ends where it does, gives what the plain
// scan does; otherwise how it differs.
std::string scan_mismatch(const std::string &bytes, bool in_token,
                          std::size_t offset) {
  const auto own = std::make_unique<char[]>(offset + bytes.size());
  char *const copy = own.get() + offset;
  std::copy(bytes.begin(), bytes.end(), copy);
  token_tail tail{};
  token_scan scan = {&tail, in_token, false};
  const std::size_t used = scan_token(&scan, copy, bytes.size());
  const scan_result plain = scanned_plainly(bytes, in_token);
  if (used != plain.used || scan.ended != plain.ended) {
    return concat("used ", std::to_string(used), scan.ended ? ", ended" : "",
                  ", not ", std::to_string(plain.used),
                  plain.ended ? ", ended" : "");
  }
  return tail_mismatch(tail, plain.token);
}

// The first of the cases that `cases` hands `check` a mismatch for, named
// by the function it hands with it, and how many there were; "" where
// there were none. Only a mismatch is named, so that a table of many
// thousand cases costs no more than its scans.
template <typename Cases> std::string first_mismatch(const Cases &cases) {
  std::string first;
  int count = 0;
  cases([&](const std::string &mismatch, const auto &name) {
    if (!mismatch.empty() && count++ == 0) {
      first = concat(name(), ": ", mismatch);
    }
  });
  return count == 0 ? ""
                    : concat(first, " (", std::to_string(count),
                             " mismatches in all)");
}

// A loop tells white space from other bytes by some means of its own, and
// looks at several bytes at once: every byte value, at every position of a
// block and of the bytes after the last whole one, must be found or passed
// over as the plain test of a byte says, for both of the scan's searches,
// amid bytes that the search passes over.
TEST(ScanToken, TellsEveryByteAtEveryPositionAsThePlainTestDoes) {
  constexpr std::size_t length = 256 + 37;
  on_each_loop_here([&] {
    EXPECT_EQ(first_mismatch([&](const auto &check) {
                for (const bool in_token : {false, true}) {
                  std::string bytes(length, in_token ? '7' : ' ');
                  for (std::size_t at = 0; at < length; ++at) {
                    const char passed = bytes[at];
                    for (int value = 0; value < 256; ++value) {
                      bytes[at] = static_cast<char>(value);
                      check(scan_mismatch(bytes, in_token, 0), [&] {
                        return concat("byte ", std::to_string(value), " at ",
                                      std::to_string(at),
                                      in_token ? " in a token" : " in blanks");
                      });
                    }
                    bytes[at] = passed;
                  }
                }
              }),
              "");
  });
}

// The span's end may fall anywhere in a block, and its start anywhere off
// the alignment of a vector; no byte outside it is looked at, which the
// sanitizers see, and the last one is found like any other.
TEST(ScanToken, LooksToTheEndOfSpansOfAnyLengthAndAlignment) {
  on_each_loop_here([] {
    EXPECT_EQ(
        first_mismatch([&](const auto &check) {
          for (std::size_t length = 1; length <= 2 * 256 + 1; ++length) {
            const std::string token(length, '5');
            const std::string blanks(length, '\t');
            const struct {
              const char *name;
              std::string bytes;
              bool in_token;
            } spans[] = {
                {"a token", token, true},
                {"blanks", blanks, false},
                {"a token ended by its last byte",
                 concat(token.substr(1), "\n"), true},
                {"blanks ended by their last byte",
                 concat(blanks.substr(1), "8"), false},
            };
            for (std::size_t offset = 0; offset < 32; ++offset) {
              for (const auto &span : spans) {
                check(scan_mismatch(span.bytes, span.in_token, offset), [&] {
                  return concat(span.name, " of ", std::to_string(length),
                                " bytes ", std::to_string(offset),
                                " past an aligned start");
                });
              }
            }
          }
        }),
        "");
  });
}

// A loop is taken when the processor can run it and refused, the loop in
// use kept, when it cannot. A run uses the loop its argument named, and
// otherwise the best the processor has, which the suites run again on the
// portable loop where that is AVX2.
TEST(ScanLoop, IsTheOneNamedOrTheBestTheProcessorHas) {
  const scan_loop own = scan_loop_in_use();
  const scan_loop best =
      processor_runs(scan_loop::avx2) ? scan_loop::avx2 : scan_loop::portable;
  EXPECT_EQ(own, named_scan_loop().value_or(best));
  for (const scan_loop loop : {scan_loop::portable, scan_loop::avx2}) {
    SCOPED_TRACE(name_of(loop));
    ASSERT_TRUE(use_scan_loop(own));
    EXPECT_EQ(use_scan_loop(loop), processor_runs(loop));
    EXPECT_EQ(scan_loop_in_use(), processor_runs(loop) ? loop : own);
  }
  ASSERT_TRUE(use_scan_loop(own));
}

// The XCR0 that a row of the table below reports, and whether it was read.
std::uint32_t reported_xcr0 = 0;
bool xcr0_read = false;
std::uint32_t read_reported_xcr0() {
  xcr0_read = true;
  return reported_xcr0;
}

// AVX2 is used only where the processor has it and AVX, and the kernel
// saves both the SSE and the AVX registers; every other bit is ignored.
// XCR0, whose read faults without OSXSAVE, is not read then.
TEST(ScanLoop, AVX2IsUsableOnlyWhereTheProcessorAndTheKernelHaveIt) {
  constexpr std::uint32_t osxsave = std::uint32_t{1} << 27;
  constexpr std::uint32_t avx = std::uint32_t{1} << 28;
  constexpr std::uint32_t avx2 = std::uint32_t{1} << 5;
  constexpr std::uint32_t all = ~std::uint32_t{0};
  struct row {
    std::string name;
    std::uint32_t leaf1_ecx;
    std::uint32_t xcr0;
    std::uint32_t leaf7_ebx;
    bool usable;
  };
  const row rows[] = {
      {"everything", osxsave | avx, 0x7, avx2, true},
      {"every bit", all, all, all, true},
      {"without the x87 state", osxsave | avx, 0x6, avx2, true},
      {"no AVX2", osxsave | avx, 0x7, all & ~avx2, false},
      {"no AVX", all & ~avx, 0x7, avx2, false},
      {"no OSXSAVE", all & ~osxsave, all, all, false},
      {"no AVX state saved", osxsave | avx, all & ~0x4U, avx2, false},
      {"no SSE state saved", osxsave | avx, all & ~0x2U, avx2, false},
      {"nothing", 0, 0, 0, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    reported_xcr0 = r.xcr0;
    xcr0_read = false;
    EXPECT_EQ(avx2_usable({r.leaf1_ecx, r.leaf7_ebx, read_reported_xcr0}),
              r.usable);
    if ((r.leaf1_ecx & osxsave) == 0) {
      EXPECT_FALSE(xcr0_read);
    }
  }
}

TEST(ReadToken, ReadErrorIsReturned) {
  token_tail tail;
  EXPECT_EQ(read_token(-1, &tail), EBADF);
}

} // namespace
