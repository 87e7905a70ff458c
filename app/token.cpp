#include "token.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The white space of the C locale, the bytes that end a token; written out so
// that no locale can change what a token is.
bool is_space(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' ||
         byte == '\f' || byte == '\r';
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

} // namespace

void read_token(int fd, token_tail *tail) {
  char chunk[1 << 16];
  bool in_token = false;
  tail->length = 0;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    const char *start = chunk;
    const char *const end = chunk + n;
    if (!in_token) {
      while (start < end && is_space(*start)) {
        ++start;
      }
      in_token = start < end;
    }
    const char *stop = start;
    while (stop < end && !is_space(*stop)) {
      ++stop;
    }
    append(tail, start, static_cast<std::size_t>(stop - start));
    if (stop < end) {
      return;
    }
  }
}
