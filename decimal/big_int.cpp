// SPDX-License-Identifier: MIT
#include "big_int.h"

#include <cassert>
#include <cstdio>

void reset_big_int(big_int *record, std::int32_t count) {
  if (count < 0 || count > BIG_INT_DIGITS) {
    count = 0;
  }
  // Index BIG_INT_DIGITS does not exist: counts 0 and 1 both start at the
  // units.
  std::int32_t top = BIG_INT_DIGITS - count;
  if (top == BIG_INT_DIGITS) {
    top = BIG_INT_DIGITS - 1;
  }
  for (std::int32_t i = top; i >= 0; --i) {
    record->digits[i] = 0;
  }
  record->length = 0;
}

void set_big_int_length(big_int *record) {
  for (std::int32_t i = 0; i < BIG_INT_DIGITS; ++i) {
    if (record->digits[i] != 0) {
      record->length = BIG_INT_DIGITS - i;
      return;
    }
  }
}

void copy_big_int(const big_int *source, big_int *destination) {
  *destination = *source;
}

std::int32_t strtobig_int(const char *text, std::int32_t text_length,
                          big_int *record) {
  reset_big_int(record, -1);
  std::int32_t stored = 0;
  // Counting down from text_length itself: text_length - 1 would overflow
  // for the lowest int32_t.
  for (std::int32_t i = text_length; i > 0 && stored < BIG_INT_DIGITS; --i) {
    // Through unsigned char, so that bytes of 0x80 and above cannot wrap
    // round into the digit range wherever char is signed.
    const unsigned value =
        static_cast<unsigned char>(text[i - 1]) - unsigned{'0'};
    if (value > 9) {
      break;
    }
    record->digits[BIG_INT_DIGITS - 1 - stored] =
        static_cast<std::int32_t>(value);
    ++stored;
  }
  record->length = stored;
  return stored;
}

void print_big_int(const big_int *record) { print_big_int(record, stdout); }

void print_big_int(const big_int *record, std::FILE *stream) {
  // One write of the whole number rather than one formatted call per digit.
  char text[BIG_INT_DIGITS];
  std::int32_t count = 0;
  for (std::int32_t i = BIG_INT_DIGITS - record->length; i < BIG_INT_DIGITS;
       ++i) {
    text[count++] = static_cast<char>('0' + record->digits[i]);
  }
  if (count == 0) {
    text[count++] = '0';
  }
  std::fwrite(text, 1, static_cast<std::size_t>(count), stream);
}

void multiply(const big_int *source, std::int32_t factor, big_int *result) {
  assert(source != result);
  assert(factor >= 0 && factor <= 9);
  reset_big_int(result, -1);
  for (std::int32_t i = BIG_INT_DIGITS - 1;
       i >= BIG_INT_DIGITS - source->length; --i) {
    // With a factor and a digit of at most 9, b is at most 9 * 9 + 8 = 89,
    // so the carry parked for the next position never exceeds 8.
    assert(result->digits[i] >= 0 && result->digits[i] <= 8);
    const std::int32_t b = factor * source->digits[i] + result->digits[i];
    result->digits[i] = b % 10;
    if (i > 0) {
      result->digits[i - 1] = b / 10;
    }
  }
  set_big_int_length(result);
}

void divide(const big_int *source, std::uint32_t divisor, big_int *result) {
  assert(source != result);
  assert(divisor >= 1 && divisor <= 214748365);
  reset_big_int(result, -1);
  for (std::int32_t i = BIG_INT_DIGITS - source->length; i < BIG_INT_DIGITS;
       ++i) {
    // The parked 10 * r is at most 10 * (divisor - 1), which fits a signed
    // position up to a divisor of 214748365. s is below 10 * divisor, so q
    // is a single digit.
    const std::uint32_t s = static_cast<std::uint32_t>(source->digits[i]) +
                            static_cast<std::uint32_t>(result->digits[i]);
    const std::uint32_t q = s / divisor;
    assert(q <= 9);
    const std::uint32_t r = s - q * divisor;
    if (i < BIG_INT_DIGITS - 1) {
      result->digits[i + 1] = static_cast<std::int32_t>(r * 10);
    }
    result->digits[i] = static_cast<std::int32_t>(q);
  }
  set_big_int_length(result);
}
