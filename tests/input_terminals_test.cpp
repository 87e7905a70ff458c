// SPDX-License-Identifier: MIT
// The token reader on terminals: the end of input, hang-ups while it waits,
// a failure after the token, and a background process that may not read.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/channels.h"
#include "support/reader_rows.h"
#include "support/text.h"
#include <csignal>
#include <cstring>

#include "input.h"

TEST(ReadTerminal, EndsHangUpsAndFailuresGiveTheirReason) {
  expect_rows({
      {.name = "Ctrl-D at a canonical terminal",
       .open =
           [] { return typed(terminal_channel(line_mode::canonical), "\x04"); },
       .value = "",
       .may_be_missing = true},
      {.name = "raw terminal with VMIN 0, the rest of the line not yet typed",
       .open =
           [] {
             channel c = typed(terminal_channel(line_mode::raw), "12 ");
             termios mode{};
             tcgetattr(c.reader, &mode);
             mode.c_cc[VMIN] = 0;
             mode.c_cc[VTIME] = 0;
             tcsetattr(c.reader, TCSANOW, &mode);
             return c;
           },
       .value = "12",
       .may_be_missing = true},
      {.name = "canonical terminal hung up while waited on",
       .open = [] { return terminal_channel(line_mode::canonical); },
       .value = "",
       .may_be_missing = true,
       .later = hang_up},
      {.name = "raw terminal hung up while the rest of the line is taken",
       .open = [] { return typed(terminal_channel(line_mode::raw), "34 "); },
       .value = "34",
       .may_be_missing = true,
       .later = hang_up},
      {.name = "pseudo-terminal's master side, its slave closed",
       .open = [] { return typed(terminal_master_channel(), "56"); },
       .value = "56",
       .may_be_missing = true,
       .later = hang_up},
      {.name = "the rest of a raw terminal's line cannot be read",
       .open =
           [] {
             channel c = terminal_channel(line_mode::raw);
             if (c.writer >= 0) {
               write_all(c.writer, "12 rest\n");
             }
             return c;
           },
       .failing = {.name = "read", .error = EIO, .after = 3, .fd = -2},
       .error = EIO,
       .may_be_missing = true},
  });
}

// A process in the background may not read its terminal: that EIO comes
// without a hang-up and stays an error.
TEST(ReadTerminal, BackgroundProcessMayNotReadIt) {
  const channel c = terminal_channel(line_mode::canonical);
  if (c.reader < 0) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    // A session of its own, which the terminal controls, and a second
    // process group in it, which is then in the background.
    setsid();
    ioctl(c.reader, TIOCSCTTY, 0);
    const pid_t background = fork();
    if (background == 0) {
      // A read that neither fails nor ends is a failure too.
      alarm(20);
      setpgid(0, 0);
      signal(SIGTTIN, SIG_IGN);
      token_tail tail{};
      _exit(read_token(c.reader, &tail));
    }
    int status = 0;
    waitpid(background, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 255);
  }
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EIO) << std::strerror(WEXITSTATUS(status));
  close(c.reader);
  close(c.writer);
}
