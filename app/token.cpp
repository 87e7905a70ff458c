#include "token.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The white space of the C locale, the bytes that end a token; written out so
// that no locale can change what a token is.
bool is_space(char byte) {
  const auto c = static_cast<unsigned char>(byte);
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

// The first white space byte in [begin, end), or end. Tokens can be very
// long, so the bytes are first looked at a block at a time, in a loop without
// an early exit that the compiler turns into vector instructions; only the
// block that holds white space is searched byte by byte.
const char *find_space(const char *begin, const char *end) {
  constexpr std::ptrdiff_t block = 64;
  while (end - begin >= block) {
    // Byte-wide flags, so that each vector step tests sixteen bytes or more.
    unsigned char found = 0;
    for (std::ptrdiff_t i = 0; i < block; ++i) {
      found |= static_cast<unsigned char>(is_space(begin[i]));
    }
    if (found != 0) {
      break;
    }
    begin += block;
  }
  while (begin < end && !is_space(*begin)) {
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
    const char *const stop = find_space(start, end);
    append(tail, start, static_cast<std::size_t>(stop - start));
    if (stop < end) {
      return;
    }
  }
}
