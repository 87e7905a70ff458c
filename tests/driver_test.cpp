// SPDX-License-Identifier: MIT
// The built program, run through pipes as a user's shell would run it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/base/descriptors.h"
#include "support/base/machine.h"
#include "support/base/temporary.h"
#include "support/base/text.h"
#include "support/oracle/oracle.h"
#include "support/process/expect_run.h"
#include "support/process/process.h"
#include "support/records/record.h"
#include "support/rows/rows_made.h"

namespace {

const std::string program = program_under_test(TESSIVAR_PATH);

std::string read_file(const std::string &name) {
  return file_text(std::string(TESSIVAR_TEST_DATA) + "/" + name);
}

run_result run_with_input(std::string input) {
  return run_program(program, {.input = from_text(std::move(input))});
}

TEST(Driver, WorkedExample) {
  expect_success(run_with_input(read_file("123.in")), read_file("123.out"));
}

TEST(Driver, UsesTheDigitsAtTheEndOfTheFirstToken) {
  const std::string nines80(80, '9');
  struct row {
    std::string name;
    std::string input;
    std::string digits; // the run of digits the output is made from
  };
  const row rows[] = {
      {"leading zeros", "007\n", "007"},
      {"sign", "-5\n", "5"},
      {"letter inside", "4a2\n", "2"},
      {"no trailing digits", "12abc\n", ""},
      {"second token unused", "123 456\n", "123"},
      {"second line unused", "31\n77\n", "31"},
      {"blank lines and spaces before", "\n\n   \t 42\n", "42"},
      {"zero", "0\n", "0"},
      {"empty input", "", ""},
      {"only white space", " \n\t\r\n", ""},
      {"eighty nines", nines80 + "\n", nines80},
      {"no line end", "123", "123"},
      {"more than eighty digits", concat("4", nines80), nines80},
      {"digits beyond the first eighty bytes",
       concat(std::string(100, 'x'), "65"), "65"},
      {"long run cut at the top",
       concat(std::string(90, '1'), "2", std::string(79, '3')),
       concat("2", std::string(79, '3'))},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    expect_success(run_with_input(r.input), oracle_output(r.digits));
  }
}

TEST(Driver, EightyNinesOverflowAndDoNotReturn) {
  const std::string nines80(80, '9');
  const run_result r = run_with_input(nines80);
  ASSERT_EQ(r.exit_code, 0);
  const std::string first =
      prompt_text + nines80 + " * 2 = " + std::string(79, '9') + "8\n";
  EXPECT_NE(r.out.find(first), std::string::npos);
  EXPECT_FALSE(r.out.ends_with(" / 2 = " + nines80 + "\n"));
}

TEST(Driver, ShowsZeroForAnEmptyValue) {
  const run_result r = run_with_input("abc");
  EXPECT_TRUE(r.out.starts_with(prompt_text + "0 * 2 = 0\n"));
  EXPECT_TRUE(r.out.ends_with("\n0 / 2 = 0\n"));
}

// A failed read is not the end of the input: the run stops with the reason
// and prints no result.
TEST(Driver, ReadErrorsEndTheRunWithTheReason) {
  struct row {
    std::string name;
    const char *path; // opened as standard input, or nullptr for closed
    int flags;
    int error;
  };
  const row rows[] = {
      {"directory", "/", O_RDONLY, EISDIR},
      {"closed descriptor", nullptr, 0, EBADF},
      {"write-only descriptor", "/dev/null", O_WRONLY, EBADF},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const int fd = r.path == nullptr ? -1 : open(r.path, r.flags | O_CLOEXEC);
    ASSERT_TRUE(r.path == nullptr || fd >= 0);
    const run_result result = run_program(
        program,
        {.in = fd < 0 ? stdin_kind::closed : stdin_kind::given, .in_fd = fd});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, std::string("tessivar: read error: ") +
                              std::strerror(r.error) + "\n");
    EXPECT_EQ(result.out, prompt_text);
    if (fd >= 0) {
      close(fd);
    }
  }
}

// Standard input holding `text`, read from the start, of the given kind.
int input_of_kind(const std::string &kind, const std::string &text) {
  descriptor_ends ends;
  if (kind == "file") {
    EXPECT_EQ(make_file(text, 0, false, &ends), 0);
    return ends.reader;
  }
  EXPECT_EQ(kind == "pipe" ? make_pipe(0, &ends)
                           : make_socket_pair(SOCK_STREAM, &ends),
            0);
  // The whole text fits in the pipe's or socket's buffer.
  EXPECT_EQ(write_whole(ends.writer, text), 0);
  close(ends.writer);
  return ends.reader;
}

// A pipe is looked at through a copy, a pipe of the program's own: with
// fewer than two descriptors to spare it cannot be made, and the run stops
// before it takes anything. Reading a byte at a time instead would break
// the packets of a packet-mode pipe, which looks like any other.
TEST(Driver, APipeWithoutTwoSpareDescriptorsIsAReadErrorAndLeftWhole) {
  if (under_emulation()) {
    GTEST_SKIP() << "the emulator needs descriptors of its own";
  }
  const std::string input = "12 rest\n";
  const int in = input_of_kind("pipe", input);
  // One to spare, which the dynamic loader needs for a moment.
  const run_result result = run_program(
      program, {.in = stdin_kind::given, .in_fd = in, .in_child = [] {
                  constexpr int open_files = 4;
                  // None of the test's own descriptors is left in the way:
                  // only those below the limit could be.
                  for (int fd = 3; fd < open_files; ++fd) {
                    close(fd);
                  }
                  const rlimit limit = {open_files, open_files};
                  setrlimit(RLIMIT_NOFILE, &limit);
                }});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            concat("tessivar: read error: ", std::strerror(EMFILE), "\n"));
  EXPECT_EQ(result.out, prompt_text);
  char rest[16] = {};
  EXPECT_EQ(read(in, rest, sizeof rest - 1),
            static_cast<ssize_t>(input.size()));
  EXPECT_EQ(std::string(rest), input);
  close(in);
}

// All that reads of `fd` get until its end of input.
std::string read_to_end(int fd) {
  std::string rest;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    rest.append(buffer, static_cast<std::size_t>(n));
  }
  return rest;
}

// What follows the token and its separator stays for whoever reads the
// descriptor next.
TEST(Driver, LeavesWhatFollowsTheTokenForTheNextReader) {
  // White space and token of a page, more than fits in one small read.
  const std::string exact = concat("\n", std::string(4095, '1'));
  const std::string mebibyte(1 << 20, '7');
  struct row {
    std::string name;
    std::vector<std::string> kinds;
    std::string input;
    std::string digits;
    std::string rest;
  };
  const row rows[] = {
      {"second token and line",
       {"file", "pipe", "socket"},
       "123 456\n789\n",
       "123",
       "456\n789\n"},
      {"blank lines before",
       {"file", "pipe", "socket"},
       "\n\n  42\n\nnext\n",
       "42",
       "\nnext\n"},
      {"4096 bytes before the separator",
       {"file", "pipe", "socket"},
       concat(exact, "\trest\n"),
       exact.substr(1),
       "rest\n"},
      {"one mebibyte token",
       {"file"},
       concat(" ", mebibyte, "\nnext"),
       mebibyte,
       "next"},
      {"end of input ends the token",
       {"file", "pipe", "socket"},
       "99",
       "99",
       ""},
  };
  for (const row &r : rows) {
    for (const std::string &kind : r.kinds) {
      SCOPED_TRACE(r.name + " from a " + kind);
      const int fd = input_of_kind(kind, r.input);
      expect_success(
          run_program(program, {.in = stdin_kind::given, .in_fd = fd}),
          oracle_output(r.digits));
      EXPECT_EQ(read_to_end(fd), r.rest);
      close(fd);
    }
  }
}

// Waits until the child is asleep, in a read or a write that cannot go on,
// or ten seconds pass.
void wait_until_asleep(pid_t pid) {
  for (int waited = 0; waited < 10000 && process_state(pid) != 'S'; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Long enough for a wait that has just begun to be a wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void stop_and_continue(pid_t pid) {
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(kill(pid, SIGCONT), 0);
}

// The sanitizers' and gcov's runtimes make write calls of their own, a
// varying number, so that there only the messages of a sequenced-packet
// socket count the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(TESSIVAR_INSTRUMENTED)
constexpr bool instrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif
#else
constexpr bool instrumented = false;
#endif

// What the program itself wrote to standard error: where gcov's runtime
// cannot write its counts (under a file size limit), it adds lines of its
// own.
std::string own_messages(const std::string &err) {
  if (!instrumented) {
    return err;
  }
  std::string own;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
    const std::string line = err.substr(at, end - at);
    if (!line.starts_with("libgcov profiling error:")) {
      own += line;
    }
    at = end;
  }
  return own;
}

// Every kind of standard output: what reaches it, the status, the message,
// and what is left of the input. The prompt is written before anything is
// read, so when it cannot be written the input stays whole.
TEST(Driver, EveryKindOfOutputGetsAllOrAnHonestFailure) {
  const std::string digits(80, '9');
  const std::string input = digits + "\nrest\n";
  const auto ignore_sigpipe = [] { signal(SIGPIPE, SIG_IGN); };
  // Where the run fails: nowhere, at the prompt, at the results, or once
  // all is written, when standard output is closed.
  enum class fails { no, prompt, results, close };
  struct row {
    std::string name;
    run_options options;
    fails where = fails::no;
    int error = 0;  // the errno the message gives
    int signal = 0; // the signal that ends the run instead
    // Each write is taken whole: the prompt, then all results in one.
    bool whole_writes = false;
    // The program with a call made to fail, as the environment names it.
    bool with_faults = false;
  };
  const row rows[] = {
      {"file", {.out = stdout_kind::file}, fails::no, 0, 0, true},
      {"pipe", {.out = stdout_kind::pipe}, fails::no, 0, 0, true},
      {"FIFO", {.out = stdout_kind::fifo}, fails::no, 0, 0, true},
      {"sequenced-packet socket",
       {.out = stdout_kind::messages},
       fails::no,
       0,
       0,
       true},
      {"stream socket",
       {.out = stdout_kind::stream_socket},
       fails::no,
       0,
       0,
       true},
      {"terminal", {.out = stdout_kind::terminal}, fails::no, 0, 0, true},
      {"/dev/null", {.out = stdout_kind::dev_null}, fails::no, 0, 0, true},
      {"non-blocking pipe, full, drained later",
       {.out = stdout_kind::full_pipe,
        .while_running = [](pid_t pid, int, int) { wait_until_asleep(pid); }}},
      {"non-blocking socket, full, drained later",
       {.out = stdout_kind::full_socket,
        .while_running = [](pid_t pid, int, int) { wait_until_asleep(pid); }}},
      {"socket with a send timeout, full, stopped and continued",
       {.out = stdout_kind::timed_socket,
        .while_running =
            [](pid_t pid, int, int) {
              wait_until_asleep(pid);
              stop_and_continue(pid);
            }}},
      {"/dev/full", {.out = stdout_kind::dev_full}, fails::prompt, ENOSPC},
      {"closed", {.out = stdout_kind::closed}, fails::prompt, EBADF},
      {"reader gone, SIGPIPE ignored",
       {.out = stdout_kind::reader_gone, .in_child = ignore_sigpipe},
       fails::prompt,
       EPIPE},
      {"reader gone, SIGPIPE at its default",
       {.out = stdout_kind::reader_gone},
       fails::prompt,
       0,
       SIGPIPE},
      // The prompt fits and only the write of the results fails.
      {"file size limit after the prompt",
       {.out = stdout_kind::file,
        .in_child =
            [] {
              signal(SIGXFSZ, SIG_IGN);
              const rlimit limit = {prompt_text.size(), prompt_text.size()};
              setrlimit(RLIMIT_FSIZE, &limit);
            }},
       fails::results,
       EFBIG},
      // As a file system that reports a lost write only at the close.
      {"a write lost at the close",
       {.environment = {concat("TESSIVAR_FAULT=close:", std::to_string(EIO),
                               ":1")}},
       fails::close,
       EIO,
       0,
       false,
       true},
      // Then nothing is printed, and nothing read.
      {"no stream to gather the results in",
       {.environment = {concat("TESSIVAR_FAULT=fopencookie:",
                               std::to_string(ENOMEM))}},
       fails::prompt,
       ENOMEM,
       0,
       false,
       true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.options.out == stdout_kind::terminal && !pseudo_terminals_here()) {
      row_not_made(r.name);
      continue;
    }
    row_made();
    const int in = input_of_kind("file", input);
    run_options options = r.options;
    options.in = stdin_kind::given;
    options.in_fd = in;
    const run_result result =
        run_program(r.with_faults ? TESSIVAR_WITH_FAULTS : program, options);
    const std::string rest = read_to_end(in);
    close(in);

    EXPECT_EQ(result.signal, r.signal);
    EXPECT_EQ(result.exit_code, r.signal != 0          ? -1
                                : r.where == fails::no ? 0
                                                       : 1);
    EXPECT_EQ(
        own_messages(result.err),
        r.error == 0
            ? ""
            : concat("tessivar: write error: ", std::strerror(r.error), "\n"));
    EXPECT_EQ(rest, r.where == fails::prompt ? input : "rest\n");
    std::string delivered;
    if (r.where == fails::no || r.where == fails::close) {
      delivered = oracle_output(digits);
    } else if (r.where == fails::results) {
      delivered = prompt_text;
    }
    if (r.options.out == stdout_kind::dev_null) {
      delivered.clear();
    }
    // A full pipe or socket still holds what filled it, before the output.
    const std::size_t filled =
        std::min(result.out.find_first_not_of('f'), result.out.size());
    EXPECT_TRUE(result.out.substr(filled) == delivered)
        << "delivered " << result.out.size() - filled << " bytes of "
        << delivered.size() << ":\n"
        << result.out.substr(filled, 200);
    if (r.whole_writes && !instrumented) {
      EXPECT_EQ(result.write_calls, 2);
    }
    if (r.options.out == stdout_kind::messages) {
      EXPECT_EQ(result.out_writes, 2);
    }
  }
  end_of_rows();
}

} // namespace
