// SPDX-License-Identifier: MIT
#include "descriptors.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "temporary.h"

namespace {

// The errno of the call that failed, with `ends` closed; 0 leaves them.
int failed(int error, descriptor_ends *ends) {
  // The errno arrives as a value, read before close_ends runs, because close may overwrite it.
  if (error != 0) {
    close_ends(ends);
  }
  return error;
}

// `bytes` on the new file `fd`, which then stands at `offset`.
int fill_file(int fd, const std::string &bytes, std::size_t offset,
              descriptor_ends *ends) {
  // Stored first, so that either failure below closes `fd` through `ends`.
  ends->reader = fd;
  if (const int error = write_whole(fd, bytes); error != 0) {
    return failed(error, ends);
  }
  // Writing left the file at its end, so the offset has to be set afterwards.
  return failed(lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0,
                ends);
}

} // namespace

void close_ends(descriptor_ends *ends) {
  for (int *end : {&ends->reader, &ends->writer}) {
    // -1 stands for no descriptor, so a second call on the same ends closes nothing.
    if (*end >= 0) {
      close(*end);
      *end = -1;
    }
  }
}

int make_pipe(int flags, descriptor_ends *ends) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | flags) != 0) {
    return errno;
  }
  *ends = {fds[0], fds[1]};
  return 0;
}

int make_socket_pair(int type, descriptor_ends *ends) {
  int fds[2];
  if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) {
    return errno;
  }
  *ends = {fds[0], fds[1]};
  // Asks for 1 MiB on the end that writes. Linux cuts a request above its system limit without an
  // error, so success does not promise the full room.
  const int room = 1 << 20;
  return failed(
      setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room) != 0 ? errno
                                                                         : 0,
      ends);
}

int make_file(const std::string &bytes, std::size_t offset, bool direct,
              descriptor_ends *ends) {
  // mkostemp overwrites the six X characters in place, so the string must be writable.
  std::string name = temporary_directory() + "/tessivar-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  // The file lives on until its last descriptor is closed, and leaves nothing behind if the test
  // dies.
  unlink(name.c_str());
  if (const int error = fill_file(fd, bytes, offset, ends);
      error != 0 || !direct) {
    return error;
  }
  // The bytes were written without O_DIRECT, which would demand aligned writes. Opening through
  // /proc reaches the file though its name is gone, and gives a new open file description with its
  // own offset, again at 0.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int reopened = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  // Kept before close_ends can change errno; it counts only if the open failed.
  const int error = errno;
  // Only now can the first descriptor go: the path above leads through it.
  close_ends(ends);
  if (reopened < 0) {
    return error;
  }
  ends->reader = reopened;
  return failed(
      lseek(reopened, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0,
      ends);
}

int make_memfd(const std::string &bytes, std::size_t offset,
               descriptor_ends *ends) {
  const int fd = memfd_create("tessivar-input", MFD_CLOEXEC);
  return fd < 0 ? errno : fill_file(fd, bytes, offset, ends);
}

int make_terminal(line_mode line, descriptor_ends *ends) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return errno;
  }
  *ends = {slave, master};
  // openpty takes no close-on-exec flag, so it is set on each side afterwards.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios mode{};
  if (tcgetattr(slave, &mode) != 0) {
    return failed(errno, ends);
  }
  if (line == line_mode::raw) {
    cfmakeraw(&mode);
  } else if (line == line_mode::extproc) {
    mode.c_lflag |= EXTPROC;
  }
  // Nobody reads the echo, which would fill the terminal's output.
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // tcsetattr succeeds if it could make even one of the changes, so the mode is read back to see
  // whether EXTPROC took hold.
  if (tcsetattr(slave, TCSANOW, &mode) != 0 || tcgetattr(slave, &mode) != 0) {
    return failed(errno, ends);
  }
  return failed(line == line_mode::extproc && (mode.c_lflag & EXTPROC) == 0
                    ? EOPNOTSUPP
                    : 0,
                ends);
}

int make_terminal_master(bool packet_mode, descriptor_ends *ends) {
  if (const int error = make_terminal(line_mode::raw, ends); error != 0) {
    return error;
  }
  // make_terminal puts the slave in `reader`; after the swap `reader` is the master, the side on
  // which packet mode is set.
  std::swap(ends->reader, ends->writer);
  int on = packet_mode ? 1 : 0;
  if (ioctl(ends->reader, TIOCPKT, &on) != 0) {
    return failed(errno, ends);
  }
  if (!packet_mode) {
    return 0;
  }
  // An emulator may set the mode and not pass on the question of it.
  int told = -1;
  // `told` starts at -1, so a call that succeeds without filling it in also counts as unsupported.
  return failed(
      ioctl(ends->reader, TIOCGPKT, &told) != 0 || told != 1 ? EOPNOTSUPP : 0,
      ends);
}

int set_peek_offset(int fd, int offset) {
  return setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) == 0
             ? 0
             : errno;
}

int peek_offset_of(int fd, int *offset) {
  socklen_t size = sizeof *offset;
  return getsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, offset, &size) == 0 ? 0
                                                                     : errno;
}

int write_whole(int fd, const std::string &bytes) {
  // After a short write the loop goes on from `done`: if 4 of 10 bytes went out, the next write
  // offers the 6 from offset 4. An empty string makes no call and gives 0.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it and the loop cannot spin.
      return n == 0 ? EIO : errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int make_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // F_SETFL replaces the status flags as a set, so the old ones are read first and kept.
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : errno;
}
