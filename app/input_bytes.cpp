// SPDX-License-Identifier: MIT
// What the kernel does that decides this reader:
// - What is read from a character device, an eventfd, a timerfd or an
//   inotify descriptor is gone, and nothing can be peeked at: a read of one
//   byte takes no more than the token uses.
// - Descriptors that hand out units (an eventfd's or a timerfd's 8-byte
//   count, an inotify event) refuse smaller reads with EINVAL.
#include "input_bytes.h"

#include "input_common.h"

int read_one_byte_at_a_time(int fd, token_scan *scan) {
  return read_in_reads_of(1, fd, scan, read_some);
}
