// SPDX-License-Identifier: MIT
// The program under input and output that a careless caller or an attacker
// might hand it: huge tokens, odd bytes, every separator, vanished readers.
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/base/descriptors.h"
#include "support/base/machine.h"
#include "support/base/text.h"
#include "support/oracle/oracle.h"
#include "support/process/expect_run.h"
#include "support/process/process.h"
#include "support/records/record.h"

namespace {

const std::string program = program_under_test(TESSIVAR_PATH);

// `count` copies of `pattern`, then `tail`: streamed, never held whole in
// memory.
input_source repeated(const std::string &pattern, std::size_t count,
                      const std::string &tail) {
  // Copied out a block at a time, from any offset within the pattern.
  constexpr std::size_t block_size = std::size_t{1} << 16;
  const std::size_t size = count * pattern.size();
  std::string block;
  while (block.size() < block_size + pattern.size()) {
    block += pattern;
  }
  return [=, produced = std::size_t{0}](char *buffer,
                                        std::size_t room) mutable {
    const std::size_t total = size + tail.size();
    const std::size_t n = std::min(room, total - produced);
    for (std::size_t done = 0; done < n;) {
      const std::size_t at = produced + done;
      if (at < size) {
        const std::size_t piece = std::min({n - done, size - at, block_size});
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
  // The token's end, longer than the digits the program keeps.
  std::string end;
  for (std::size_t i = size - 6 * pattern.size(); i < size; ++i) {
    end += pattern[i % pattern.size()];
  }
  expect_digits(huge, end);
  RecordProperty("peak_rss_kib_256mib_token", std::to_string(huge.max_rss_kib));
  std::printf("peak memory: %ld KiB for a 4-byte input, %ld KiB for a 256 MiB "
              "token\n",
              small.max_rss_kib, huge.max_rss_kib);
  EXPECT_LE(huge.max_rss_kib, small.max_rss_kib + 1024);
#if !defined(__SANITIZE_ADDRESS__)
  // Under an emulator the emulator's own memory is measured.
  if (!under_emulation()) {
    EXPECT_LE(huge.max_rss_kib, 8 * 1024);
  }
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

// Standard input inherited in non-blocking mode, as a parent process may
// leave it: the program waits for the token as it would on a blocking one.
TEST(HostileInput, NonBlockingInputIsWaitedFor) {
  const std::vector<std::string> pieces = {"12", "34\n"};
  std::size_t next = 0;
  const input_source late = [&](char *buffer, std::size_t) -> std::size_t {
    if (next == pieces.size()) {
      return 0;
    }
    // Long enough for the program to find nothing there yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string &piece = pieces[next++];
    piece.copy(buffer, piece.size());
    return piece.size();
  };
  expect_digits(
      run_program(program, {.input = late, .nonblocking_input = true}), "1234");
}

// A read that is interrupted is retried. A stream socket with a receive
// timeout is one of the descriptors whose reads a stop and continue
// interrupt with EINTR even when the process has no signal handlers.
TEST(HostileInput, InterruptedReadIsRetried) {
  descriptor_ends ends;
  ASSERT_EQ(make_socket_pair(SOCK_STREAM, &ends, false), 0);
  const int fds[2] = {ends.reader, ends.writer};
  const timeval timeout = {60, 0};
  ASSERT_EQ(
      setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
  const auto interrupt = [&](pid_t pid, int, int) {
    ASSERT_EQ(write(fds[1], "1", 1), 1);
    // Once the program has taken the first byte and sleeps again, it is
    // waiting in a read for the rest.
    for (int waited = 0; waited < 10000; ++waited) {
      int queued = -1;
      if (ioctl(fds[0], FIONREAD, &queued) == 0 && queued == 0 &&
          process_state(pid) == 'S') {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_EQ(write(fds[1], "23\n", 3), 3);
  };
  expect_digits(run_program(program, {.in = stdin_kind::given,
                                      .in_fd = fds[0],
                                      .while_running = interrupt}),
                "123");
  close(fds[0]);
  close(fds[1]);
}

// The program keeps no large buffer on the stack.
TEST(HostileInput, RunsOnASmallStack) {
  struct row {
    std::string name;
    rlim_t stack;
    std::size_t environment;
  };
  const row rows[] = {
      {"32 KiB", rlim_t{32} << 10, 0},
      {"128 KiB with 100 KiB of environment", rlim_t{128} << 10,
       std::size_t{100} << 10},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
    for (std::size_t size = 0; size < r.environment; size += 1024) {
      environment.push_back(
          concat("FILLER", std::to_string(size), "=", std::string(1000, 'e')));
    }
    const rlim_t stack = r.stack;
    expect_digits(
        run_program(program, {.input = from_text("123\n"),
                              .environment = environment,
                              .in_child =
                                  [stack] {
                                    const rlimit limit = {stack, stack};
                                    setrlimit(RLIMIT_STACK, &limit);
                                  }}),
        "123");
  }
}

} // namespace

namespace {

// A count the kernel keeps for process `pid`, from /proc/<pid>/`file`.
long proc_count(pid_t pid, const std::string &file, const std::string &name) {
  std::ifstream counts("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string word; counts >> word;) {
    if (word == name) {
      long value = -1;
      counts >> value;
      return value;
    }
  }
  return -1;
}

// A timer's reads never give white space, so its token never ends: each
// read waits for the next tick (in poll, since this timer does not block),
// and the program never spins.
TEST(HostileInput, TimerWithoutEndIsWaitedOnWithoutSpinning) {
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
  ASSERT_GE(timer, 0);
  const itimerspec every_10_ms = {{0, 10'000'000}, {0, 10'000'000}};
  ASSERT_EQ(timerfd_settime(timer, 0, &every_10_ms, nullptr), 0);
  long reads = -1;
  const auto watch = [&](pid_t pid, int, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    reads = proc_count(pid, "io", "syscr:");
    kill(pid, SIGKILL);
  };
  const run_result r = run_program(
      program,
      {.in = stdin_kind::given, .in_fd = timer, .while_running = watch});
  close(timer);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, prompt_text);
  // About 50 ticks in half a second; a spinning reader makes millions of
  // calls.
  EXPECT_GT(reads, 10);
  EXPECT_LT(reads, 500);
}

} // namespace
