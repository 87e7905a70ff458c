// SPDX-License-Identifier: MIT
#include "output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "retry.h"

int write_all(int fd, const char *bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n =
        retrying(fd, POLLOUT, [=] { return write(fd, bytes, count); });
    if (n < 0) {
      return errno;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {

// The stream's write: all of it, or -1 with the reason kept.
ssize_t write_gathered(void *cookie, const char *bytes, std::size_t count) {
  auto *output = static_cast<gathered_output *>(cookie);
  if (output->error == 0) {
    output->error = write_all(output->fd, bytes, count);
  }
  if (output->error != 0) {
    errno = output->error;
    return -1;
  }
  return static_cast<ssize_t>(count);
}

} // namespace

std::FILE *open_gathered(int fd, gathered_output *output) {
  output->fd = fd;
  output->error = 0;
  std::FILE *const stream =
      fopencookie(output, "w", {nullptr, write_gathered, nullptr, nullptr});
  // setvbuf fails only for an unknown mode, or after the first output.
  if (stream != nullptr) {
    std::setvbuf(stream, output->buffer, _IOFBF, sizeof output->buffer);
  }
  return stream;
}

int close_gathered(std::FILE *stream, gathered_output *output) {
  int error = 0;
  if (std::fclose(stream) != 0) {
    error = output->error != 0 ? output->error : errno;
  }
  // On Linux the descriptor is closed even when close was interrupted, so
  // EINTR loses nothing.
  if (close(output->fd) != 0 && errno != EINTR && error == 0) {
    error = errno;
  }
  return error;
}
