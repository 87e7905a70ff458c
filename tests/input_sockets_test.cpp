// SPDX-License-Identifier: MIT
// The token reader on sockets: each failure and fallback of the peeks and
// the takes, and of the peek offset, with its reason and what is left.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/channels.h"
#include "support/reader_rows.h"
#include "support/text.h"

#include "input.h"

TEST(ReadSocket, EveryFailureAndFallbackGivesItsReasonAndLeavesTheRest) {
  const std::string message = concat(digits(100000), "\n");
  const auto seqpacket = [] { return socket_channel(SOCK_SEQPACKET); };
  const auto stream = [] { return socket_channel(SOCK_STREAM); };
  const auto offset_on = [] { return peek_offset_at_zero_channel(); };
  // None where peek offsets cannot be set, as under an emulator that does
  // not pass the option on.
  const auto with_peek_offsets = [](const std::function<channel()> &open) {
    return [=] { return peek_offsets_settable() ? open() : channel{}; };
  };
  expect_rows({
      {.name = "unconnected stream socket",
       .open =
           [] {
             return channel{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
           },
       .error = EINVAL},
      {.name = "TCP socket reset by its peer",
       .open = reset_tcp_channel,
       .error = ECONNRESET},
      {.name = "EIO on the read that takes what a peek saw",
       .open = holding_text(stream, "12 rest"),
       .take = takes::fail,
       .error = EIO},
      {.name = "EIO on the read that takes a peeked message",
       .open = holding_text(seqpacket, "12 rest"),
       .take = takes::fail,
       .error = EIO},
      {.name = "peek offset off and fixed, sequenced-packet socket",
       .open = holding_text(seqpacket, "12 rest"),
       .value = "12",
       .fixed_peek_offsets = true},
      {.name = "input drained between the look and the take, stream socket",
       .open = holding_text(stream, "12 rest"),
       .take = takes::drained,
       .value = "12"},
      {.name = "input drained between the look and the take, sequenced-packet "
               "socket",
       .open = holding_text(seqpacket, "12 rest"),
       .take = takes::drained,
       .value = "12"},
      {.name = "unconnected sequenced-packet socket",
       .open =
           [] {
             return channel{socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
           },
       .error = ENOTCONN},
      {.name = "the socket's type cannot be asked",
       .open = holding_text(stream, "12 rest"),
       .failing = {.name = "getsockopt", .error = ENOBUFS},
       .error = ENOBUFS,
       .left = "12 rest"},
      {.name = "the peek at a stream fails",
       .open = holding_text(stream, "12 rest"),
       .failing = {.name = "recv", .error = EIO},
       .error = EIO,
       .left = "12 rest"},
      {.name = "the peek at a message fails",
       .open = holding_text(seqpacket, "12 rest"),
       .failing = {.name = "recvmsg", .error = ENOBUFS},
       .error = ENOBUFS,
       .left = "12 rest"},
      {.name = "the walk along a long message fails",
       .open = with_peek_offsets(holding_text(seqpacket, message)),
       .failing = {.name = "recv", .error = EIO},
       .error = EIO,
       .left = message,
       .may_be_missing = true},
      {.name = "the walk along a long message finds its end early",
       .open = with_peek_offsets(holding_text(seqpacket, message)),
       .failing = {.name = "recv", .error = 0},
       .error = EIO,
       .left = message,
       .may_be_missing = true},
      {.name = "no peek offset on a message socket: its start is peeked",
       .open = holding_text(seqpacket, "12 rest"),
       .failing = {.name = "setsockopt", .error = EOPNOTSUPP},
       .value = "12",
       .left = ""},
      {.name = "the peek offset cannot be moved to a message's start",
       .open = with_peek_offsets(holding_text(seqpacket, "12 rest")),
       .failing = {.name = "setsockopt", .error = ENOMEM, .after = 1},
       .error = ENOMEM,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "the peek offset cannot be put back after a message",
       .open = with_peek_offsets(holding_text(seqpacket, "12 rest")),
       .failing = {.name = "setsockopt", .error = ENOMEM, .after = 2},
       .error = ENOMEM,
       .left = "",
       .may_be_missing = true},
      {.name = "the peek offset of a stream cannot be moved to its head",
       .open = holding_text(offset_on, "12 rest"),
       .failing = {.name = "setsockopt", .error = ENOMEM},
       .error = ENOMEM,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "the peek offset of a stream cannot be put back",
       .open = holding_text(offset_on, "12 rest"),
       .failing = {.name = "setsockopt", .error = ENOMEM, .after = 1},
       .error = ENOMEM,
       .left = "rest",
       .may_be_missing = true},
  });
}

// A peek offset that is on but cannot be moved would make every peek start
// past the head of the queue: an error, not a wrong value.
TEST(ReadSocket, PeekOffsetOnThatCannotBeMovedIsAnError) {
  if (!peek_offsets_settable()) {
    GTEST_SKIP() << "SO_PEEK_OFF cannot be set here";
  }
  for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
    SCOPED_TRACE(type == SOCK_STREAM ? "stream socket"
                                     : "sequenced-packet socket");
    channel c = socket_channel(type);
    const int zero = 0;
    ASSERT_EQ(setsockopt(c.reader, SOL_SOCKET, SO_PEEK_OFF, &zero, sizeof zero),
              0);
    c = holding(c, "12 rest");
    token_tail tail{};
    {
      const fault_injection injection(
          {.failures = false, .fixed_peek_offsets = true});
      EXPECT_EQ(read_token(c.reader, &tail), EOPNOTSUPP);
    }
    close(c.reader);
  }
}
