// SPDX-License-Identifier: MIT
// What the kernel does that decides this reader:
// - tee(2) copies what is queued on a pipe into another pipe without
//   consuming it, so the copy can be scanned and only what the token used
//   taken from the pipe itself.
// - splice(2) moves a pipe's pages into another pipe without copying them
//   out; with SPLICE_F_NONBLOCK it fails with EAGAIN rather than wait for
//   room in a full one.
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
// into a private pipe that nobody reads, which moves the kernel's page
// references instead of copying the bytes out. The goal is the CPU time of
// wc -c reading the same pipe, within 1.25 times: reading these bytes again
// missed it on long tokens, and a splice into /dev/null, which drops each
// page as it comes, costs more than this one. The splice never waits on
// the private pipe (SPLICE_F_NONBLOCK): once it is full, a new one takes
// its place. So nothing rests on the sizes of either pipe, which the
// writer may change at any time.
struct discard_pipe {
  int ends[2] = {-1, -1};
  bool used = false;    // whether anything has been spliced into it
  bool no_pipe = false; // none could be had: the bytes are read instead
};

void close_pipe(int ends[2]) {
  for (int i = 0; i < 2; ++i) {
    if (ends[i] >= 0) {
      close(ends[i]);
      ends[i] = -1;
    }
  }
}

// Gives `d`, which has none, a new, empty private pipe, as large as a
// user's pipe may be, so that it lasts many rounds. Returns whether there
// is one.
// Where none can be made, or the system will not let it grow (a user over
// pipe-user-pages-soft gets pipes of two pages, which would be made anew
// every round), the bytes are read from then on.
bool renew(discard_pipe *d) {
  d->used = false;
  if (d->no_pipe || pipe2(d->ends, O_CLOEXEC) != 0 ||
      fcntl(d->ends[1], F_SETPIPE_SZ, 1 << 20) < 0) {
    close_pipe(d->ends);
    d->no_pipe = true;
    return false;
  }
  return true;
}

// Takes exactly `count` bytes off the pipe `fd` into `d`, or reads them
// where no private pipe can be had. Returns 0 or errno.
int discard(int fd, discard_pipe *d, std::size_t count) {
  while (count > 0) {
    if (d->ends[1] < 0 && !renew(d)) {
      return consume(fd, count);
    }
    const ssize_t n =
        splice(fd, nullptr, d->ends[1], nullptr, count, SPLICE_F_NONBLOCK);
    if (n > 0) {
      d->used = true;
      count -= static_cast<std::size_t>(n);
    } else if (n == 0) {
      // End of input here means another reader took the bytes first.
      return 0;
    } else if (errno == EAGAIN && d->used) {
      // Full, or it is the input that has nothing yet; a new pipe tells.
      close_pipe(d->ends);
    } else if (errno == EAGAIN) {
      // An empty private pipe has room: the input has nothing yet.
      pollfd ready = {fd, POLLIN, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
        return errno;
      }
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Looks at what is queued on the pipe `fd` through the private pipe `copy`,
// which tee(2) fills with the same bytes without consuming them, then takes
// from `fd` only what the token used. A packet-mode pipe keeps its packets
// in the copy, one to a read; a read of `fd` shorter than a packet drops the
// rest of it, so the packet that holds the separator goes whole. The rounds
// before it are used whole, and go to `d`.
int look_through_copy(int fd, const int copy[2], discard_pipe *d,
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
    if (const int error = discard(fd, d, used); error != 0) {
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
  discard_pipe d;
  const int error = look_through_copy(fd, copy, &d, scan);
  close_pipe(copy);
  close_pipe(d.ends);
  return error;
}
