// SPDX-License-Identifier: MIT
// The token reader on every kind of descriptor standard input can be, from
// the one table of kinds, read through the harness the reader fuzzer's
// check uses: the value it reads, what it returns, and exactly what it
// leaves for the next reader, with and without faults in its system calls.
#include "input.h"
#include "input_common.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/base/descriptors.h"
#include "support/base/text.h"
#include "support/faults/faults.h"
#include "support/reader_check/reader_check.h"
#include "support/reader_model/reader_plan.h"
#include "support/reader_rows/reader_rows.h"

// The kind's name where a test's parameter is shown.
void PrintTo(const kind_traits &k, std::ostream *out) { *out << k.name; }

namespace {

struct shape {
  std::string name;
  pieces input;
  bool needs_end = false;        // ends without a separator
  bool needs_long_lines = false; // a line over 4095 bytes
  bool pauses = false;           // the pieces arrive 20 ms apart
  bool outlasts_resize = false;  // megabytes, for the pipes that resize
};

const std::vector<shape> &shapes() {
  static const std::vector<shape> table = [] {
    std::vector<shape> t;
    t.push_back({"short token with rest", {"123 456\n", "789\n"}});
    t.push_back({"token split over writes",
                 {"  1", "23", "4 5\n", "6\n"},
                 false,
                 false,
                 true});
    shape blanks{"long leading white space", {"\n"}};
    for (int i = 0; i < 300; ++i) {
      blanks.input.push_back(std::string(999, i % 2 == 0 ? ' ' : '\t') + "\n");
    }
    blanks.input.insert(blanks.input.end(), {"42\tnext\n", "more\n"});
    t.push_back(blanks);
    shape longer{"token longer than any buffer", {" "}, false, true};
    for (int i = 0; i < 300; ++i) {
      longer.input.push_back(digits(1000));
    }
    longer.input.emplace_back("\nrest\n");
    t.push_back(longer);
    t.push_back({"message longer than the buffer",
                 {"7", digits(200000) + "\n", "next\n"},
                 false,
                 true});
    t.push_back({"token that fills a long message",
                 {digits(200000), " next\n", "after\n"},
                 false,
                 true});
    t.push_back({"end of input ends the token", {"\n 9", "9"}, true});
    // Writes that fill the largest pipe, after its writer has resized it.
    shape huge{"token of 4 MiB", {" "}, false, false, false, true};
    for (int i = 0; i < 4; ++i) {
      huge.input.push_back(digits(1 << 20));
    }
    huge.input.emplace_back(" rest\n");
    t.push_back(huge);
    return t;
  }();
  return table;
}

// Whether the kind can carry the shape: a typed terminal neither a line
// longer than it takes whole nor one without its end, and only a pipe that
// its writer resizes the megabytes that outlast the resize.
bool applies(const kind_traits &k, const shape &s) {
  const family_traits &f = traits_of(k.made);
  return (!f.typed || (!s.needs_end && !s.needs_long_lines)) &&
         (!s.outlasts_resize || k.resized_to != 0) &&
         joined(s.input).size() <= f.most_held;
}

// The plans that read shape `s` off kind `k`: a file from its start and
// where an earlier reader left it, a socket whose peek offset is set with
// it at 0 and where a parent that peeked at the first piece left it, any
// other kind once.
std::vector<plan> plans_of(const kind_traits &k, const shape &s) {
  const auto made = [&](const std::string &taken, std::size_t start) {
    plan p{.kind = &k, .start = start, .steps = {}};
    if (!taken.empty()) {
      p.steps.push_back({.bytes = taken});
    }
    for (const std::string &piece : s.input) {
      if (s.pauses) {
        p.steps.push_back({.what = step::sleep, .amount = 20000});
      }
      p.steps.push_back({.bytes = piece});
    }
    return p;
  };
  if (traits_of(k.made).file) {
    const std::string taken = "taken earlier ";
    return {made("", 0), made(taken, taken.size())};
  }
  if (k.peek_offset_set) {
    return {made("", 0), made("", s.input[0].size())};
  }
  return {made("", 0)};
}

// Each plan of each shape the kind can carry, under `options`, the faults
// put in added to `injected`; skipped where the kind cannot be made here.
// `fits` leaves shapes out.
void expect_every_shape(const kind_traits &k, const reader_options &options,
                        const std::function<bool(const shape &)> &fits,
                        const std::string &how = "",
                        std::size_t *injected = nullptr) {
  for (const shape &s : shapes()) {
    if (!applies(k, s) || !fits(s)) {
      continue;
    }
    for (const plan &p : plans_of(k, s)) {
      SCOPED_TRACE(s.name + " from a " + how + k.name + ", start " +
                   std::to_string(p.start));
      const reader_verdict verdict = check_plan(p, options);
      if (!verdict.not_made.empty()) {
        GTEST_SKIP() << "cannot be made here: " << verdict.not_made;
      }
      EXPECT_EQ(verdict.mismatch, "");
      if (injected != nullptr) {
        *injected += verdict.injected;
      }
    }
  }
}

// One test for each kind, so that a kind this machine cannot make (a
// pseudo-terminal, or a peek offset that an emulator does not pass on)
// is skipped alone.
class EveryKind : public testing::TestWithParam<kind_traits> {};

// The value, the status and exactly what is left, for every shape of input.
TEST_P(EveryKind, GivesTheValueAndLeavesTheRest) {
  expect_every_shape(GetParam(), {}, [](const shape &) { return true; });
}

// A non-blocking descriptor is waited on as it is: its flags stay.
TEST_P(EveryKind, ANonBlockingOneIsReadAsItIsAndStaysSo) {
  expect_every_shape(
      GetParam(), {.nonblocking = true},
      [](const shape &s) { return joined(s.input).size() <= 4096; },
      "non-blocking ");
}

// Interrupted calls, a non-blocking descriptor with nothing yet, and reads
// that return less than was asked change nothing in the value or in what
// is left.
TEST_P(EveryKind, FaultsInTheSystemCallsChangeNothing) {
  const kind_traits &k = GetParam();
  // A kind read a byte at a time: long shapes would only repeat the same
  // call a hundred thousand times.
  const bool bytewise = traits_of(k.made).bytewise;
  std::size_t injected = 0;
  for (unsigned seed = 1; seed <= 10 && !IsSkipped(); ++seed) {
    expect_every_shape(
        k,
        {.faults = {.seed = seed,
                    .short_counts = traits_of(k.made).unit == unit_kind::byte}},
        [&](const shape &s) {
          return !s.pauses && (!bytewise || joined(s.input).size() <= 4096);
        },
        "seed " + std::to_string(seed) + ", ", &injected);
  }
  std::printf("%zu faults injected\n", injected);
  // Refused a pipe of its own, the reader makes no call that faults touch.
  if (!IsSkipped() && k.refused != refusal::open_files) {
    EXPECT_GT(injected, 10U);
  }
}

// The kind's name as a test name: letters and digits, words joined by _.
std::string test_name(const testing::TestParamInfo<kind_traits> &info) {
  std::string name;
  for (const char *c = info.param.name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
      name += *c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(ReadInput, EveryKind, testing::ValuesIn(every_kind()),
                         test_name);

} // namespace

TEST(ReadInput, ErrorsAreReturnedWithTheirReason) {
  const std::string long_token = digits(chunk_size + chunk_size / 2);
  struct row {
    std::string name;
    std::function<int()> open; // the descriptor, or -1 for none
    pieces messages;           // written to it first
    fault_plan faults;
    int error;
    int open_error = 0; // what kind_of returns
  };
  const auto closed = [] {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return fd;
  };
  const auto write_end = [] {
    descriptor_ends ends;
    check_made(make_pipe(0, &ends), "a pipe");
    close(ends.reader);
    return ends.writer;
  };
  const row rows[] = {
      {"no descriptor", [] { return -1; }, {}, {}, EBADF, EBADF},
      {"closed descriptor", closed, {}, {}, EBADF, EBADF},
      {"directory",
       [] { return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
       {},
       {},
       EISDIR},
      {"writing end of a pipe", write_end, {}, {}, EBADF},
      // Without a peek offset, the end of a long message cannot be seen.
      {"message longer than the buffer, no peek offsets",
       [] { return -1; },
       {long_token + "\n"},
       {.no_peek_offsets = true},
       EMSGSIZE},
      {"message longer than the buffer, its length not told",
       [] { return -1; },
       {long_token + "\n"},
       {.no_message_lengths = true},
       EMSGSIZE},
      {"separator within the buffer, no peek offsets",
       [] { return -1; },
       {"42 " + long_token},
       {.no_peek_offsets = true},
       0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    descriptor_ends c{.reader = r.open()};
    if (!r.messages.empty()) {
      check_made(make_socket_pair(SOCK_SEQPACKET, &c), "a socket pair");
      for (const std::string &message : r.messages) {
        ASSERT_EQ(write_whole(c.writer, message), 0);
      }
      // The end of input then follows the messages.
      close(c.writer);
      c.writer = -1;
    }
    const int fd = c.reader;
    token_tail tail{};
    {
      const fault_injection injection(r.faults);
      // A descriptor that is not open is no kind of input.
      input_kind kind{};
      EXPECT_EQ(kind_of(fd, &kind), r.open_error);
      EXPECT_EQ(read_token(fd, &tail), r.error);
    }
    if (r.error == 0) {
      EXPECT_EQ(std::string(tail.bytes, tail.length), "42");
    }
    close_ends(&c);
  }
}

// A non-blocking descriptor with nothing on it yet is waited on, not asked
// again and again.
TEST(ReadInput, NothingYetIsWaitedForWithoutSpinning) {
  for (const char *name : {"non-blocking pipe", "non-blocking stream socket"}) {
    SCOPED_TRACE(name);
    const auto k = std::find_if(
        every_kind().begin(), every_kind().end(),
        [&](const kind_traits &c) { return c.name == std::string(name); });
    ASSERT_NE(k, every_kind().end());
    const plan late = {
        .kind = &*k,
        .steps = {{.what = step::sleep, .amount = 200000}, {.bytes = "12 "}}};
    const reader_verdict verdict = check_plan(late);
    EXPECT_EQ(verdict.mismatch, "");
    EXPECT_LT(verdict.calls, 20U);
  }
}
