// SPDX-License-Identifier: MIT
// What the kernel does that decides this reader:
// - tee(2) copies what is queued on a pipe into another pipe without
//   consuming it, so the copy can be scanned and only what the token used
//   taken from the pipe itself.
// - splice(2) moves a pipe's pages to another descriptor without copying
//   them out; /dev/null takes them and drops them.
// - A packet-mode pipe (O_DIRECT) looks like any other to its reader; a
//   read shorter than a packet drops the rest of the packet.
// - The writer may resize the pipe (F_SETPIPE_SZ) at any time, so no size
//   seen once is trusted later.
#include "input_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "input_common.h"
#include "retry.h"

namespace {

// Where the bytes of a pipe go once the token has used them whole: spliced
// into /dev/null, which drops the kernel's page references instead of
// copying the bytes out, and which can never fill, whatever the sizes of the
// pipes do meanwhile. The goal is 1.25 times the CPU time of wc -c; bench/run
// on one processor, a 256 MiB token through a pipe: 1.31 times when these
// bytes were read, 1.01 with the splice. Where /dev/null cannot be opened or
// takes no splice, the bytes are read instead, and that is remembered.
struct discard_sink {
  int fd = -1;
  bool tried = false; // whether /dev/null has been asked for
};

void close_pipe(int ends[2]) {
  for (int i = 0; i < 2; ++i) {
    if (ends[i] >= 0) {
      close(ends[i]);
      ends[i] = -1;
    }
  }
}

void drop_sink(discard_sink *sink) {
  if (sink->fd >= 0) {
    close(sink->fd);
    sink->fd = -1;
  }
}

// Takes exactly `count` bytes off the pipe `fd` into `sink`, or reads them
// where it cannot be had. Returns 0 or errno.
int discard(int fd, discard_sink *sink, std::size_t count) {
  if (!sink->tried) {
    sink->tried = true;
    sink->fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  while (count > 0 && sink->fd >= 0) {
    const ssize_t n = retrying(fd, POLLIN, [=] {
      return splice(fd, nullptr, sink->fd, nullptr, count, 0);
    });
    if (n < 0 && errno == EINVAL) {
      // A null device that takes no splice: nothing was taken.
      drop_sink(sink);
      break;
    }
    if (n <= 0) {
      // End of input here means another reader took the bytes first.
      return n == 0 ? 0 : errno;
    }
    count -= static_cast<std::size_t>(n);
  }
  return consume(fd, count);
}

// Looks at what is queued on the pipe `fd` through the private pipe `copy`,
// which tee(2) fills with the same bytes without consuming them, then takes
// from `fd` only what the token used. A packet-mode pipe keeps its packets
// in the copy, one to a read; a read of `fd` shorter than a packet drops the
// rest of it, so the packet that holds the separator goes whole. The rounds
// before it are used whole, and go to `sink`.
int look_through_copy(int fd, const int copy[2], discard_sink *sink,
                      token_scan *scan) {
  for (;;) {
    const ssize_t queued =
        retrying(fd, POLLIN, [=] { return tee(fd, copy[1], INT_MAX, 0); });
    if (queued <= 0) {
      return queued == 0 ? 0 : errno;
    }
    // The copy is read whole every round that goes on, since tee waits
    // while it is full; once the token has ended it is only closed.
    std::size_t used = 0;
    for (std::size_t seen = 0;
         seen < static_cast<std::size_t>(queued) && !scan->ended;) {
      const std::size_t left = static_cast<std::size_t>(queued) - seen;
      const ssize_t n = read_some(copy[0], chunk, std::min(left, sizeof chunk));
      if (n <= 0) {
        return n == 0 ? EIO : errno;
      }
      seen += static_cast<std::size_t>(n);
      used += scan_token(scan, chunk, static_cast<std::size_t>(n));
    }
    if (scan->ended) {
      return consume(fd, used);
    }
    if (const int error = discard(fd, sink, used); error != 0) {
      return error;
    }
  }
}

} // namespace

int read_pipe(int fd, token_scan *scan) {
  int copy[2];
  // Without a copy, a packet-mode pipe, which the reading end cannot tell
  // from a plain one, would lose bytes to reads of one byte.
  if (pipe2(copy, O_CLOEXEC) != 0) {
    return errno;
  }
  discard_sink sink;
  const int error = look_through_copy(fd, copy, &sink, scan);
  close_pipe(copy);
  drop_sink(&sink);
  return error;
}
