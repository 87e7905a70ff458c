// SPDX-License-Identifier: MIT
// The one place where a kind of input is named: what the kernel says a
// descriptor is, and the reader each kind gets.
#include "input.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "input_bytes.h"
#include "input_files.h"
#include "input_pipes.h"
#include "input_sockets.h"
#include "input_terminals.h"

namespace {

// Some files of the kernel's own file systems cannot seek, and are read as
// any other descriptor.
int file_kind(int fd, input_kind *kind) {
  if (lseek(fd, 0, SEEK_CUR) < 0) {
    return 0;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    return errno;
  }
  *kind = (flags & O_DIRECT) != 0 ? input_kind::direct_file : input_kind::file;
  return 0;
}

int socket_kind(int fd, input_kind *kind) {
  int socket_type = 0;
  socklen_t size = sizeof socket_type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &socket_type, &size) != 0) {
    return errno;
  }
  *kind = socket_type == SOCK_STREAM ? input_kind::stream_socket
                                     : input_kind::message_socket;
  return 0;
}

// A character device is a terminal only where it has a terminal's modes.
void character_device_kind(int fd, input_kind *kind) {
  termios mode{};
  unsigned number = 0;
  if (tcgetattr(fd, &mode) != 0) {
    return;
  }
  // Only a pseudo-terminal's master side has a number to tell.
  if (ioctl(fd, TIOCGPTN, &number) == 0) {
    *kind = input_kind::terminal_master;
    return;
  }
  // With EXTPROC another program does the line editing, and the terminal
  // hands out all that has been typed, line by line or not.
  *kind = (mode.c_lflag & (ICANON | EXTPROC)) == ICANON
              ? input_kind::terminal
              : input_kind::raw_terminal;
}

} // namespace

int kind_of(int fd, input_kind *kind) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return errno;
  }
  const mode_t type = status.st_mode & S_IFMT;
  *kind = input_kind::one_byte_at_a_time;
  switch (type) {
  case S_IFREG:
  case S_IFBLK:
  case S_IFDIR:
    return file_kind(fd, kind);
  case S_IFIFO:
    *kind = input_kind::pipe;
    return 0;
  case S_IFSOCK:
    return socket_kind(fd, kind);
  case S_IFCHR:
    character_device_kind(fd, kind);
    return 0;
  default:
    return 0;
  }
}

namespace {

// Hands the input of `fd`, the way its kind allows, to scan_token until the
// token has ended or the input has.
int read_input(int fd, token_scan *scan) {
  input_kind kind = input_kind::one_byte_at_a_time;
  if (const int error = kind_of(fd, &kind); error != 0) {
    return error;
  }
  // Every kind has its case: the switch's edge for any other value is the
  // compiler's alone.
  switch (kind) { // GCOVR_EXCL_BR_LINE
  case input_kind::file:
    return read_file(fd, scan);
  case input_kind::direct_file:
    return read_direct_file(fd, scan);
  case input_kind::pipe:
    return read_pipe(fd, scan);
  case input_kind::stream_socket:
    return read_stream_socket(fd, scan);
  case input_kind::message_socket:
    return read_message_socket(fd, scan);
  case input_kind::terminal:
    return read_terminal(fd, scan);
  case input_kind::raw_terminal:
    return read_raw_terminal(fd, scan);
  case input_kind::terminal_master:
    return read_terminal_master(fd, scan);
  case input_kind::one_byte_at_a_time:
    break;
  }
  return read_one_byte_at_a_time(fd, scan);
}

} // namespace

int read_token(int fd, token_tail *tail) {
  tail->length = 0;
  token_scan scan = {tail, false, false};
  return read_input(fd, &scan);
}
