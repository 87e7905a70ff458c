// SPDX-License-Identifier: MIT
// The writer on the kinds of descriptor standard output can be: exactly the
// bytes delivered, the writes it took, and the error it returns, with and
// without faults in its system calls.
#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "chain.h"
#include "support/base/descriptors.h"
#include "support/base/text.h"
#include "support/faults/faults.h"
#include "support/oracle/oracle.h"
#include "support/records/record.h"

namespace {

// The end written to, and the end where what was delivered is read back.
using sink = descriptor_ends;

sink pipe_sink() {
  sink s;
  check_made(make_pipe(0, &s), "a pipe");
  return s;
}

// With the system's own send buffer, which a long write outgrows.
sink socket_sink(int type) {
  sink s;
  check_made(make_socket_pair(type, &s, false), "a socket pair");
  return s;
}

// Everything that reaches `s.reader` until its writer is closed, one
// string a read; a message socket keeps each write as one message.
std::vector<std::string> delivered(const sink &s) {
  std::vector<std::string> arrived;
  std::string buffer(1 << 18, '\0');
  for (;;) {
    const ssize_t n = read(s.reader, buffer.data(), buffer.size());
    if (n <= 0) {
      return arrived;
    }
    arrived.emplace_back(buffer, 0, static_cast<std::size_t>(n));
  }
}

struct delivery {
  int error = -1;
  std::vector<std::string> arrived;
  std::size_t injected = 0;
  int flags_before = -1; // the writing end's status flags
  int flags_after = -1;
};

// Runs `write` against `s` under `faults` while another thread collects
// what arrives, after `delay` when the sink starts out full.
delivery deliver(const sink &s, const std::function<int()> &write,
                 const fault_plan *faults,
                 std::chrono::milliseconds delay = {}) {
  delivery d;
  std::thread collector([&] {
    std::this_thread::sleep_for(delay);
    d.arrived = delivered(s);
  });
  {
    std::optional<fault_injection> injection;
    if (faults != nullptr) {
      injection.emplace(*faults);
    }
    d.flags_before = fcntl(s.writer, F_GETFL);
    d.error = write();
    d.flags_after = fcntl(s.writer, F_GETFL);
    d.injected = injection ? injection->injected() : 0;
  }
  close(s.writer);
  collector.join();
  close(s.reader);
  return d;
}

std::string text_of(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>('a' + i % 26);
  }
  return text;
}

struct kind_row {
  std::string name;
  std::function<sink()> open;
  bool full = false;     // the sink starts out full and is drained later
  bool messages = false; // each write kept as a message
};

sink full_pipe() {
  sink s;
  check_made(make_full_pipe(&s), "a full pipe");
  return s;
}

const std::vector<kind_row> &kinds() {
  static const std::vector<kind_row> table = {
      {"pipe", [] { return pipe_sink(); }},
      {"non-blocking pipe, full, drained later", full_pipe, true},
      {"stream socket", [] { return socket_sink(SOCK_STREAM); }},
      {"non-blocking stream socket, full, drained later",
       [] {
         sink s = socket_sink(SOCK_STREAM);
         check_made(make_nonblocking(s.writer), "O_NONBLOCK");
         check_made(fill_until_full(s.writer), "a full socket");
         return s;
       },
       true},
      {"sequenced-packet socket", [] { return socket_sink(SOCK_SEQPACKET); },
       false, true},
      {"non-blocking sequenced-packet socket",
       [] {
         sink s = socket_sink(SOCK_SEQPACKET);
         check_made(make_nonblocking(s.writer), "O_NONBLOCK");
         return s;
       },
       false, true},
  };
  return table;
}

// What reached the sink, less what filled it before the write.
std::string written_part(const kind_row &k, const delivery &d) {
  std::string all = joined(d.arrived);
  if (k.full) {
    all.erase(0, std::min(all.find_first_not_of('f'), all.size()));
  }
  return all;
}

// Every byte arrives once, in order, whatever the descriptor and however
// its calls fail on the way: in one write where it takes the bytes whole.
// A single byte is the last byte of a write with nothing before it.
TEST(WriteAll, DeliversEveryByteOnceOnEveryKind) {
  const std::string single = "7";
  const std::string small = text_of(3000);
  const std::string large = text_of(300000);
  std::size_t injected = 0;
  for (const kind_row &k : kinds()) {
    for (const std::string *text : {&single, &small, &large}) {
      for (unsigned seed = 0; seed <= 10; ++seed) {
        SCOPED_TRACE(k.name + ", " + std::to_string(text->size()) +
                     " bytes, seed " + std::to_string(seed));
        const sink s = k.open();
        if (k.messages && text == &large) {
          // Too long for one message: refused whole, as it should be.
          close(s.writer);
          close(s.reader);
          continue;
        }
        // A smaller write would cut a message.
        const fault_plan plan = {.seed = seed, .short_counts = !k.messages};
        const delivery d = deliver(
            s, [&] { return write_all(s.writer, text->data(), text->size()); },
            seed == 0 ? nullptr : &plan,
            std::chrono::milliseconds(k.full ? 50 : 0));
        EXPECT_EQ(d.error, 0) << std::strerror(d.error);
        EXPECT_TRUE(written_part(k, d) == *text);
        // A non-blocking descriptor is waited on as it is.
        EXPECT_EQ(d.flags_after, d.flags_before);
        if (seed == 0 && k.messages && text != &large) {
          EXPECT_EQ(d.arrived.size(), 1U);
        }
        injected += d.injected;
      }
    }
  }
  std::printf("%zu faults injected\n", injected);
  EXPECT_GT(injected, 100U);
}

TEST(WriteAll, FailuresAreReturnedWithTheirReason) {
  signal(SIGPIPE, SIG_IGN);
  const auto reader_gone = [] {
    sink s = pipe_sink();
    close(s.reader);
    return s.writer;
  };
  const auto closed = [] {
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    close(fd);
    return fd;
  };
  // A full non-blocking pipe is waited on; when even the wait fails, that
  // is the failure, after one write.
  int full_pipe_reader = -1;
  const auto full_pipe_writer = [&] {
    const sink s = full_pipe();
    full_pipe_reader = s.reader;
    return s.writer;
  };
  struct row {
    std::string name;
    std::function<int()> open;
    int error;
    failing_call failing{};
  };
  const row rows[] = {
      {"full device", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); },
       ENOSPC},
      {"full pipe whose wait fails",
       full_pipe_writer,
       EINVAL,
       {.name = "poll", .error = EINVAL}},
      {"closed descriptor", closed, EBADF},
      {"reader gone", reader_gone, EPIPE},
      {"reading end", [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); },
       EBADF},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const int fd = r.open();
    std::size_t calls = 0;
    {
      const fault_injection counting({.failures = false, .failing = r.failing});
      EXPECT_EQ(write_all(fd, "12345", 5), r.error);
      calls = counting.calls_of("write");
    }
    // A failure that waiting cannot mend is not tried again.
    EXPECT_EQ(calls, 1U);
    close(fd);
  }
  close(full_pipe_reader);
}

// The sixteen lines, printed through the gathering stream, leave in one
// write when it is closed, and a failure is kept with its reason and not
// tried again.
TEST(GatheredOutput, TheLinesLeaveInOneWriteOrFailOnce) {
  const std::string digits(80, '9');
  const std::string lines = oracle_output(digits).substr(prompt_text.size());
  const big_int input = record_of(digits);
  for (unsigned seed = 0; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const sink s = socket_sink(SOCK_SEQPACKET);
    const fault_plan plan = {.seed = seed};
    static gathered_output output;
    const delivery d = deliver(
        s,
        [&] {
          // The stream closes a descriptor of its own.
          std::FILE *const stream = open_gathered(dup(s.writer), &output);
          if (stream == nullptr) {
            return errno;
          }
          print_chain(&input, stream);
          return close_gathered(stream, &output);
        },
        seed == 0 ? nullptr : &plan);
    EXPECT_EQ(d.error, 0);
    ASSERT_EQ(d.arrived.size(), 1U);
    EXPECT_EQ(d.arrived[0], lines);
  }

  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  static gathered_output output;
  std::FILE *stream = open_gathered(full, &output);
  ASSERT_NE(stream, nullptr);
  // The close fails too: the first failure is the one reported.
  const fault_injection counting(
      {.failures = false, .failing = {.name = "close", .error = EIO}});
  std::fputs(lines.c_str(), stream);
  EXPECT_NE(std::fflush(stream), 0);
  std::fputs(lines.c_str(), stream);
  EXPECT_EQ(close_gathered(stream, &output), ENOSPC);
  EXPECT_EQ(counting.calls_of("write"), 1U);
  EXPECT_EQ(counting.injected(), 1U);
  // Closed all the same.
  EXPECT_EQ(fcntl(full, F_GETFD), -1);
}

// What the stream and its descriptor report when they are made and closed:
// a write lost at the close is a failure, an interrupted close is not, a
// flush that wrote is no failure, and without a stream nothing is printed.
TEST(GatheredOutput, MakingAndClosingReportTheirFailures) {
  struct row {
    std::string name;
    failing_call failing;
    int error;
    std::string delivered;
    bool flushed = false; // flushed between two lines
  };
  const row rows[] = {
      {"no failure", {}, 0, "12\n34\n"},
      {"flushed after a line", {}, 0, "12\n34\n", true},
      {"no stream to be had",
       {.name = "fopencookie", .error = ENOMEM},
       ENOMEM,
       ""},
      {"write lost at the close",
       {.name = "close", .error = EIO},
       EIO,
       "12\n34\n"},
      {"quota exceeded at the close",
       {.name = "close", .error = EDQUOT},
       EDQUOT,
       "12\n34\n"},
      {"close interrupted", {.name = "close", .error = EINTR}, 0, "12\n34\n"},
      // Its lines written, the C library's own close of the stream fails.
      {"the stream's close fails by itself",
       {.name = "fclose", .error = ENOMEM},
       ENOMEM,
       "12\n34\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const sink s = pipe_sink();
    static gathered_output output;
    {
      const fault_injection injection(
          {.failures = false, .failing = r.failing});
      std::FILE *const stream = open_gathered(s.writer, &output);
      if (stream == nullptr) {
        EXPECT_EQ(errno, r.error);
      } else {
        std::fputs("12\n", stream);
        if (r.flushed) {
          EXPECT_EQ(std::fflush(stream), 0);
        }
        std::fputs("34\n", stream);
        EXPECT_EQ(close_gathered(stream, &output), r.error);
      }
    }
    if (fcntl(s.writer, F_GETFD) >= 0) {
      // Only where no stream was made is the descriptor still the caller's.
      EXPECT_STREQ(r.failing.name, "fopencookie");
      close(s.writer);
    }
    char got[16] = {};
    EXPECT_EQ(read(s.reader, got, sizeof got - 1),
              static_cast<ssize_t>(r.delivered.size()));
    EXPECT_EQ(std::string(got), r.delivered);
    close(s.reader);
  }
}

} // namespace
