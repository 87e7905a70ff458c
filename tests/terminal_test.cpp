// The program on a pseudo-terminal, as a person at a keyboard meets it.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/oracle.h"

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

TEST(Terminal, PromptsThenAnswersTheTypedNumber) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(TESSIVAR_PATH, TESSIVAR_PATH, static_cast<char *>(nullptr));
    _exit(127);
  }

  const std::string prompt = "Tessivar\r\n\r\nPlease enter a number: ";
  std::string screen;
  read_until(terminal, screen,
             [&](const std::string &s) { return s.size() >= prompt.size(); });
  // Nothing has been typed yet: the prompt is on the screen while the
  // program waits.
  EXPECT_EQ(screen, prompt);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended before any input";

  ASSERT_EQ(write(terminal, "123\n", 4), 4);
  read_until(terminal, screen, [](const std::string &) { return false; });
  close(terminal);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The terminal echoes the typed line and turns each line feed into CR LF.
  std::string expected = with_crlf(oracle_output("123"));
  expected.insert(prompt.size(), "123\r\n");
  EXPECT_EQ(screen, expected);
}

} // namespace
