// SPDX-License-Identifier: MIT
// The token reader on terminals: a master side a byte of data at a time, in
// packet mode or not, where its mode and queue can be asked and where they
// cannot; the end of input, hang-ups while it waits, failures mid-token and
// after it, and a background process that may not read.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/base/text.h"
#include "support/reader_rows/reader_rows.h"
#include <csignal>
#include <cstring>

#include "input.h"

namespace {

// A master side in packet mode whose slave side has flushed and restarted
// its output, which the master side hears of as a status packet, then
// written `text`.
maker reported_then_typed(const std::string &text) {
  return typed(and_then(master_side_maker(true),
                        [](descriptor_ends *e) {
                          tcflush(e->writer, TCOFLUSH);
                          tcflow(e->writer, TCOOFF);
                          tcflow(e->writer, TCOON);
                          return 0;
                        }),
               text);
}

} // namespace

// A packet-mode master side hands each read a status byte before any data,
// and a read of one byte gets that alone: the reads take one byte of data
// each, so the bytes after the separator stay. Where the mode cannot be
// asked, nor perhaps the queue, the reads are of one byte, and packet mode
// is found out rather than read for ever.
TEST(ReadTerminal,
     AMasterSideIsReadAByteOfDataAtATimeWhetherItsModeCanBeToldOrNot) {
  const maker zero_in_the_token =
      typed(master_side_maker(), concat("6", std::string(1, '\0'), "4 rest\n"));
  // After the questions of the kind and of the mode (which the rows make
  // fail by packet_mode_unknown), every ioctl on the reader fails: each
  // question of the queue. A thousand are enough for any row, and let a
  // reader that asks for ever end within the test's time.
  const failing_call queue_unknown = {
      .name = "ioctl", .error = EPERM, .after = 2, .times = 1000, .fd = -2};
  expect_rows({
      {.name = "data only",
       .open = typed(master_side_maker(true), "78 rest\n"),
       .value = "78",
       .left = "rest\n",
       .status_bytes = true,
       .most_read = 6,
       .may_be_missing = true},
      {.name = "a status report before the data is taken",
       .open = reported_then_typed("\t91\nrest"),
       .value = "91",
       .left = "rest",
       .status_bytes = true,
       .most_read = 9,
       .may_be_missing = true},
      // The status report comes once a byte of data has been read: a read
      // of it holds no data, whatever the buffer held before.
      {.name = "a status report in the middle of the token",
       .open = typed(master_side_maker(true), "9"),
       .value = "9",
       .left = "rest",
       .status_bytes = true,
       .may_be_missing = true,
       .later =
           [](fed_descriptor *d) {
             tcflow(d->ends.writer, TCOOFF);
             tcflow(d->ends.writer, TCOON);
             feed_bytes(d, " rest");
           }},
      {.name = "its slave closed mid-token",
       .open = typed(master_side_maker(true), "5"),
       .value = "5",
       .may_be_missing = true,
       .later = close_writing_end},
      // Where the kernel cannot tell the mode, the reads are of one byte,
      // right where packet mode is off.
      {.name = "a read fails without a hang-up",
       .open = typed(master_side_maker(true), "12 rest"),
       .failing = {.name = "read", .error = EIO, .fd = -2},
       .error = EIO,
       .may_be_missing = true},
      // Then each read of a byte is watched: the queue asked before it, and
      // after it where the byte is 0.
      {.name = "the mode cannot be told, packet mode off",
       .open = typed(master_side_maker(), "64 rest\n"),
       .failing = {.name = "ioctl", .error = EINVAL, .after = 1, .fd = -2},
       .value = "64",
       .left = "rest\n",
       .most_read = 3,
       .calls = {{"ioctl", 5}},
       .may_be_missing = true},
      {.name = "the mode cannot be told, its slave closed mid-token",
       .open = typed(master_side_maker(), "56"),
       .failing = {.name = "ioctl", .error = EINVAL, .after = 1, .fd = -2},
       .value = "56",
       .may_be_missing = true,
       .later = close_writing_end},
      // A 0 byte with more queued behind it is data: the read took it.
      {.name = "the mode cannot be told, a 0 byte of data in the token",
       .open = zero_in_the_token,
       .failing = {.name = "ioctl", .error = EINVAL, .after = 1, .fd = -2},
       .value = concat(std::string(1, '\0'), "4"),
       .left = "rest\n",
       .may_be_missing = true},
      // A 0 byte that arrives alone, with nothing queued before the read,
      // is data: only a read that leaves a queue as it found it took none.
      {.name = "the mode cannot be told, a 0 byte arriving alone",
       .open = master_side_maker(),
       .failing = {.name = "ioctl", .error = EINVAL, .after = 1, .fd = -2},
       .value = std::string("\0"
                            "5",
                            2),
       .left = "rest\n",
       .may_be_missing = true,
       .later =
           [](fed_descriptor *d) {
             feed_bytes(d, std::string(1, '\0'));
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             feed_bytes(d, "5 rest\n");
           }},
      {.name = "the mode cannot be told, a read fails without a hang-up",
       .open = typed(master_side_maker(), "12 rest"),
       .failing = {.name = "read", .error = EIO, .fd = -2},
       .error = EIO,
       .may_be_missing = true,
       .packet_mode_unknown = true},
      // Where the queue cannot be asked either, as a sandbox that filters
      // ioctl gives, every 0 is taken for a status byte: data without one
      // is read right, and packet mode ends in the reason at its first read.
      {.name = "neither the mode nor the queue can be told, packet mode off",
       .open = typed(master_side_maker(), "64 rest\n"),
       .failing = queue_unknown,
       .failed = 3,
       .value = "64",
       .left = "rest\n",
       .most_read = 3,
       .may_be_missing = true,
       .packet_mode_unknown = true},
      {.name = "neither the mode nor the queue can be told, a 0 byte of data",
       .open = zero_in_the_token,
       .failing = queue_unknown,
       .failed = 2,
       .error = ENOSYS,
       .left = "4 rest\n",
       .most_read = 2,
       .may_be_missing = true,
       .packet_mode_unknown = true},
      {.name = "neither the mode nor the queue can be told, packet mode on",
       .open = typed(master_side_maker(true), "64 rest\n"),
       .failing = queue_unknown,
       .error = ENOSYS,
       .left = "64 rest\n",
       .status_bytes = true,
       .most_read = 1,
       .may_be_missing = true,
       .packet_mode_unknown = true},
      {.name = "the mode cannot be told, packet mode on, one byte queued",
       .open = typed(master_side_maker(true), "7"),
       .error = ENOSYS,
       .left = "7",
       .status_bytes = true,
       .most_read = 2,
       .may_be_missing = true,
       .packet_mode_unknown = true},
      // A read of one byte in packet mode takes no data: found out, not
      // made for ever, and the data stays whole.
      {.name = "the mode cannot be told, packet mode on",
       .open = typed(master_side_maker(true), "64 rest\n"),
       .failing = {.name = "ioctl", .error = EINVAL, .after = 1, .fd = -2},
       .error = EINVAL,
       .left = "64 rest\n",
       .status_bytes = true,
       .most_read = 2,
       .may_be_missing = true},
  });
}

TEST(ReadTerminal, EndsHangUpsAndFailuresGiveTheirReason) {
  expect_rows({
      {.name = "Ctrl-D at a canonical terminal",
       .open = typed(terminal_maker(line_mode::canonical), "\x04"),
       .value = "",
       .may_be_missing = true},
      {.name = "raw terminal with VMIN 0, the rest of the line not yet typed",
       .open = and_then(typed(terminal_maker(line_mode::raw), "12 "),
                        [](descriptor_ends *e) {
                          termios mode{};
                          tcgetattr(e->reader, &mode);
                          mode.c_cc[VMIN] = 0;
                          mode.c_cc[VTIME] = 0;
                          return tcsetattr(e->reader, TCSANOW, &mode) == 0
                                     ? 0
                                     : errno;
                        }),
       .value = "12",
       .may_be_missing = true},
      {.name = "canonical terminal hung up while waited on",
       .open = terminal_maker(line_mode::canonical),
       .value = "",
       .may_be_missing = true,
       .later = close_writing_end},
      {.name = "raw terminal hung up while the rest of the line is taken",
       .open = typed(terminal_maker(line_mode::raw), "34 "),
       .value = "34",
       .may_be_missing = true,
       .later = close_writing_end},
      {.name = "pseudo-terminal's master side, its slave closed",
       .open = typed(master_side_maker(), "56"),
       .value = "56",
       .may_be_missing = true,
       .later = close_writing_end},
      // A hang-up that cannot be looked at cannot be told from a read the
      // terminal refuses; a look that a signal interrupts is made again,
      // as the kinds' table runs with faults.
      {.name = "canonical terminal hung up, the look at it failing",
       .open = terminal_maker(line_mode::canonical),
       .failing = {.name = "poll", .error = ENOMEM, .fd = -2},
       .error = EIO,
       .may_be_missing = true,
       .later = close_writing_end},
      // Without a hang-up, whether or not anything is queued, a failed read
      // is an error, with its own reason.
      {.name = "a canonical terminal's read fails, nothing typed",
       .open = terminal_maker(line_mode::canonical),
       .failing = {.name = "read", .error = EIO, .fd = -2},
       .error = EIO,
       .may_be_missing = true},
      // The look that tells a hang-up, interrupted once, is made again: it
      // finds none, and the read's own reason stands.
      {.name = "a canonical terminal's read fails, the look interrupted",
       .open = terminal_maker(line_mode::canonical),
       .failing = {.name = "poll", .error = EINTR, .fd = -2},
       .take = takes::fail,
       .error = EIO,
       .calls = {{"poll", 2}},
       .call_limit = 100,
       .may_be_missing = true},
      {.name = "a canonical terminal's read fails otherwise",
       .open = typed(terminal_maker(line_mode::canonical), "1\n"),
       .failing = {.name = "read", .error = ENOMEM, .fd = -2},
       .error = ENOMEM,
       .may_be_missing = true},
      {.name = "a raw terminal's read fails mid-token",
       .open = typed(terminal_maker(line_mode::raw), "12 rest\n"),
       .failing = {.name = "read", .error = EIO, .after = 1, .fd = -2},
       .error = EIO,
       .most_read = 1,
       .may_be_missing = true},
      {.name = "the rest of a raw terminal's line cannot be read",
       .open = typed(terminal_maker(line_mode::raw), "12 rest\n"),
       .failing = {.name = "read", .error = EIO, .after = 3, .fd = -2},
       .error = EIO,
       .may_be_missing = true},
  });
}

// A process in the background may not read its terminal: that EIO comes
// without a hang-up and stays an error.
TEST(ReadTerminal, BackgroundProcessMayNotReadIt) {
  descriptor_ends c;
  if (const int error = make_terminal(line_mode::canonical, &c); error != 0) {
    GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(error);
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
