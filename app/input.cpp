// SPDX-License-Identifier: MIT
#include "input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "retry.h"

namespace {

// Static rather than on the stack, so that the program runs under a stack
// limit of a few KiB. Aligned, and a multiple of the alignment, as reads of
// a file opened O_DIRECT need: 4096 covers every logical block size of the
// disks Linux runs on today.
constexpr std::size_t direct_alignment = 4096;
alignas(direct_alignment) char chunk[1 << 16];

ssize_t read_some(int fd, char *buffer, std::size_t size) {
  return retrying(fd, POLLIN, [=] { return read(fd, buffer, size); });
}

// A terminal that hangs up while a read waits on it fails that read with
// EIO, and reads 0 after; both are the end of input. EIO on a terminal that
// has not hung up means this process may not read it (it is in the
// background) and stays an error.
ssize_t read_terminal_some(int fd, char *buffer, std::size_t size) {
  const ssize_t n = read_some(fd, buffer, size);
  if (n >= 0 || errno != EIO) {
    return n;
  }
  pollfd state = {fd, POLLIN, 0};
  if (poll(&state, 1, 0) > 0 && (state.revents & POLLHUP) != 0) {
    return 0;
  }
  errno = EIO;
  return -1;
}

// How the readers below take bytes: read_some, or read_terminal_some.
using reading = ssize_t (*)(int fd, char *buffer, std::size_t size);

// Takes exactly `count` bytes off `fd`, however short its reads come back.
// Returns 0 or errno.
int consume(int fd, std::size_t count) {
  while (count > 0) {
    const ssize_t n = read_some(fd, chunk, std::min(count, sizeof chunk));
    if (n <= 0) {
      // End of input here means another reader took the bytes first.
      return n == 0 ? 0 : errno;
    }
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Reads blocks, then moves the offset back to just after the separator.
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

// Whether the file `fd` ends at or before `at`.
bool ends_by(int fd, off_t at) {
  struct stat status {};
  return fstat(fd, &status) != 0 || status.st_size <= at;
}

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

// Hands `fd` to scan_token in reads of `size` bytes, as `read_bytes` takes
// them, until the token or the input has ended. Descriptors whose input
// comes in units, such as the 8-byte counts of an eventfd or a timerfd and
// the events of inotify, refuse reads smaller than a unit with EINVAL: the
// reads then grow until one is taken and stay that size, so that each takes
// as few units as the descriptor allows and the ones after the separator's
// stay.
int read_in_reads_of(std::size_t size, int fd, token_scan *scan,
                     reading read_bytes) {
  while (!scan->ended) {
    const ssize_t n = read_bytes(fd, chunk, size);
    if (n < 0 && errno == EINVAL && size < sizeof chunk) {
      size *= 2;
      continue;
    }
    if (n <= 0) {
      return n == 0 ? 0 : errno;
    }
    scan_token(scan, chunk, static_cast<std::size_t>(n));
  }
  return 0;
}

// Where nothing can be looked at without consuming it, a read of one byte
// takes no more than the token uses.
int read_one_byte_at_a_time(int fd, token_scan *scan, reading read_bytes) {
  return read_in_reads_of(1, fd, scan, read_bytes);
}

// A canonical terminal returns at most one typed line to each read, so the
// line that held the token goes with it and the lines after it stay.
int read_terminal(int fd, token_scan *scan) {
  return read_in_reads_of(sizeof chunk, fd, scan, read_terminal_some);
}

bool is_line_end(char byte) { return byte == '\n' || byte == '\r'; }

// A raw terminal hands over whatever has been typed, lines after the token's
// included. The rest of the token's line is taken as a canonical terminal
// would take it; raw mode may leave the Enter key as a carriage return.
int read_raw_terminal(int fd, token_scan *scan) {
  const int error = read_one_byte_at_a_time(fd, scan, read_terminal_some);
  char last = chunk[0];
  while (error == 0 && scan->ended && !is_line_end(last)) {
    const ssize_t n = read_terminal_some(fd, &last, 1);
    if (n <= 0) {
      return n == 0 ? 0 : errno;
    }
  }
  return error;
}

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

// A socket's peek offset (SO_PEEK_OFF) belongs to whoever shares it. Where
// it is on, a peek starts at the offset rather than at the head of the
// queue and moves it on; each read moves it back, but not below 0.

// The offset, or -1 where it is off or the socket has none.
int peek_offset_of(int fd) {
  int offset = -1;
  socklen_t size = sizeof offset;
  return getsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) == 0 ? offset
                                                                      : -1;
}

int set_peek_offset(int fd, int offset) {
  return setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) == 0
             ? 0
             : errno;
}

// Leaves the offset where the reads of `consumed` bytes would have moved the
// one the program found, `saved`, as if it had never been used here.
int restore_peek_offset(int fd, int saved, std::size_t consumed) {
  if (saved < 0) {
    return set_peek_offset(fd, -1);
  }
  const std::size_t left =
      static_cast<std::size_t>(saved) - std::min<std::size_t>(consumed, saved);
  return set_peek_offset(fd, static_cast<int>(left));
}

// The first error of the two, or 0.
int first_error(int error, int later) { return error != 0 ? error : later; }

int look_at_stream(int fd, bool offset_on, token_scan *scan,
                   std::size_t *consumed) {
  while (!scan->ended) {
    if (offset_on) {
      if (const int error = set_peek_offset(fd, 0); error != 0) {
        return error;
      }
    }
    const ssize_t n = retrying(
        fd, POLLIN, [=] { return recv(fd, chunk, sizeof chunk, MSG_PEEK); });
    if (n <= 0) {
      return n == 0 ? 0 : errno;
    }
    const std::size_t used =
        scan_token(scan, chunk, static_cast<std::size_t>(n));
    if (const int error = consume(fd, used); error != 0) {
      return error;
    }
    *consumed += used;
  }
  return 0;
}

// Peeks at a stream socket from the head of its queue, then reads what the
// token used.
int read_stream_socket(int fd, token_scan *scan) {
  const int saved = peek_offset_of(fd);
  std::size_t consumed = 0;
  const int error = look_at_stream(fd, saved >= 0, scan, &consumed);
  return saved < 0
             ? error
             : first_error(error, restore_peek_offset(fd, saved, consumed));
}

// Scans the next message without taking it. `length` receives its length,
// 0 at the end of input. A message longer than the buffer is walked in
// buffer-sized peeks, each of which moves the peek offset on; without a
// peek offset, its end cannot be seen.
int look_at_message(int fd, bool walkable, token_scan *scan,
                    std::size_t *length) {
  if (walkable) {
    if (const int error = set_peek_offset(fd, 0); error != 0) {
      return error;
    }
  }
  iovec piece = {chunk, sizeof chunk};
  msghdr header{};
  header.msg_iov = &piece;
  header.msg_iovlen = 1;
  // With MSG_TRUNC the call returns the length of the whole message.
  const ssize_t n = retrying(
      fd, POLLIN, [&] { return recvmsg(fd, &header, MSG_PEEK | MSG_TRUNC); });
  if (n < 0) {
    return errno;
  }
  *length = static_cast<std::size_t>(n);
  std::size_t seen = std::min(*length, sizeof chunk);
  scan_token(scan, chunk, seen);
  if (scan->ended) {
    return 0;
  }
  // A family that flags a cut message without giving its length.
  const bool cut = seen < *length || (header.msg_flags & MSG_TRUNC) != 0;
  if (cut && (!walkable || seen == *length)) {
    return EMSGSIZE;
  }
  while (seen < *length && !scan->ended) {
    const std::size_t left = *length - seen;
    const ssize_t m = retrying(fd, POLLIN, [=] {
      return recv(fd, chunk, std::min(left, sizeof chunk), MSG_PEEK);
    });
    if (m <= 0) {
      return m == 0 ? EIO : errno;
    }
    seen += static_cast<std::size_t>(m);
    scan_token(scan, chunk, static_cast<std::size_t>(m));
  }
  return 0;
}

int look_at_messages(int fd, bool walkable, token_scan *scan,
                     std::size_t *consumed) {
  while (!scan->ended) {
    std::size_t length = 0;
    if (const int error = look_at_message(fd, walkable, scan, &length);
        error != 0 || length == 0) {
      return error;
    }
    // A read of any size takes the whole message.
    if (retrying(fd, POLLIN, [=] { return recv(fd, chunk, 0, 0); }) < 0) {
      return errno;
    }
    *consumed += length;
  }
  return 0;
}

// Each message is looked at, then taken whole by one read, until one holds
// the separator. An empty message reads as the end of input, as it does for
// any reader.
int read_message_socket(int fd, token_scan *scan) {
  const int saved = peek_offset_of(fd);
  // Whether the offset can be set is known only by setting it.
  const bool walkable = set_peek_offset(fd, 0) == 0;
  if (!walkable && saved >= 0) {
    // Peeks would start at the offset, past the head of the queue.
    return errno;
  }
  std::size_t consumed = 0;
  const int error = look_at_messages(fd, walkable, scan, &consumed);
  return walkable ? first_error(error, restore_peek_offset(fd, saved, consumed))
                  : error;
}

} // namespace

int kind_of(int fd, input_kind *kind) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return errno;
  }
  const mode_t type = status.st_mode & S_IFMT;
  *kind = input_kind::one_byte_at_a_time;
  if (type == S_IFREG || type == S_IFBLK || type == S_IFDIR) {
    // Some files of the kernel's own file systems cannot seek.
    if (lseek(fd, 0, SEEK_CUR) >= 0) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags < 0) {
        return errno;
      }
      *kind =
          (flags & O_DIRECT) != 0 ? input_kind::direct_file : input_kind::file;
    }
  } else if (type == S_IFIFO) {
    *kind = input_kind::pipe;
  } else if (type == S_IFSOCK) {
    int socket_type = 0;
    socklen_t size = sizeof socket_type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &socket_type, &size) != 0) {
      return errno;
    }
    *kind = socket_type == SOCK_STREAM ? input_kind::stream_socket
                                       : input_kind::message_socket;
  } else if (type == S_IFCHR) {
    termios mode{};
    unsigned number = 0;
    if (tcgetattr(fd, &mode) != 0) {
      return 0;
    }
    // Only a pseudo-terminal's master side has a number to tell.
    if (ioctl(fd, TIOCGPTN, &number) == 0) {
      *kind = input_kind::terminal_master;
    } else {
      // With EXTPROC another program does the line editing, and the
      // terminal hands out all that has been typed, line by line or not.
      *kind = (mode.c_lflag & (ICANON | EXTPROC)) == ICANON
                  ? input_kind::terminal
                  : input_kind::raw_terminal;
    }
  }
  return 0;
}

namespace {

// Hands the input of `fd`, the way its kind allows, to scan_token until the
// token has ended or the input has.
int read_input(int fd, token_scan *scan) {
  input_kind kind = input_kind::one_byte_at_a_time;
  if (const int error = kind_of(fd, &kind); error != 0) {
    return error;
  }
  switch (kind) {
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
    return read_one_byte_at_a_time(fd, scan, read_terminal_some);
  case input_kind::one_byte_at_a_time:
    break;
  }
  return read_one_byte_at_a_time(fd, scan, read_some);
}

} // namespace

int read_token(int fd, token_tail *tail) {
  tail->length = 0;
  token_scan scan = {tail, false, false};
  return read_input(fd, &scan);
}
