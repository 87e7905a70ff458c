// SPDX-License-Identifier: MIT
#include "scan.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <atomic>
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
// that is not if it is false, looked at one at a time; end if there is none.
template <bool space>
[[gnu::always_inline]] inline const char *first_byte_where(const char *begin,
                                                           const char *end) {
  while (begin < end && is_space(*begin) != space) {
    ++begin;
  }
  return begin;
}

// The goal is at most 1.2 times cat's CPU time for any input from a file,
// so the bytes are first looked at a block at a time, in a loop without an
// early exit that the compiler turns into vector instructions.
constexpr std::ptrdiff_t block = 256;

// The same search, a block at a time first.
template <bool space>
[[gnu::always_inline]] inline const char *first_where(const char *begin,
                                                      const char *end) {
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
  return first_byte_where<space>(begin, end);
}

const char *find_portably(const char *begin, const char *end, bool space) {
  return space ? first_where<true>(begin, end) : first_where<false>(begin, end);
}

using finder = const char *(*)(const char *begin, const char *end, bool space);

#if defined(__x86_64__)
// The AVX2 loop serves the same goal on x86-64, where the kernel copies a
// read so fast that the compiler's vectors of is_space left it missed: it
// looks at the bytes twice as fast as they do (bench/README.md has the
// figures). A byte is told by two instructions. Each white space byte has a
// low nibble of its own (' ' 0, '\t' to '\r' 9 to D), so a shuffle that looks
// each byte's low nibble up in a table that holds those bytes at those
// nibbles gives back exactly the white space bytes in place: any other byte
// differs from its entry, and a byte with its top bit set is given 0.
constexpr std::ptrdiff_t lanes = 32;       // the bytes of one register
constexpr std::ptrdiff_t step = 4 * lanes; // looked at before one branch

// 0xff at each of the 32 bytes from `at` that is white space, 0 elsewhere.
__attribute__((target("avx2"))) inline __m256i white_space_at(const char *at) {
  // At each other nibble, a byte that no byte with that low nibble equals.
  constexpr char none = 0;
  // The shuffle looks up within each 16-byte half, so each has the table.
  const __m256i table = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(' ', none, none, none, none, none, none, none, none, '\t',
                    '\n', '\v', '\f', '\r', none, none));
  __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
  // Held in a register: g++ would load the bytes again for each of the two
  // instructions that use them, and with twice the loads the loop is no
  // longer twice as fast as the compiler's vectors.
  __asm__("" : "+x"(bytes));
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, bytes), bytes);
}

template <bool space>
__attribute__((target("avx2"))) inline const char *
first_where_by_shuffle(const char *begin, const char *end) {
  while (end - begin >= step) {
    const __m256i a = white_space_at(begin);
    const __m256i b = white_space_at(begin + lanes);
    const __m256i c = white_space_at(begin + 2 * lanes);
    const __m256i d = white_space_at(begin + 3 * lanes);
    // White space is found where any byte of the step is; the end of it
    // where any is not, that is, where not all of them are.
    if constexpr (space) {
      const __m256i any =
          _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
      if (_mm256_testz_si256(any, any) == 0) {
        break;
      }
    } else {
      const __m256i all =
          _mm256_and_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, d));
      if (_mm256_testc_si256(all, _mm256_set1_epi8(-1)) == 0) {
        break;
      }
    }
    begin += step;
  }
  // The step that holds the byte, or the bytes after the last whole step.
  return first_byte_where<space>(begin, end);
}

__attribute__((target("avx2"))) const char *
find_with_avx2(const char *begin, const char *end, bool space) {
  return space ? first_where_by_shuffle<true>(begin, end)
               : first_where_by_shuffle<false>(begin, end);
}

std::uint32_t read_xcr0() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

// What this processor reports, asked when the first long span arrives
// rather than at start: the compiler's own test (__builtin_cpu_supports)
// asks it at every start.
bool processor_has_avx2() {
  unsigned int a = 0;
  unsigned int b = 0;
  unsigned int c = 0;
  unsigned int d = 0;
  processor_report report = {0, 0, read_xcr0};
  // The questions fail only on a processor too old to have the leaves,
  // which no machine the suite runs on is.
  if (__get_cpuid(1, &a, &b, &c, &d) != 0) { // GCOVR_EXCL_BR_LINE
    report.leaf1_ecx = c;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) { // GCOVR_EXCL_BR_LINE
    report.leaf7_ebx = b;
  }
  return avx2_usable(report);
}
#endif

finder finder_of(scan_loop loop) {
  if (loop == scan_loop::portable) {
    return find_portably;
  }
#if defined(__x86_64__)
  // Each machine takes one side of this and of the tests of `found` that
  // follow, by whether its processor has AVX2; the portable loop itself is
  // run by the suites run again with --scan-loop=portable.
  if (processor_has_avx2()) { // GCOVR_EXCL_BR_LINE
    return find_with_avx2;
  }
#endif
  return nullptr; // GCOVR_EXCL_LINE: on x86-64, only without AVX2
}

// The loop in use, or null until one is needed. Relaxed: every thread that
// chooses chooses the same, and nothing else is published with it.
std::atomic<finder> chosen{nullptr};

finder chosen_finder() {
  finder found = chosen.load(std::memory_order_relaxed);
  if (found == nullptr) {
    found = finder_of(scan_loop::avx2);
    if (found == nullptr) {  // GCOVR_EXCL_BR_LINE: as in finder_of
      found = find_portably; // GCOVR_EXCL_LINE
    }
    chosen.store(found, std::memory_order_relaxed);
  }
  return found;
}

const char *find(const char *begin, const char *end, bool space) {
  // Shorter than a block, every loop looks a byte at a time.
  if (end - begin < block) {
    return find_portably(begin, end, space);
  }
  return chosen_finder()(begin, end, space);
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

bool avx2_usable(const processor_report &report) {
  constexpr std::uint32_t osxsave = std::uint32_t{1} << 27;
  constexpr std::uint32_t avx = std::uint32_t{1} << 28;
  constexpr std::uint32_t avx2 = std::uint32_t{1} << 5;
  constexpr std::uint32_t sse_and_avx_state = 0x6;
  return (report.leaf1_ecx & osxsave) != 0 && (report.leaf1_ecx & avx) != 0 &&
         (report.leaf7_ebx & avx2) != 0 &&
         (report.read_xcr0() & sse_and_avx_state) == sse_and_avx_state;
}

bool use_scan_loop(scan_loop loop) {
  const finder found = finder_of(loop);
  if (found == nullptr) { // GCOVR_EXCL_BR_LINE: as in finder_of
    return false;         // GCOVR_EXCL_LINE
  }
  chosen.store(found, std::memory_order_relaxed);
  return true;
}

scan_loop scan_loop_in_use() {
  return chosen_finder() == find_portably ? scan_loop::portable
                                          : scan_loop::avx2;
}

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
