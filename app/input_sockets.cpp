// SPDX-License-Identifier: MIT
// What the kernel does that decides these readers:
// - recv with MSG_PEEK looks at a socket's queue without consuming it.
// - On a message socket one read takes one whole message, however small;
//   MSG_TRUNC makes a peek return the whole message's length.
// - A socket's peek offset (SO_PEEK_OFF), where its family has one, makes
//   each peek start where the last one ended, so a message longer than the
//   buffer can be walked; it belongs to whoever shares the socket. Each
//   read moves it back by the bytes read, but not below 0.
#include "input_sockets.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "input_common.h"
#include "retry.h"

namespace {

// The offset, or -1 where it is off or the socket has none.
int peek_offset_of(int fd) {
  int offset = -1;
  socklen_t size = sizeof offset;
  return getsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) == 0 ? offset
                                                                      : -1;
}

int set_peek_offset(int fd, int offset) {
  return setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) == 0
             ? 0
             : errno;
}

// Leaves the offset where the reads of `consumed` bytes would have moved the
// one the program found, `saved`, as if it had never been used here.
int restore_peek_offset(int fd, int saved, std::size_t consumed) {
  if (saved < 0) {
    return set_peek_offset(fd, -1);
  }
  const std::size_t left =
      static_cast<std::size_t>(saved) - std::min<std::size_t>(consumed, saved);
  return set_peek_offset(fd, static_cast<int>(left));
}

// The first error of the two, or 0.
int first_error(int error, int later) { return error != 0 ? error : later; }

int look_at_stream(int fd, bool offset_on, token_scan *scan,
                   std::size_t *consumed) {
  while (!scan->ended) {
    if (offset_on) {
      if (const int error = set_peek_offset(fd, 0); error != 0) {
        return error;
      }
    }
    const ssize_t n = retrying(
        fd, POLLIN, [=] { return recv(fd, chunk, sizeof chunk, MSG_PEEK); });
    if (n <= 0) {
      return n == 0 ? 0 : errno;
    }
    const std::size_t used =
        scan_token(scan, chunk, static_cast<std::size_t>(n));
    if (const int error = consume(fd, used); error != 0) {
      return error;
    }
    *consumed += used;
  }
  return 0;
}

} // namespace

int read_stream_socket(int fd, token_scan *scan) {
  const int saved = peek_offset_of(fd);
  std::size_t consumed = 0;
  const int error = look_at_stream(fd, saved >= 0, scan, &consumed);
  return saved < 0
             ? error
             : first_error(error, restore_peek_offset(fd, saved, consumed));
}

namespace {

// Scans the next message without taking it. `length` receives its length,
// 0 at the end of input. A message longer than the buffer is walked in
// buffer-sized peeks, each of which moves the peek offset on; without a
// peek offset, its end cannot be seen.
int look_at_message(int fd, bool walkable, token_scan *scan,
                    std::size_t *length) {
  if (walkable) {
    if (const int error = set_peek_offset(fd, 0); error != 0) {
      return error;
    }
  }
  iovec piece = {chunk, sizeof chunk};
  msghdr header{};
  header.msg_iov = &piece;
  header.msg_iovlen = 1;
  // With MSG_TRUNC the call returns the length of the whole message.
  const ssize_t n = retrying(
      fd, POLLIN, [&] { return recvmsg(fd, &header, MSG_PEEK | MSG_TRUNC); });
  if (n < 0) {
    return errno;
  }
  *length = static_cast<std::size_t>(n);
  std::size_t seen = std::min(*length, sizeof chunk);
  scan_token(scan, chunk, seen);
  if (scan->ended) {
    return 0;
  }
  // A family that flags a cut message without giving its length.
  const bool cut = seen < *length || (header.msg_flags & MSG_TRUNC) != 0;
  if (cut && (!walkable || seen == *length)) {
    return EMSGSIZE;
  }
  while (seen < *length && !scan->ended) {
    const std::size_t left = *length - seen;
    const ssize_t m = retrying(fd, POLLIN, [=] {
      return recv(fd, chunk, std::min(left, sizeof chunk), MSG_PEEK);
    });
    if (m <= 0) {
      return m == 0 ? EIO : errno;
    }
    seen += static_cast<std::size_t>(m);
    scan_token(scan, chunk, static_cast<std::size_t>(m));
  }
  return 0;
}

int look_at_messages(int fd, bool walkable, token_scan *scan,
                     std::size_t *consumed) {
  while (!scan->ended) {
    std::size_t length = 0;
    if (const int error = look_at_message(fd, walkable, scan, &length);
        error != 0 || length == 0) {
      return error;
    }
    // A read of any size takes the whole message.
    if (retrying(fd, POLLIN, [=] { return recv(fd, chunk, 0, 0); }) < 0) {
      return errno;
    }
    *consumed += length;
  }
  return 0;
}

} // namespace

int read_message_socket(int fd, token_scan *scan) {
  const int saved = peek_offset_of(fd);
  // Whether the offset can be set is known only by setting it.
  const bool walkable = set_peek_offset(fd, 0) == 0;
  if (!walkable && saved >= 0) {
    // Peeks would start at the offset, past the head of the queue.
    return errno;
  }
  std::size_t consumed = 0;
  const int error = look_at_messages(fd, walkable, scan, &consumed);
  return walkable ? first_error(error, restore_peek_offset(fd, saved, consumed))
                  : error;
}
