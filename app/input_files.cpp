// SPDX-License-Identifier: MIT
// What the kernel does that decides these readers:
// - A file's offset can be moved back, so a block may be read whole and the
//   bytes after the separator handed back with lseek.
// - A file opened O_DIRECT takes only reads whose offset, size and buffer
//   are aligned to the disk's logical block; a read of such a file at its
//   end brings back no more than the file holds.
#include "input_files.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "input_common.h"
#include "retry.h"

int read_file(int fd, token_scan *scan) {
  for (;;) {
    const ssize_t n = read_some(fd, chunk, sizeof chunk);
    if (n <= 0) {
      return n == 0 ? 0 : errno;
    }
    const std::size_t used =
        scan_token(scan, chunk, static_cast<std::size_t>(n));
    if (scan->ended) {
      const off_t back = static_cast<off_t>(used) - n;
      return back == 0 || lseek(fd, back, SEEK_CUR) >= 0 ? 0 : errno;
    }
  }
}

namespace {

// Whether the file `fd` ends at or before `at`.
bool ends_by(int fd, off_t at) {
  struct stat status {};
  return fstat(fd, &status) != 0 || status.st_size <= at;
}

} // namespace

// O_DIRECT reads must start at an aligned offset too, so each one starts at
// the aligned offset at or below the next byte to scan, even after a short
// read; the offset is then set to just after the separator. A read that
// brings nothing past that byte is the end of the file only where the file
// ends there.
int read_direct_file(int fd, token_scan *scan) {
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) {
    return errno;
  }
  while (!scan->ended) {
    const off_t block = at - at % static_cast<off_t>(direct_alignment);
    const ssize_t n = retrying(
        fd, POLLIN, [=] { return pread(fd, chunk, sizeof chunk, block); });
    if (n < 0) {
      return errno;
    }
    const auto skip = static_cast<std::size_t>(at - block);
    if (static_cast<std::size_t>(n) > skip) {
      at += static_cast<off_t>(
          scan_token(scan, chunk + skip, static_cast<std::size_t>(n) - skip));
    } else if (ends_by(fd, at)) {
      break;
    }
  }
  return lseek(fd, at, SEEK_SET) >= 0 ? 0 : errno;
}
