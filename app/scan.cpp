// SPDX-License-Identifier: MIT
#include "scan.h"

#if defined(__x86_64__)
#include <sys/platform/x86.h>
#endif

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
// exit that the compiler turns into vector instructions.
template <bool space>
[[gnu::always_inline]] inline const char *find_in(const char *begin,
                                                  const char *end) {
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

[[gnu::always_inline]] inline const char *
find_either(const char *begin, const char *end, bool space) {
  return space ? find_in<true>(begin, end) : find_in<false>(begin, end);
}

#if defined(__x86_64__)
// On x86-64 the loop is also built for AVX2, and taken where the processor
// has it: 256 MiB of tabs and line feeds from a file, on one processor, took
// 1.89 times cat's CPU time without it and 1.50 with it in one interleaved
// run, and 1.34 in the last bench/run (64-byte blocks: 1.67; byte by byte
// alone, 7.6 for a GiB of blanks). The C library has asked the processor
// already; the compiler's own dispatch (target_clones) asks it again at every
// start, which made a whole run 7% slower.
__attribute__((target("avx2"))) const char *
find_with_avx2(const char *begin, const char *end, bool space) {
  return find_either(begin, end, space);
}
#endif

const char *find(const char *begin, const char *end, bool space) {
#if defined(__x86_64__)
  if (CPU_FEATURE_ACTIVE(AVX2)) {
    return find_with_avx2(begin, end, space);
  }
#endif
  return find_either(begin, end, space);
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
