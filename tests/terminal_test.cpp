// SPDX-License-Identifier: MIT
// The program on a pseudo-terminal, as a person at a keyboard meets it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/base/machine.h"
#include "support/base/temporary.h"
#include "support/base/text.h"
#include "support/oracle/oracle.h"
#include "support/process/process.h"

namespace {

// Reads from the terminal until `done` holds for what has arrived, the other
// side closes, or ten seconds pass without a byte.
template <typename Done>
void read_until(int fd, std::string &screen, Done done) {
  while (!done(screen)) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) {
      return;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      return; // EIO once the program has closed its side
    }
    screen.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string with_crlf(const std::string &text) {
  std::string converted;
  for (char c : text) {
    converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return converted;
}

const std::string prompt = with_crlf(prompt_text);
const std::string program = program_under_test(TESSIVAR_PATH);

// Whether what is on the screen is all of `expected`, or can no longer
// become it: a wrong byte ends the wait at once.
auto complete_or_wrong(const std::string &expected) {
  return [&expected](const std::string &screen) {
    return screen.size() >= expected.size() ||
           expected.compare(0, screen.size(), screen) != 0;
  };
}

// The program's screen when "123" is typed at its prompt: the terminal
// echoes the typed line and turns each line feed into CR LF.
std::string screen_for_123() {
  std::string expected = with_crlf(oracle_output("123"));
  expected.insert(prompt.size(), "123\r\n");
  return expected;
}

// Starts `argv` on a new pseudo-terminal; `nonblocking` leaves the
// terminal's descriptors in non-blocking mode, as a careless parent might.
pid_t start_on_terminal(int &terminal, std::vector<std::string> argv,
                        bool nonblocking) {
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (nonblocking) {
      fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    }
    std::vector<char *> args(argv.size() + 1, nullptr);
    std::transform(argv.begin(), argv.end(), args.begin(),
                   [](std::string &arg) { return arg.data(); });
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

TEST(Terminal, PromptsThenAnswersTheTypedNumber) {
  if (!pseudo_terminals_here()) {
    GTEST_SKIP() << "no pseudo-terminal can be opened here";
  }
  for (const bool nonblocking : {false, true}) {
    SCOPED_TRACE(nonblocking ? "non-blocking terminal" : "terminal");
    int terminal = -1;
    const pid_t pid =
        start_on_terminal(terminal, program_command(program), nonblocking);
    ASSERT_GE(pid, 0);

    std::string screen;
    read_until(terminal, screen, complete_or_wrong(prompt));
    // Nothing has been typed yet: the prompt is on the screen while the
    // program waits, even where its reads return at once with EAGAIN.
    EXPECT_EQ(screen, prompt);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended before any input";

    ASSERT_EQ(write(terminal, "123\n", 4), 4);
    const std::string expected = screen_for_123();
    read_until(terminal, screen, complete_or_wrong(expected));
    if (screen == expected) {
      // Then the program closes its side as it exits.
      read_until(terminal, screen, [](const std::string &) { return false; });
    }
    close(terminal);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(screen, expected);
  }
}

// Lines typed ahead: the program takes the whole line that holds its token,
// so " 456" never reaches the shell, and leaves the next line to whatever
// reads the terminal after it.
TEST(Terminal, LineTypedAheadStaysForTheNextProgram) {
  if (!pseudo_terminals_here()) {
    GTEST_SKIP() << "no pseudo-terminal can be opened here";
  }
  int terminal = -1;
  std::vector<std::string> shell = {
      "/bin/sh", "-c",
      "\"$@\"; status=$?; IFS= read -r line; echo \"next:$status:$line\"",
      "sh"};
  const std::vector<std::string> command = program_command(program);
  shell.insert(shell.end(), command.begin(), command.end());
  const pid_t pid = start_on_terminal(terminal, shell, false);
  ASSERT_GE(pid, 0);
  ASSERT_EQ(write(terminal, "123 456\n789\n", 12), 12);
  std::string screen;
  read_until(terminal, screen, [](const std::string &) { return false; });
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_NE(
      screen.find(with_crlf(oracle_output("123").substr(prompt_text.size()))),
      std::string::npos)
      << screen;
  EXPECT_TRUE(screen.ends_with("next:0:789\r\n")) << screen;
}

// A hang-up of the controlling terminal sends SIGHUP, which ends the
// program as it ends cat; where SIGHUP is ignored, the hang-up is the end
// of input, and the lines show 0 wherever the output goes.
TEST(Terminal, AHangUpEndsTheProgramUnlessSIGHUPIsIgnored) {
  if (!pseudo_terminals_here()) {
    GTEST_SKIP() << "no pseudo-terminal can be opened here";
  }
  const std::string out = temporary_directory() + "/tessivar-hang-up.out";
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGHUP ignored" : "SIGHUP as it comes");
    std::vector<std::string> shell = {
        "/bin/sh", "-c",
        concat(ignored ? "trap '' HUP; " : "", "exec \"$@\" >", out), "sh"};
    const std::vector<std::string> command = program_command(program);
    shell.insert(shell.end(), command.begin(), command.end());
    int terminal = -1;
    const pid_t pid = start_on_terminal(terminal, shell, false);
    ASSERT_GE(pid, 0);
    // The prompt goes to the file: the program waits once it is there.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!std::filesystem::exists(out) ||
            std::filesystem::file_size(out) < prompt_text.size()) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(file_text(out), oracle_output(""));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    }
    unlink(out.c_str());
  }
}

} // namespace
