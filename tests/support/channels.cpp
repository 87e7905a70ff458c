// SPDX-License-Identifier: MIT
#include "channels.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "machine.h"
#include "text.h"

// Turns the descriptor makers, which fill a descriptor_ends and return an errno value, into
// channels that a test can use directly. An error from a maker either fails the test or, where the
// machine may lack the feature, gives a channel with both ends at -1. Other functions feed a
// channel or read back what is left on it. A channel is a plain pair of numbers with no
// destructor, so whoever holds one must close its ends.
void expect_written(int fd, const std::string &piece) {
  const int error = write_whole(fd, piece);
  ASSERT_EQ(error, 0) << std::strerror(error);
}

void write_message(int fd, const std::string &piece) {
  // No retry after a short write, since the rest would go out as a second message: a short count
  // fails the test.
  ASSERT_EQ(write(fd, piece.data(), piece.size()),
            static_cast<ssize_t>(piece.size()))
      << std::strerror(errno);
}

namespace {

// The channel a maker made, which must succeed here.
channel made(int error, descriptor_ends ends) {
  // EXPECT rather than ASSERT, whose bare return does not compile in a function that returns a
  // value.
  EXPECT_EQ(error, 0) << std::strerror(error);
  return {ends.reader, ends.writer};
}

// The channel a maker made, or none where this machine cannot make one.
channel made_if_here(int error, descriptor_ends ends) {
  return error == 0 ? channel{ends.reader, ends.writer} : channel{};
}

} // namespace

channel pipe_channel(int flags) {
  descriptor_ends ends;
  const int error = make_pipe(flags, &ends);
  return made(error, ends);
}

channel socket_channel(int type) {
  descriptor_ends ends;
  const int error = make_socket_pair(type, &ends);
  return made(error, ends);
}

channel file_channel(const pieces &input) {
  descriptor_ends ends;
  const int error = make_file(joined(input), 0, false, &ends);
  return made(error, ends);
}

namespace {

// `before` taken by an earlier reader, then the pieces, opened O_DIRECT.
channel direct_file_after(const std::string &before, const pieces &input) {
  return direct_file_channel_at(before + joined(input), before.size());
}

} // namespace

channel direct_file_channel(const pieces &input) {
  // The prefix is 14 bytes long, so the reader starts at offset 14.
  return direct_file_after("taken earlier ", input);
}

channel direct_file_channel_at_start(const pieces &input) {
  return direct_file_after("", input);
}

channel direct_file_channel_at(const std::string &bytes, std::size_t offset) {
  descriptor_ends ends;
  const int error = make_file(bytes, offset, true, &ends);
  // EINVAL is how open answers O_DIRECT on a file system without it; other errors fail the test.
  return error == EINVAL ? channel{} : made(error, ends);
}

channel terminal_channel(line_mode line) {
  descriptor_ends ends;
  const int error = make_terminal(line, &ends);
  return made_if_here(error, ends);
}

channel terminal_master_channel(bool packet_mode) {
  descriptor_ends ends;
  const int error = make_terminal_master(packet_mode, &ends);
  return made_if_here(error, ends);
}

channel peek_offset_at_zero_channel() {
  if (!peek_offsets_settable()) {
    return {};
  }
  channel c = socket_channel(SOCK_STREAM);
  // A socket starts with its peek offset at -1, which is off; 0 turns it on.
  EXPECT_EQ(set_peek_offset(c.reader, 0), 0);
  return c;
}

std::string digits(std::size_t count) {
  std::string run;
  for (std::size_t i = 0; i < count; ++i) {
    // The first ten digits are 0741852963; i / 10 then shifts the next ten by one, to 1852963074.
    // The whole pattern recurs after 100 digits.
    run += static_cast<char>('0' + (i * 7 + i / 10) % 10);
  }
  return run;
}

std::string rest_of(int fd, std::size_t expected) {
  // The reads below are not aligned for O_DIRECT.
  const int flags = fcntl(fd, F_GETFL);
  // The flag belongs to the open file description, so it stays cleared afterwards, for duplicates
  // of `fd` too.
  EXPECT_EQ(fcntl(fd, F_SETFL, flags & ~O_DIRECT), 0);
  std::string rest;
  for (;;) {
    // Up to 5 seconds for bytes still due, then 20 ms to catch any beyond them.
    const int wait = rest.size() >= expected ? 20 : 5000;
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, wait) <= 0) {
      return rest;
    }
    // Longer than any message of the input.
    std::string buffer(1 << 18, '\0');
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      return rest;
    }
    rest.append(buffer, 0, static_cast<std::size_t>(n));
  }
}

channel reset_tcp_channel() {
  descriptor_ends ends;
  const int error = make_reset_tcp_connection(&ends);
  // Nothing reaches the loopback address where its interface is down; any
  // other failure is one.
  return error == ENETUNREACH || error == ECONNREFUSED || error == EADDRNOTAVAIL
             ? channel{}
             : made(error, ends);
}

channel holding(channel c, const std::string &text) {
  if (c.writer < 0) {
    return c;
  }
  // This may run before anyone reads, so `text` must fit in what the channel can hold, or a
  // blocking write would wait.
  write_message(c.writer, text);
  close(c.writer);
  c.writer = -1;
  return c;
}

channel inotify_channel(const std::string &first, const std::string &second) {
  descriptor_ends ends;
  const int error = make_inotify(first, second, &ends);
  return made(error, ends);
}

std::string next_event_name(int fd) {
  alignas(inotify_event) char buffer[4096];
  pollfd ready = {fd, POLLIN, 0};
  if (poll(&ready, 1, 0) != 1 || read(fd, buffer, sizeof buffer) <= 0) {
    return "";
  }
  const auto *event = reinterpret_cast<const inotify_event *>(buffer);
  // The kernel pads the name with null bytes, so it reads as a C string; a `len` of 0 means that
  // no name follows.
  return event->len == 0 ? "" : event->name;
}
