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

#include "support/channels.h"
#include "support/reader_rows.h"
#include "support/text.h"
#include <csignal>
#include <cstring>

#include "input.h"

namespace {

// What a packet-mode master side has left: the data of each packet, without
// the status byte before it.
std::string packet_data_left(int fd) {
  std::string data;
  char packet[4096];
  for (pollfd ready = {fd, POLLIN, 0}; poll(&ready, 1, 50) > 0;) {
    const ssize_t n = read(fd, packet, sizeof packet);
    if (n <= 0) {
      break;
    }
    data.append(packet + 1, static_cast<std::size_t>(n) - 1);
  }
  return data;
}

// A master side in packet mode whose slave side has flushed and restarted
// its output, which the master side hears of as a status packet, then
// written `text`.
channel reported_then_typed(const std::string &text) {
  channel c = terminal_master_channel(true);
  if (c.writer >= 0) {
    tcflush(c.writer, TCOFLUSH);
    tcflow(c.writer, TCOOFF);
    tcflow(c.writer, TCOON);
  }
  return typed(c, text);
}

} // namespace

// A packet-mode master side hands each read a status byte before any data,
// and a read of one byte gets that alone: the reads take one byte of data
// each, so the bytes after the separator stay. Where the mode cannot be
// asked, nor perhaps the queue, the reads are of one byte, and packet mode
// is found out rather than read for ever.
TEST(ReadTerminal,
     AMasterSideIsReadAByteOfDataAtATimeWhetherItsModeCanBeToldOrNot) {
  const auto zero_in_the_token = [] {
    return typed(terminal_master_channel(),
                 concat("6", std::string(1, '\0'), "4 rest\n"));
  };
  // After the questions of the kind and of the mode (which the rows make
  // fail by packet_mode_unknown), every ioctl on the reader fails: each
  // question of the queue. A thousand are enough for any row, and let a
  // reader that asks for ever end within the test's time.
  const failing_call queue_unknown = {
      .name = "ioctl", .error = EPERM, .after = 2, .times = 1000, .fd = -2};
  expect_rows({
      {.name = "data only",
       .open = [] { return typed(terminal_master_channel(true), "78 rest\n"); },
       .value = "78",
       .most_read = 6,
       .may_be_missing = true,
       .rest = packet_data_left,
       .expected_rest = "rest\n"},
      {.name = "a status report before the data is taken",
       .open = [] { return reported_then_typed("\t91\nrest"); },
       .value = "91",
       .most_read = 9,
       .may_be_missing = true,
       .rest = packet_data_left,
       .expected_rest = "rest"},
      // The status report comes once a byte of data has been read: a read
      // of it holds no data, whatever the buffer held before.
      {.name = "a status report in the middle of the token",
       .open = [] { return typed(terminal_master_channel(true), "9"); },
       .value = "9",
       .may_be_missing = true,
       .later =
           [](const channel &c) {
             tcflow(c.writer, TCOOFF);
             tcflow(c.writer, TCOON);
             expect_written(c.writer, " rest");
           },
       .rest = packet_data_left,
       .expected_rest = "rest"},
      {.name = "its slave closed mid-token",
       .open = [] { return typed(terminal_master_channel(true), "5"); },
       .value = "5",
       .may_be_missing = true,
       .later = hang_up},
      // Where the kernel cannot tell the mode, the reads are of one byte,
      // right where packet mode is off.
      {.name = "a read fails without a hang-up",
       .open = [] { return typed(terminal_master_channel(true), "12 rest"); },
       .failing = {.name = "read", .error = EIO, .fd = -2},
       .error = EIO,
       .may_be_missing = true},
      // Then each read of a byte is watched: the queue asked before it, and
      // after it where the byte is 0.
      {.name = "the mode cannot be told, packet mode off",
       .open = [] { return typed(terminal_master_channel(), "64 rest\n"); },
       .failing = {.name = "ioctl", .error = EINVAL, .after = 1, .fd = -2},
       .value = "64",
       .left = "rest\n",
       .most_read = 3,
       .calls = {{"ioctl", 5}},
       .may_be_missing = true},
      {.name = "the mode cannot be told, its slave closed mid-token",
       .open = [] { return typed(terminal_master_channel(), "56"); },
       .failing = {.name = "ioctl", .error = EINVAL, .after = 1, .fd = -2},
       .value = "56",
       .may_be_missing = true,
       .later = hang_up},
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
       .open = [] { return terminal_master_channel(); },
       .failing = {.name = "ioctl", .error = EINVAL, .after = 1, .fd = -2},
       .value = std::string("\0"
                            "5",
                            2),
       .left = "rest\n",
       .may_be_missing = true,
       .later =
           [](const channel &c) {
             expect_written(c.writer, std::string(1, '\0'));
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             expect_written(c.writer, "5 rest\n");
           }},
      {.name = "the mode cannot be told, a read fails without a hang-up",
       .open = [] { return typed(terminal_master_channel(), "12 rest"); },
       .failing = {.name = "read", .error = EIO, .fd = -2},
       .error = EIO,
       .may_be_missing = true,
       .packet_mode_unknown = true},
      // Where the queue cannot be asked either, as a sandbox that filters
      // ioctl gives, every 0 is taken for a status byte: data without one
      // is read right, and packet mode ends in the reason at its first read.
      {.name = "neither the mode nor the queue can be told, packet mode off",
       .open = [] { return typed(terminal_master_channel(), "64 rest\n"); },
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
       .open = [] { return typed(terminal_master_channel(true), "64 rest\n"); },
       .failing = queue_unknown,
       .error = ENOSYS,
       .most_read = 1,
       .may_be_missing = true,
       .packet_mode_unknown = true,
       .rest = packet_data_left,
       .expected_rest = "64 rest\n"},
      {.name = "the mode cannot be told, packet mode on, one byte queued",
       .open = [] { return typed(terminal_master_channel(true), "7"); },
       .error = ENOSYS,
       .most_read = 2,
       .may_be_missing = true,
       .packet_mode_unknown = true,
       .rest = packet_data_left,
       .expected_rest = "7"},
      // A read of one byte in packet mode takes no data: found out, not
      // made for ever, and the data stays whole.
      {.name = "the mode cannot be told, packet mode on",
       .open = [] { return typed(terminal_master_channel(true), "64 rest\n"); },
       .failing = {.name = "ioctl", .error = EINVAL, .after = 1, .fd = -2},
       .error = EINVAL,
       .most_read = 2,
       .may_be_missing = true,
       .rest = packet_data_left,
       .expected_rest = "64 rest\n"},
  });
}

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
      // A hang-up that cannot be looked at cannot be told from a read the
      // terminal refuses; a look that a signal interrupts is made again,
      // as the kinds' table runs with faults.
      {.name = "canonical terminal hung up, the look at it failing",
       .open = [] { return terminal_channel(line_mode::canonical); },
       .failing = {.name = "poll", .error = ENOMEM, .fd = -2},
       .error = EIO,
       .may_be_missing = true,
       .later = hang_up},
      // Without a hang-up, whether or not anything is queued, a failed read
      // is an error, with its own reason.
      {.name = "a canonical terminal's read fails, nothing typed",
       .open = [] { return terminal_channel(line_mode::canonical); },
       .failing = {.name = "read", .error = EIO, .fd = -2},
       .error = EIO,
       .may_be_missing = true},
      {.name = "a canonical terminal's read fails otherwise",
       .open =
           [] { return typed(terminal_channel(line_mode::canonical), "1\n"); },
       .failing = {.name = "read", .error = ENOMEM, .fd = -2},
       .error = ENOMEM,
       .may_be_missing = true},
      {.name = "a raw terminal's read fails mid-token",
       .open =
           [] { return typed(terminal_channel(line_mode::raw), "12 rest\n"); },
       .failing = {.name = "read", .error = EIO, .after = 1, .fd = -2},
       .error = EIO,
       .most_read = 1,
       .may_be_missing = true},
      {.name = "the rest of a raw terminal's line cannot be read",
       .open =
           [] { return typed(terminal_channel(line_mode::raw), "12 rest\n"); },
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
