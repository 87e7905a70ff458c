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

#include "support/base/text.h"
#include "support/reader_rows/reader_rows.h"

#include "input.h"
#include "input_common.h"
#include "support/base/machine.h"

namespace {

// Each message as one write, or send, with the writing end left open.
int write_messages(const pieces &messages, descriptor_ends *e) {
  for (const std::string &m : messages) {
    if (write(e->writer, m.data(), m.size()) !=
        static_cast<ssize_t>(m.size())) {
      return errno;
    }
  }
  return 0;
}

// A socket of `type` whose peek offset is on and at 0, as a parent that
// looked ahead would have left it, or none where peek offsets cannot be
// set, as under an emulator that does not pass the option on.
maker offset_on(int type) {
  return and_then(socket_maker(type), [](descriptor_ends *e) {
    return peek_offsets_settable() ? set_peek_offset(e->reader, 0) : EOPNOTSUPP;
  });
}

// The same holding the messages, or the stream of their bytes, its peek
// offset standing past the first `peeked` of them.
maker peeked_past(int type, const pieces &messages, std::size_t peeked) {
  return and_then(offset_on(type), [=](descriptor_ends *e) {
    if (const int error = write_messages(messages, e); error != 0) {
      return error;
    }
    for (std::size_t i = 0; i < peeked; ++i) {
      char seen[16];
      if (recv(e->reader, seen, messages[i].size(), MSG_PEEK) !=
          static_cast<ssize_t>(messages[i].size())) {
        return EIO;
      }
    }
    close(e->writer);
    e->writer = -1;
    return 0;
  });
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
      "\", then \"", rest_of(fd, {.expected = 6}), "\"");
}

// A socket of `type` holding two messages, `first` and a short one.
maker then_another(int type, const std::string &first) {
  return holding(
      and_then(socket_maker(type),
               [=](descriptor_ends *e) { return write_messages({first}, e); }),
      "34 rest");
}

// Two messages: the first one byte longer than the reader's buffer, so
// that the last peek of its walk returns one byte, the separator; none
// where peek offsets cannot be set.
maker one_past_the_buffer(int type, const std::string &first) {
  return and_then(then_another(type, first), [](descriptor_ends *) {
    return peek_offsets_settable() ? 0 : EOPNOTSUPP;
  });
}

// An unconnected socket of `type`.
maker unconnected(int type) {
  return [=](descriptor_ends *e) {
    e->reader = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    return e->reader < 0 ? errno : 0;
  };
}

} // namespace

TEST(ReadSocket, EveryFailureAndFallbackGivesItsReasonAndLeavesTheRest) {
  const std::string message = concat(digits(chunk_size + chunk_size / 2), "\n");
  const std::string one_past = concat(digits(chunk_size), "\n");
  const std::string as_long = concat(digits(chunk_size - 1), "\n");
  const maker seqpacket = socket_maker(SOCK_SEQPACKET);
  const maker stream = socket_maker(SOCK_STREAM);
  // None where peek offsets cannot be set, as under an emulator that does
  // not pass the option on.
  const auto with_peek_offsets = [](const maker &open) {
    return and_then(open, [](descriptor_ends *) {
      return peek_offsets_settable() ? 0 : EOPNOTSUPP;
    });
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
       .open = unconnected(SOCK_STREAM),
       .error = EINVAL},
      {.name = "TCP socket reset by its peer",
       .open = make_reset_tcp_connection,
       .error = ECONNRESET,
       .may_be_missing = true},
      {.name = "EIO on the read that takes what a peek saw",
       .open = holding(stream, "12 rest"),
       .take = takes::fail,
       .error = EIO},
      {.name = "EIO on the read that takes a peeked message",
       .open = holding(seqpacket, "12 rest"),
       .take = takes::fail,
       .error = EIO},
      {.name = "peek offset off and fixed, sequenced-packet socket",
       .open = holding(seqpacket, "12 rest"),
       .value = "12",
       .fixed_peek_offsets = true},
      {.name = "input drained between the look and the take, stream socket",
       .open = holding(stream, "12 rest"),
       .take = takes::drained,
       .value = "12",
       .errno_before = EAGAIN},
      {.name = "input drained between the look and the take, sequenced-packet "
               "socket",
       .open = holding(seqpacket, "12 rest"),
       .take = takes::drained,
       .value = "12",
       .errno_before = EAGAIN},
      {.name = "unconnected sequenced-packet socket",
       .open = unconnected(SOCK_SEQPACKET),
       .error = ENOTCONN},
      {.name = "the socket's type cannot be asked",
       .open = holding(stream, "12 rest"),
       .failing = {.name = "getsockopt", .error = ENOBUFS},
       .error = ENOBUFS,
       .left = "12 rest"},
      {.name = "the peek at a stream fails",
       .open = holding(stream, "12 rest"),
       .failing = {.name = "recv", .error = EIO},
       .error = EIO,
       .left = "12 rest"},
      {.name = "the peek at a message fails",
       .open = holding(seqpacket, "12 rest"),
       .failing = {.name = "recvmsg", .error = ENOBUFS},
       .error = ENOBUFS,
       .left = "12 rest"},
      {.name = "the walk along a long message fails",
       .open = with_peek_offsets(holding(seqpacket, message)),
       .failing = {.name = "recv", .error = EIO},
       .error = EIO,
       .left = message,
       .may_be_missing = true},
      // The token ends in the second of three looks: the walk stops there,
      // and the message goes whole.
      {.name = "a long message whose token ends partway along its walk",
       .open = with_peek_offsets(
           holding(seqpacket, concat(digits(chunk_size + 10), " ",
                                     std::string(2 * chunk_size, 'x')))),
       .value = digits(chunk_size + 10).substr(chunk_size + 8),
       .left = "",
       .may_be_missing = true},
      {.name = "the walk along a long message finds its end early",
       .open = with_peek_offsets(holding(seqpacket, message)),
       .failing = {.name = "recv", .error = 0},
       .error = EIO,
       .left = message,
       .may_be_missing = true},
      {.name = "no peek offset on a message socket: its start is peeked",
       .open = holding(seqpacket, "12 rest"),
       .failing = {.name = "setsockopt", .error = EOPNOTSUPP},
       .value = "12",
       .left = ""},
      // Without a peek offset a message is seen only as far as one peek
      // reaches: the whole buffer, and no further.
      {.name = "no peek offset: a message as long as the buffer is seen whole",
       .open = then_another(SOCK_SEQPACKET, as_long),
       .failing = {.name = "setsockopt", .error = EOPNOTSUPP},
       .value = as_long.substr(as_long.size() - 3, 2),
       .left = "34 rest"},
      {.name = "no peek offset: a message a byte longer is too long",
       .open = then_another(SOCK_SEQPACKET, one_past),
       .failing = {.name = "setsockopt", .error = EOPNOTSUPP},
       .error = EMSGSIZE,
       .left = concat(one_past, "34 rest")},
      {.name = "the peek offset cannot be moved to a message's start",
       .open = with_peek_offsets(holding(seqpacket, "12 rest")),
       .failing = {.name = "setsockopt", .error = ENOMEM, .after = 1},
       .error = ENOMEM,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "the peek offset cannot be put back after a message",
       .open = with_peek_offsets(holding(seqpacket, "12 rest")),
       .failing = {.name = "setsockopt", .error = ENOMEM, .after = 2},
       .error = ENOMEM,
       .left = "",
       .may_be_missing = true},
      {.name = "the peek offset of a stream cannot be moved to its head",
       .open = holding(offset_on(SOCK_STREAM), "12 rest"),
       .failing = {.name = "setsockopt", .error = ENOMEM},
       .error = ENOMEM,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "the peek offset of a stream cannot be put back",
       .open = holding(offset_on(SOCK_STREAM), "12 rest"),
       .failing = {.name = "setsockopt", .error = ENOMEM, .after = 1},
       .error = ENOMEM,
       .left = "rest",
       .may_be_missing = true},
      // As TCP before Linux 6.8: the offset can be neither asked nor set,
      // and none may be set after the token.
      {.name = "a stream socket of a family without peek offsets",
       .open = holding(stream, "12 rest"),
       .value = "12",
       .left = "rest",
       .calls = {{"setsockopt", 0}},
       .no_peek_offsets = true},
      // A peek offset that is on but cannot be moved would make every peek
      // start past the head of the queue: an error, not a wrong value.
      {.name = "peek offset on and fixed, stream socket",
       .open = holding(offset_on(SOCK_STREAM), "12 rest"),
       .error = EOPNOTSUPP,
       .left = "12 rest",
       .may_be_missing = true,
       .fixed_peek_offsets = true},
      {.name = "peek offset on and fixed, sequenced-packet socket",
       .open = holding(offset_on(SOCK_SEQPACKET), "12 rest"),
       .error = EOPNOTSUPP,
       .left = "12 rest",
       .may_be_missing = true,
       .fixed_peek_offsets = true},
  });
}

// An empty message ends a message socket's input and stays for the next
// reader: where it ends the token, where it ends only white space, and
// after the message that held the separator.
TEST(ReadSocket, TheEmptyMessageThatEndsTheInputStays) {
  // The writer is still there: a read of 0 is the empty message.
  const auto empty_then_rest = [](int fd) {
    char next[8];
    const ssize_t first = recv(fd, next, sizeof next, MSG_DONTWAIT);
    const ssize_t second = recv(fd, next, sizeof next, MSG_DONTWAIT);
    return concat(std::to_string(first), " then ", std::to_string(second));
  };
  std::vector<reader_row> rows;
  for (const int type : {SOCK_DGRAM, SOCK_SEQPACKET}) {
    for (const auto &[first, value] :
         {std::pair{"12", "12"}, {" \n", ""}, {"12 ", "12"}}) {
      rows.push_back(
          {.name =
               concat(type == SOCK_DGRAM ? "datagram, " : "sequenced, ", first),
           .open = and_then(socket_maker(type),
                            [first = std::string(first)](descriptor_ends *e) {
                              return write_messages({first, "", "rest"}, e);
                            }),
           .value = value,
           .rest = empty_then_rest,
           .expected_rest = "0 then 4"});
    }
  }
  expect_rows(rows);
}
