// SPDX-License-Identifier: MIT
// The token reader on sockets: each failure and fallback of the peeks and
// the takes, and of the peek offset, with its reason and what is left.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/channels.h"
#include "support/reader_rows.h"
#include "support/text.h"

#include "input.h"
#include "input_common.h"
#include "support/machine.h"

namespace {

// A socket of `type` holding the messages, or the stream of their bytes,
// whose peek offset is on and stands past the first `peeked` of them, as a
// parent that looked ahead left it; none where peek offsets cannot be set.
std::function<channel()> peeked_past(int type, const pieces &messages,
                                     std::size_t peeked) {
  return [=] {
    if (!peek_offsets_settable()) {
      return channel{};
    }
    channel c = socket_channel(type);
    EXPECT_EQ(set_peek_offset(c.reader, 0), 0);
    for (const std::string &m : messages) {
      write_message(c.writer, m);
    }
    for (std::size_t i = 0; i < peeked; ++i) {
      char seen[16];
      EXPECT_EQ(recv(c.reader, seen, messages[i].size(), MSG_PEEK),
                static_cast<ssize_t>(messages[i].size()));
    }
    close(c.writer);
    c.writer = -1;
    return c;
  };
}

// Where the peek offset stands and what a peek sees there, then all that
// a read gets.
std::string offset_peek_and_rest(int fd) {
  int offset = -1;
  EXPECT_EQ(peek_offset_of(fd, &offset), 0);
  char seen[16] = {};
  const ssize_t n = recv(fd, seen, 3, MSG_PEEK | MSG_DONTWAIT);
  return concat(
      "offset ", std::to_string(offset), ", peek \"",
      std::string(seen, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
      "\", then \"", rest_of(fd, 6), "\"");
}

// A socket of `type` holding two messages, `first` and a short one.
channel then_another(int type, const std::string &first) {
  channel c = socket_channel(type);
  write_message(c.writer, first);
  write_message(c.writer, "34 rest");
  close(c.writer);
  c.writer = -1;
  return c;
}

// Two messages: the first one byte longer than the reader's buffer, so
// that the last peek of its walk returns one byte, the separator.
std::function<channel()> one_past_the_buffer(int type,
                                             const std::string &first) {
  return [=] {
    return peek_offsets_settable() ? then_another(type, first) : channel{};
  };
}

} // namespace

TEST(ReadSocket, EveryFailureAndFallbackGivesItsReasonAndLeavesTheRest) {
  const std::string message = concat(digits(chunk_size + chunk_size / 2), "\n");
  const std::string one_past = concat(digits(chunk_size), "\n");
  const std::string as_long = concat(digits(chunk_size - 1), "\n");
  const auto seqpacket = [] { return socket_channel(SOCK_SEQPACKET); };
  const auto stream = [] { return socket_channel(SOCK_STREAM); };
  const auto offset_on = [] { return peek_offset_at_zero_channel(); };
  // None where peek offsets cannot be set, as under an emulator that does
  // not pass the option on.
  const auto with_peek_offsets = [](const std::function<channel()> &open) {
    return [=] { return peek_offsets_settable() ? open() : channel{}; };
  };
  expect_rows({
      {.name = "datagram one byte longer than the buffer, then another",
       .open = one_past_the_buffer(SOCK_DGRAM, one_past),
       .value = one_past.substr(one_past.size() - 3, 2),
       .left = "34 rest",
       .may_be_missing = true},
      {.name = "sequenced packet one byte longer than the buffer, then "
               "another",
       .open = one_past_the_buffer(SOCK_SEQPACKET, one_past),
       .value = one_past.substr(one_past.size() - 3, 2),
       .left = "34 rest",
       .may_be_missing = true},
      // The offset is where the read of the taken message alone would
      // have moved it.
      {.name = "peek offset past the taken message, sequenced-packet socket",
       .open = peeked_past(SOCK_SEQPACKET, {"12 ", "34 ", "56 "}, 2),
       .value = "12",
       .may_be_missing = true,
       .rest = offset_peek_and_rest,
       .expected_rest = "offset 3, peek \"56 \", then \"34 56 \""},
      {.name = "peek offset past the taken bytes, datagram socket",
       .open = peeked_past(SOCK_DGRAM, {"12 ", "34 ", "56 "}, 2),
       .value = "12",
       .may_be_missing = true,
       .rest = offset_peek_and_rest,
       .expected_rest = "offset 3, peek \"56 \", then \"34 56 \""},
      {.name = "peek offset past the taken bytes, stream socket",
       .open = peeked_past(SOCK_STREAM, {"12 ", "34 ", "56 "}, 2),
       .value = "12",
       .may_be_missing = true,
       .rest = offset_peek_and_rest,
       .expected_rest = "offset 3, peek \"56 \", then \"34 56 \""},
      {.name = "unconnected stream socket",
       .open =
           [] {
             return channel{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
           },
       .error = EINVAL},
      {.name = "TCP socket reset by its peer",
       .open = reset_tcp_channel,
       .error = ECONNRESET,
       .may_be_missing = true},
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
       .value = "12",
       .errno_before = EAGAIN},
      {.name = "input drained between the look and the take, sequenced-packet "
               "socket",
       .open = holding_text(seqpacket, "12 rest"),
       .take = takes::drained,
       .value = "12",
       .errno_before = EAGAIN},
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
      // The token ends in the second of three looks: the walk stops there,
      // and the message goes whole.
      {.name = "a long message whose token ends partway along its walk",
       .open = with_peek_offsets(
           holding_text(seqpacket, concat(digits(chunk_size + 10), " ",
                                          std::string(2 * chunk_size, 'x')))),
       .value = digits(chunk_size + 10).substr(chunk_size + 8),
       .left = "",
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
      // Without a peek offset a message is seen only as far as one peek
      // reaches: the whole buffer, and no further.
      {.name = "no peek offset: a message as long as the buffer is seen whole",
       .open = [&] { return then_another(SOCK_SEQPACKET, as_long); },
       .failing = {.name = "setsockopt", .error = EOPNOTSUPP},
       .value = as_long.substr(as_long.size() - 3, 2),
       .left = "34 rest"},
      {.name = "no peek offset: a message a byte longer is too long",
       .open = [&] { return then_another(SOCK_SEQPACKET, one_past); },
       .failing = {.name = "setsockopt", .error = EOPNOTSUPP},
       .error = EMSGSIZE,
       .left = concat(one_past, "34 rest")},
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
    ASSERT_EQ(set_peek_offset(c.reader, 0), 0);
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

// An empty message ends a message socket's input and stays for the next
// reader: where it ends the token, where it ends only white space, and
// after the message that held the separator.
TEST(ReadSocket, TheEmptyMessageThatEndsTheInputStays) {
  struct row {
    pieces messages;
    std::string value;
  };
  const row rows[] = {
      {{"12", "", "rest"}, "12"},
      {{" \n", "", "rest"}, ""},
      {{"12 ", "", "rest"}, "12"},
  };
  for (const int type : {SOCK_DGRAM, SOCK_SEQPACKET}) {
    for (const row &r : rows) {
      SCOPED_TRACE(concat(type == SOCK_DGRAM ? "datagram, " : "sequenced, ",
                          r.messages[0]));
      const channel c = socket_channel(type);
      for (const std::string &m : r.messages) {
        write_message(c.writer, m);
      }
      token_tail tail{};
      EXPECT_EQ(read_token(c.reader, &tail), 0);
      EXPECT_EQ(std::string(tail.bytes, static_cast<std::size_t>(tail.length)),
                r.value);
      // The writer is still there: a read of 0 is the empty message.
      char next[8];
      EXPECT_EQ(recv(c.reader, next, sizeof next, MSG_DONTWAIT), 0);
      EXPECT_EQ(recv(c.reader, next, sizeof next, MSG_DONTWAIT), 4);
      close(c.reader);
      close(c.writer);
    }
  }
}
