// SPDX-License-Identifier: MIT
#include "token.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The white space of the C locale, the bytes that end a token; written out so
// that no locale can change what a token is.
bool is_space(char byte) {
  const auto c = static_cast<unsigned char>(byte);
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The first byte in [begin, end) that is white space if `space` is true, or
// that is not if it is false; end if there is none.
//
// Runs of a GiB are read from a file in CPU time near that of cat: the bytes
// are first looked at a block at a time, in a loop without an early exit
// that the compiler turns into vector instructions. Byte by byte alone, a
// GiB of white space from a file took 4.5 times as long as cat (bench/run).
const char *find(const char *begin, const char *end, bool space) {
  constexpr std::ptrdiff_t block = 64;
  while (end - begin >= block) {
    // Byte-wide flags, so that each vector step tests sixteen bytes or more.
    unsigned char found = 0;
    for (std::ptrdiff_t i = 0; i < block; ++i) {
      found |= static_cast<unsigned char>(is_space(begin[i]) == space);
    }
    if (found != 0) {
      break;
    }
    begin += block;
  }
  while (begin < end && is_space(*begin) != space) {
    ++begin;
  }
  return begin;
}

// Appends `count` bytes of the token, keeping at least its last
// BIG_INT_DIGITS bytes.
void append(token_tail *tail, const char *bytes, std::size_t count) {
  if (count >= BIG_INT_DIGITS) {
    std::memcpy(tail->bytes, bytes + count - BIG_INT_DIGITS, BIG_INT_DIGITS);
    tail->length = BIG_INT_DIGITS;
    return;
  }
  if (static_cast<std::size_t>(tail->length) + count > sizeof tail->bytes) {
    std::memmove(tail->bytes, tail->bytes + tail->length - BIG_INT_DIGITS,
                 BIG_INT_DIGITS);
    tail->length = BIG_INT_DIGITS;
  }
  std::memcpy(tail->bytes + tail->length, bytes, count);
  tail->length += static_cast<std::int32_t>(count);
}

// How much of what follows the token can be left to the next reader.
enum class input_kind {
  seekable, // read in blocks; the offset is moved back afterwards
  terminal, // a read returns at most one typed line
  socket,   // looked at first, then only what the token used is taken
  pipe,     // what is read is gone: read byte by byte while that is cheap
};

input_kind kind_of(int fd) {
  if (lseek(fd, 0, SEEK_CUR) >= 0) {
    return input_kind::seekable;
  }
  if (isatty(fd) != 0) {
    return input_kind::terminal;
  }
  // Anything but a socket answers ENOTSOCK; a socket 0 or EAGAIN.
  char none = 0;
  if (recv(fd, &none, 0, MSG_PEEK | MSG_DONTWAIT) >= 0 || errno != ENOTSOCK) {
    return input_kind::socket;
  }
  return input_kind::pipe;
}

// Reads into `buffer` as a blocking descriptor would: interrupted reads are
// retried, and when `fd` is non-blocking and has nothing yet, this waits
// for it. With `peek`, the bytes stay queued on the socket `fd`. Returns the
// count, 0 at end of input, or -1 with errno set.
ssize_t read_some(int fd, char *buffer, std::size_t size, bool peek) {
  for (;;) {
    const ssize_t n =
        peek ? recv(fd, buffer, size, MSG_PEEK) : read(fd, buffer, size);
    if (n >= 0) {
      return n;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
      return -1;
    }
  }
}

} // namespace

int read_token(int fd, token_tail *tail) {
  // Static rather than on the stack, so that the program runs under a stack
  // limit of a few KiB.
  static char chunk[1 << 16];
  const input_kind kind = kind_of(fd);
  const bool peek = kind == input_kind::socket;
  std::int64_t taken = 0;
  bool in_token = false;
  tail->length = 0;
  for (;;) {
    const std::size_t size =
        kind == input_kind::pipe && taken <= TOKEN_EXACT_BYTES ? 1
                                                               : sizeof chunk;
    const ssize_t n = read_some(fd, chunk, size, peek);
    if (n <= 0) {
      return n == 0 ? 0 : errno;
    }
    taken += n;
    const char *start = chunk;
    const char *const end = chunk + n;
    if (!in_token) {
      start = find(start, end, false);
      in_token = start < end;
    }
    const char *const stop = find(start, end, true);
    append(tail, start, static_cast<std::size_t>(stop - start));
    const bool ended = stop < end;
    if (peek) {
      const std::size_t used =
          static_cast<std::size_t>(ended ? stop + 1 - chunk : n);
      if (read_some(fd, chunk, used, false) < 0) {
        return errno;
      }
    }
    if (ended) {
      if (kind == input_kind::seekable) {
        // Gives back everything after the separator. Moving back within
        // what was just read cannot fail on a descriptor that seeks.
        lseek(fd, stop + 1 - end, SEEK_CUR);
      }
      return 0;
    }
  }
}
