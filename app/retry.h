// SPDX-License-Identifier: MIT
// Patience with a descriptor, shared by the readers and the writer.
#ifndef TESSIVAR_APP_RETRY_H
#define TESSIVAR_APP_RETRY_H

#include <poll.h>
#include <sys/types.h>

#include <cerrno>

// Makes `call` on `fd` behave as on a blocking descriptor: an interrupted
// call is made again, and when a non-blocking `fd` cannot take part in it
// yet, this waits in poll for `events` (POLLIN or POLLOUT) without changing
// the descriptor's flags, which belong to whoever shares it. Returns what
// `call` returned, or -1 with errno set by the call that failed.
template <typename Call> ssize_t retrying(int fd, short events, Call call) {
  for (;;) {
    const ssize_t n = call();
    if (n >= 0) {
      return n;
    }
    if (errno == EINTR) {
      continue;
    }
    // One value under two names on Linux, so one test serves for both.
    static_assert(EWOULDBLOCK == EAGAIN);
    if (errno != EAGAIN) {
      return -1;
    }
    pollfd ready = {fd, events, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
      return -1;
    }
  }
}

#endif
