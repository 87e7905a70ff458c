// SPDX-License-Identifier: MIT
#include "scan.h"

#include <cassert>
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
// The goal is at most 1.5 times cat's CPU time for any input from a file.
// The bytes are first looked at 256 at a time, in a loop without an early
// exit that the compiler turns into vector instructions, and on x86-64 the
// loop is also built for AVX2, which the processor is asked about when the
// program starts. bench/run on one processor, 256 MiB of tabs and line
// feeds: 1.25 times cat with these, 1.53 without AVX2, 1.67 with 64-byte
// blocks; byte by byte alone was 7.6 times for a GiB of blanks.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
const char *
find(const char *begin, const char *end, bool space) {
  constexpr std::ptrdiff_t block = 256;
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

} // namespace

std::size_t scan_token(token_scan *scan, const char *bytes, std::size_t count) {
  assert(!scan->ended);
  const char *start = bytes;
  const char *const end = bytes + count;
  if (!scan->in_token) {
    start = find(start, end, false);
    scan->in_token = start < end;
  }
  const char *const stop = find(start, end, true);
  append(scan->tail, start, static_cast<std::size_t>(stop - start));
  if (stop == end) {
    return count;
  }
  scan->ended = true;
  return static_cast<std::size_t>(stop + 1 - bytes);
}
