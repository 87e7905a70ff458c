// SPDX-License-Identifier: MIT
#include "input_common.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "retry.h"

alignas(direct_alignment) char chunk[chunk_size];

ssize_t read_some(int fd, char *buffer, std::size_t size) {
  return retrying(fd, POLLIN, [=] { return read(fd, buffer, size); });
}

int consume(int fd, std::size_t count) {
  while (count > 0) {
    const ssize_t n = read_some(fd, chunk, std::min(count, sizeof chunk));
    if (n <= 0) {
      // End of input here means another reader took the bytes first.
      return n == 0 ? 0 : errno;
    }
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Descriptors whose input comes in units, such as the 8-byte counts of an
// eventfd or a timerfd and the events of inotify, refuse reads smaller than
// a unit with EINVAL: the reads then grow until one is taken and stay that
// size, so that each takes as few units as the descriptor allows and the
// ones after the separator's stay.
int read_in_reads_of(std::size_t size, int fd, token_scan *scan,
                     read_call read_bytes) {
  while (!scan->ended) {
    const ssize_t n = read_bytes(fd, chunk, size);
    if (n < 0 && errno == EINVAL && size < sizeof chunk) {
      size *= 2;
      continue;
    }
    if (n <= 0) {
      return n == 0 ? 0 : errno;
    }
    scan_token(scan, chunk, static_cast<std::size_t>(n));
  }
  return 0;
}
