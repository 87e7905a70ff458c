// SPDX-License-Identifier: MIT
#include "temporary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Makes temporary files and pipes whose names are removed once they are open, turning failed calls
// into exceptions. It reads errno, so it must follow the call directly.
void check(bool ok, const char *what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }
}

} // namespace

std::string temporary_directory() {
  const char *folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

int temporary_file() {
  std::string name = temporary_directory() + "/tessivar-XXXXXX";
  // The X's are replaced in place, so name then holds the real path for unlink.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  check(fd >= 0, "mkostemp");
  unlink(name.c_str());
  return fd;
}

void make_fifo(int fds[2]) {
  std::string folder = temporary_directory() + "/tessivar-fifo-XXXXXX";
  check(mkdtemp(folder.data()) != nullptr, "mkdtemp");
  const std::string name = folder + "/fifo";
  check(mkfifo(name.c_str(), 0600) == 0, "mkfifo");
  // Without O_NONBLOCK this open would wait for a writer; with the reader there, the next open
  // returns at once.
  fds[0] = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  fds[1] = open(name.c_str(), O_WRONLY | O_CLOEXEC);
  check(fds[0] >= 0 && fds[1] >= 0, "open fifo");
  check(fcntl(fds[0], F_SETFL, 0) == 0, "fcntl");
  // The name goes first, as rmdir needs an empty folder.
  unlink(name.c_str());
  rmdir(folder.c_str());
}
