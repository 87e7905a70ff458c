// SPDX-License-Identifier: MIT
// The token reader on every kind of descriptor standard input can be: the
// value it reads, what it returns, and exactly what it leaves for the next
// reader, with and without faults in its system calls.
#include "input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/channels.h"
#include "support/faults.h"
#include "support/machine.h"
#include "support/reader_model.h"
#include "support/tail_check.h"
#include "support/text.h"

namespace {

struct kind_case {
  std::string name;
  input_kind kind;
  unit_kind unit;
  // Closing the writer reads as the end of input (not on a datagram socket,
  // nor on a terminal, where it is a hang-up).
  bool ends;
  // Lines longer than a canonical terminal's 4095 bytes arrive whole.
  bool long_lines;
  std::function<channel(const pieces &)> open;
  // The most input it holds without loss while the reader lags: with
  // EXTPROC a canonical terminal sees no line ends, and past 4095 bytes
  // queued it drops what comes.
  std::size_t holds = SIZE_MAX;
  // What the writer does to the channel once half the pieces are written.
  std::function<void(int writer)> midway{};
};

// A pipe of `size` bytes, which its writer resizes to `later` once half
// the input is written: the reader must not trust the size it saw first.
kind_case resized_pipe(const std::string &name, int size, int later) {
  return {name,
          input_kind::pipe,
          unit_kind::byte,
          true,
          true,
          [size](const pieces &) {
            channel c = pipe_channel(0);
            EXPECT_EQ(fcntl(c.writer, F_SETPIPE_SZ, size), size);
            return c;
          },
          SIZE_MAX,
          [later](int writer) {
            // A pipe cannot shrink below what it holds until that is read.
            for (int tries = 0; fcntl(writer, F_SETPIPE_SZ, later) < 0 &&
                                errno == EBUSY && tries < 5000;
                 ++tries) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(fcntl(writer, F_GETPIPE_SZ), later);
          }};
}

const std::vector<kind_case> &kinds() {
  static const std::vector<kind_case> table = {
      {"regular file", input_kind::file, unit_kind::byte, true, true,
       file_channel},
      {"file opened O_DIRECT", input_kind::direct_file, unit_kind::byte, true,
       true, direct_file_channel},
      {"pipe", input_kind::pipe, unit_kind::byte, true, true,
       [](const pieces &) { return pipe_channel(0); }},
      {"FIFO", input_kind::pipe, unit_kind::byte, true, true,
       [](const pieces &) { return fifo_channel(); }},
      {"non-blocking pipe", input_kind::pipe, unit_kind::byte, true, true,
       [](const pieces &) {
         channel c = pipe_channel(0);
         EXPECT_EQ(fcntl(c.reader, F_SETFL, O_NONBLOCK), 0);
         return c;
       }},
      {"packet-mode pipe", input_kind::pipe, unit_kind::packet, true, true,
       [](const pieces &) { return pipe_channel(O_DIRECT); }},
      resized_pipe("pipe grown by its writer", 4096, 1 << 20),
      resized_pipe("pipe shrunk by its writer", 1 << 20, 4096),
      {"stream socket", input_kind::stream_socket, unit_kind::byte, true, true,
       [](const pieces &) { return socket_channel(SOCK_STREAM); }},
      {"stream socket with SO_PEEK_OFF", input_kind::stream_socket,
       unit_kind::byte, true, true,
       [](const pieces &input) {
         return peeked_socket_channel(SOCK_STREAM, input);
       }},
      {"stream socket with SO_PEEK_OFF at 0", input_kind::stream_socket,
       unit_kind::byte, true, true,
       [](const pieces &) { return peek_offset_at_zero_channel(); }},
      {"sequenced-packet socket", input_kind::message_socket,
       unit_kind::message, true, true,
       [](const pieces &) { return socket_channel(SOCK_SEQPACKET); }},
      {"sequenced-packet socket with SO_PEEK_OFF", input_kind::message_socket,
       unit_kind::message, true, true,
       [](const pieces &input) {
         return peeked_socket_channel(SOCK_SEQPACKET, input);
       }},
      {"datagram socket", input_kind::message_socket, unit_kind::message, false,
       true, [](const pieces &) { return socket_channel(SOCK_DGRAM); }},
      {"datagram socket with SO_PEEK_OFF", input_kind::message_socket,
       unit_kind::message, false, true,
       [](const pieces &input) {
         return peeked_socket_channel(SOCK_DGRAM, input);
       }},
      {"canonical terminal", input_kind::terminal, unit_kind::line, false,
       false,
       [](const pieces &) { return terminal_channel(line_mode::canonical); }},
      {"raw terminal", input_kind::raw_terminal, unit_kind::line, false, true,
       [](const pieces &) { return terminal_channel(line_mode::raw); }},
      {"canonical terminal with EXTPROC", input_kind::raw_terminal,
       unit_kind::line, false, false,
       [](const pieces &) { return terminal_channel(line_mode::extproc); },
       4095},
      {"master side of a pseudo-terminal", input_kind::terminal_master,
       unit_kind::byte, false, true,
       [](const pieces &) { return terminal_master_channel(); }},
  };
  return table;
}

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

bool applies(const kind_case &k, const shape &s) {
  return (k.ends || !s.needs_end) && (k.long_lines || !s.needs_long_lines) &&
         (!s.outlasts_resize || k.midway) && joined(s.input).size() <= k.holds;
}

// What the reader promises for shape `s` on kind `k`, with `peeked` the
// peek offset a parent left on the socket, or -1.
reader_promise promise_for(const kind_case &k, const shape &s, int peeked) {
  return promised({.unit = k.unit,
                   .units = units_of(k.unit, s.input),
                   .walks_long_messages = peek_offsets_settable(),
                   .peek_offset = peeked});
}

struct outcome {
  bool opened = false;
  int error = -1;
  token_tail tail{};
  std::string rest;
  int peeked = -1;       // the parent's peek offset before the read
  int peek_offset = -2;  // what a socket's SO_PEEK_OFF is left at
  int flags_before = -1; // the descriptor's status flags
  int flags_after = -1;
  std::size_t injected = 0;
};

// Writes what is not in place yet, as the kind keeps its units, then ends
// the input where the kind can.
void feed(const kind_case &k, const shape &s, const channel &c) {
  for (std::size_t i = c.fed; i < s.input.size(); ++i) {
    if (k.midway && i == s.input.size() / 2) {
      k.midway(c.writer);
    }
    if (s.pauses) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (k.unit == unit_kind::message) {
      write_message(c.writer, s.input[i]);
    } else {
      expect_written(c.writer, s.input[i]);
    }
  }
  if (k.ends) {
    close(c.writer);
  }
}

// Reads the token off a channel of kind `k` fed shape `s`, under `faults`
// where given, made non-blocking first where asked.
outcome read_through(const kind_case &k, const shape &s,
                     const fault_plan *faults, bool nonblocking = false) {
  outcome o;
  const std::set<int> descriptors = open_descriptors();
  channel c = k.open(s.input);
  if (c.reader < 0) {
    return o;
  }
  o.opened = true;
  o.peeked = c.peeked;
  if (nonblocking) {
    EXPECT_EQ(make_nonblocking(c.reader), 0);
  }
  o.flags_before = fcntl(c.reader, F_GETFL);
  input_kind kind{};
  EXPECT_EQ(kind_of(c.reader, &kind), 0);
  EXPECT_EQ(kind, k.kind);
  std::thread feeder;
  if (c.writer >= 0) {
    feeder = std::thread([&] { feed(k, s, c); });
  }
  {
    std::optional<fault_injection> injection;
    if (faults != nullptr) {
      injection.emplace(*faults);
    }
    o.error = read_token(c.reader, &o.tail);
    o.injected = injection ? injection->injected() : 0;
  }
  o.flags_after = fcntl(c.reader, F_GETFL);
  if (feeder.joinable()) {
    feeder.join();
  }
  // Before the rest is read, which moves it again.
  if (int offset = -2; peek_offset_of(c.reader, &offset) == 0) {
    o.peek_offset = offset;
  }
  o.rest = rest_of(
      c.reader,
      o.error != 0 ? 0 : joined(promise_for(k, s, o.peeked).rest).size());
  close(c.reader);
  if (!k.ends && c.writer >= 0) {
    close(c.writer);
  }
  // The reader closes what it opened for itself.
  EXPECT_EQ(open_descriptors(), descriptors);
  return o;
}

void expect_exact(const kind_case &k, const shape &s, const outcome &o) {
  const reader_promise p = promise_for(k, s, o.peeked);
  EXPECT_EQ(o.flags_after, o.flags_before);
  EXPECT_EQ(o.error, p.error) << std::strerror(o.error);
  if (p.error != 0) {
    return;
  }
  expect_tail_of(o.tail, p.token);
  EXPECT_EQ(digits_kept(o.tail), p.value);
  const std::string rest = joined(p.rest);
  EXPECT_EQ(o.rest.size(), rest.size());
  EXPECT_TRUE(o.rest == rest) << "left \"" << o.rest.substr(0, 100) << "\"";
  if (k.kind == input_kind::stream_socket ||
      k.kind == input_kind::message_socket) {
    EXPECT_EQ(o.peek_offset, p.peek_offset);
  }
}

// One test for each kind, so that a kind this machine cannot make (a
// pseudo-terminal, or a peek offset that an emulator does not pass on)
// is skipped alone.
class EveryKind : public testing::TestWithParam<kind_case> {};

void PrintTo(const kind_case &k, std::ostream *out) { *out << k.name; }

// The value, the status and exactly what is left, for every shape of input.
TEST_P(EveryKind, GivesTheValueAndLeavesTheRest) {
  const kind_case &k = GetParam();
  for (const shape &s : shapes()) {
    if (!applies(k, s)) {
      continue;
    }
    SCOPED_TRACE(s.name + " from a " + k.name);
    const outcome o = read_through(k, s, nullptr);
    if (!o.opened) {
      GTEST_SKIP() << "a " << k.name << " cannot be made here";
    }
    expect_exact(k, s, o);
  }
}

// A non-blocking descriptor is waited on as it is: its flags stay.
TEST_P(EveryKind, ANonBlockingOneIsReadAsItIsAndStaysSo) {
  const kind_case &k = GetParam();
  for (const shape &s : shapes()) {
    if (!applies(k, s) || joined(s.input).size() > 4096) {
      continue;
    }
    SCOPED_TRACE(s.name + " from a non-blocking " + k.name);
    const outcome o = read_through(k, s, nullptr, true);
    if (!o.opened) {
      GTEST_SKIP() << "a " << k.name << " cannot be made here";
    }
    EXPECT_NE(o.flags_before & O_NONBLOCK, 0);
    expect_exact(k, s, o);
  }
}

// Interrupted calls, a non-blocking descriptor with nothing yet, and reads
// that return less than was asked change nothing in the value or in what
// is left.
TEST_P(EveryKind, FaultsInTheSystemCallsChangeNothing) {
  const kind_case &k = GetParam();
  std::size_t injected = 0;
  for (unsigned seed = 1; seed <= 10; ++seed) {
    for (const shape &s : shapes()) {
      // A raw terminal or a terminal's master side is read a byte at a
      // time: long shapes would only repeat the same call a hundred
      // thousand times.
      if (!applies(k, s) || s.pauses ||
          ((k.kind == input_kind::raw_terminal ||
            k.kind == input_kind::terminal_master) &&
           joined(s.input).size() > 4096)) {
        continue;
      }
      SCOPED_TRACE(s.name + " from a " + k.name + ", seed " +
                   std::to_string(seed));
      const fault_plan plan = {.seed = seed,
                               .short_counts = k.unit == unit_kind::byte};
      const outcome o = read_through(k, s, &plan);
      if (!o.opened) {
        GTEST_SKIP() << "a " << k.name << " cannot be made here";
      }
      expect_exact(k, s, o);
      injected += o.injected;
    }
  }
  std::printf("%zu faults injected\n", injected);
  EXPECT_GT(injected, 10U);
}

// The kind's name as a test name: letters and digits, words joined by _.
std::string test_name(const testing::TestParamInfo<kind_case> &info) {
  std::string name;
  for (const char c : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(ReadInput, EveryKind, testing::ValuesIn(kinds()),
                         test_name);

} // namespace

TEST(ReadInput, ErrorsAreReturnedWithTheirReason) {
  const std::string long_token = digits(100000);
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
    channel c = pipe_channel(0);
    close(c.reader);
    return c.writer;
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
    int fd = r.open();
    channel c;
    if (!r.messages.empty()) {
      c = socket_channel(SOCK_SEQPACKET);
      for (const std::string &message : r.messages) {
        write_message(c.writer, message);
      }
      // The end of input then follows the messages.
      close(c.writer);
      c.writer = -1;
      fd = c.reader;
    }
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
    for (const int end : {fd, c.writer}) {
      if (end >= 0) {
        close(end);
      }
    }
  }
}

// A non-blocking descriptor with nothing on it yet is waited on, not asked
// again and again.
TEST(ReadInput, NothingYetIsWaitedForWithoutSpinning) {
  for (const char *name : {"non-blocking pipe", "stream socket"}) {
    SCOPED_TRACE(name);
    const auto k =
        std::find_if(kinds().begin(), kinds().end(),
                     [&](const kind_case &c) { return c.name == name; });
    ASSERT_NE(k, kinds().end());
    channel c = k->open({});
    if (k->kind == input_kind::stream_socket) {
      ASSERT_EQ(fcntl(c.reader, F_SETFL, O_NONBLOCK), 0);
    }
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      expect_written(c.writer, "12 ");
    });
    token_tail tail{};
    std::size_t calls = 0;
    {
      const fault_injection counting({.failures = false});
      EXPECT_EQ(read_token(c.reader, &tail), 0);
      calls = counting.calls();
    }
    late.join();
    EXPECT_EQ(std::string(tail.bytes, tail.length), "12");
    EXPECT_LT(calls, 20U);
    close(c.reader);
    close(c.writer);
  }
}
