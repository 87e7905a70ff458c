// SPDX-License-Identifier: MIT
// What the kernel does that decides these readers:
// - A canonical terminal returns at most one typed line to each read.
// - A raw terminal, and one with EXTPROC, hands over all that has been
//   typed, lines typed ahead included, so it is read a byte at a time.
// - A pseudo-terminal's master side has the bytes its slave side wrote,
//   with no lines of its own. In packet mode every read hands out a status
//   byte first, so a read of one byte takes no data at all; a read that
//   reports a change of the terminal's flow holds that byte alone.
// - A terminal that hangs up fails the read that waits on it with EIO and
//   reads 0 after; a background process's read fails with EIO too, without
//   a hang-up.
#include "input_terminals.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "input_common.h"

namespace {

// A terminal that hangs up while a read waits on it fails that read with
// EIO, and reads 0 after; both are the end of input. EIO on a terminal that
// has not hung up means this process may not read it (it is in the
// background) and stays an error. The look that tells them apart is made
// again where a signal interrupts it, or a hang-up would be an error.
ssize_t read_terminal_some(int fd, char *buffer, std::size_t size) {
  const ssize_t n = read_some(fd, buffer, size);
  if (n >= 0 || errno != EIO) {
    return n;
  }
  pollfd state = {fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&state, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready > 0 && (state.revents & POLLHUP) != 0) {
    return 0;
  }
  errno = EIO;
  return -1;
}

bool is_line_end(char byte) { return byte == '\n' || byte == '\r'; }

} // namespace

int read_terminal(int fd, token_scan *scan) {
  return read_in_reads_of(sizeof chunk, fd, scan, read_terminal_some);
}

int read_raw_terminal(int fd, token_scan *scan) {
  const int error = read_in_reads_of(1, fd, scan, read_terminal_some);
  char last = chunk[0];
  while (error == 0 && scan->ended && !is_line_end(last)) {
    const ssize_t n = read_terminal_some(fd, &last, 1);
    if (n <= 0) {
      return n == 0 ? 0 : errno;
    }
  }
  return error;
}

namespace {

// The bytes queued to be read, or -1 where that cannot be asked.
int queued_on(int fd) {
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

// Reads of two bytes: the status byte, and one byte of data behind it.
int read_packets(int fd, token_scan *scan) {
  while (!scan->ended) {
    const ssize_t n = read_terminal_some(fd, chunk, 2);
    if (n <= 0) {
      return n == 0 ? 0 : errno;
    }
    if (n == 2) {
      scan_token(scan, chunk + 1, 1);
    }
  }
  return 0;
}

// Reads of one byte where the mode cannot be told. In packet mode such a
// read hands out a status byte of 0 and takes no data, so it would be made
// for ever: a 0 that leaves as much queued as before is taken for that,
// and so is every 0 where the queue cannot be asked either. The read then
// fails with `unknown`, the reason the mode could not be told, rather than
// guess where the data starts.
int read_bytes_of_unknown_mode(int fd, token_scan *scan, int unknown) {
  while (!scan->ended) {
    const int queued = queued_on(fd);
    const ssize_t n = read_terminal_some(fd, chunk, 1);
    if (n <= 0) {
      return n == 0 ? 0 : errno;
    }
    if (chunk[0] == '\0' &&
        (queued < 0 || (queued > 0 && queued_on(fd) == queued))) {
      return unknown;
    }
    scan_token(scan, chunk, 1);
  }
  return 0;
}

} // namespace

int read_terminal_master(int fd, token_scan *scan) {
  int packet_mode = 0;
  if (ioctl(fd, TIOCGPKT, &packet_mode) != 0) {
    // A kernel before 3.8, or an emulator that does not pass the call on.
    return read_bytes_of_unknown_mode(fd, scan, errno);
  }
  return packet_mode != 0 ? read_packets(fd, scan)
                          : read_in_reads_of(1, fd, scan, read_terminal_some);
}
