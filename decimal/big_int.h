// SPDX-License-Identifier: MIT
// big_int: a non-negative integer of up to 80 decimal digits in fixed storage,
// and the operations that clear, measure, copy, read, write, multiply and
// divide it.
//
// The record cannot grow. Every operation works within its 80 positions;
// a result that needs more keeps its lowest 80 digits and loses the rest
// without a word. Nothing here allocates memory or keeps state between calls.
#ifndef TESSIVAR_DECIMAL_BIG_INT_H
#define TESSIVAR_DECIMAL_BIG_INT_H

#include <cstdint>
#include <cstdio>

inline constexpr std::int32_t BIG_INT_DIGITS = 80;

// One decimal digit (0 to 9) per element, right-aligned: digits[0] is the most
// significant position, digits[BIG_INT_DIGITS - 1] the units. The number is
// the lowest `length` positions; every position above them holds 0. `length`
// may count leading zeros of text that was read, but never after arithmetic.
struct big_int {
  std::int32_t length;
  std::int32_t digits[BIG_INT_DIGITS];
};

// Sets length to 0 and zeros positions 0 through BIG_INT_DIGITS - count. A
// count outside 2 to 80 clears all 80 positions; pass -1 for a full clear.
// A count of 2 to 80 leaves the lowest count - 1 positions as they were, so
// the record need not hold 0 although its length says it is empty.
void reset_big_int(big_int *record, std::int32_t count);

// Sets length to count from the most significant non-zero position. A record
// whose positions are all 0 keeps the length it had.
void set_big_int_length(big_int *record);

// Copies length and all 80 positions, used or not.
void copy_big_int(const big_int *source, big_int *destination);

// Clears `record`, then stores the run of decimal digits at the very end of
// the first `text_length` bytes of `text`, and returns how many it stored
// (also the new length). Only the bytes 0 to 9 are digits; the walk from the
// end stops at the first other byte, so "4a2" gives 2 and "-5" gives 5.
// Leading zeros of the run are stored and counted: "007" has length 3. A run
// longer than 80 digits keeps its lowest 80 and returns 80. A text_length of
// 0 or less reads nothing and leaves the record cleared.
std::int32_t strtobig_int(const char *text, std::int32_t text_length,
                          big_int *record);

// Writes the number's `length` digits to standard output, or to `stream`
// where one is given, leading zeros included, with no sign, separator or
// line end. A length of 0 is written as the single digit 0.
void print_big_int(const big_int *record);
void print_big_int(const big_int *record, std::FILE *stream);

// result = source * factor, modulo 10^80, for a factor of 0 to 9. The carry
// of each position is parked in the next one up of `result`, so `result` is
// cleared first and must not be `source`. Its length is recomputed and so
// never counts leading zeros.
void multiply(const big_int *source, std::int32_t factor, big_int *result);

// result = source / divisor, truncated; the remainder is dropped. The divisor
// must be 1 to 214748365: ten times a remainder, at most 10 * (divisor - 1),
// is parked in the next position down of `result`, which must hold it as a
// signed 32-bit value. `result` is cleared first and must not be `source`.
// Its length is recomputed and so never counts leading zeros.
void divide(const big_int *source, std::uint32_t divisor, big_int *result);

#endif
