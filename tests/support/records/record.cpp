// SPDX-License-Identifier: MIT
#include "support/records/record.h"

#include <algorithm>
#include <iterator>

// Builds big_int records through strtobig_int and turns them into text for comparison. Digits sit
// right-aligned in the array, so a number of length 3 fills the last three positions and those
// above it should hold 0. The record starts filled with 7, so a position above the number that the
// conversion leaves unwritten shows up in broken_invariant.
big_int record_of(std::string_view text) {
  big_int record = filled_record(7);
  strtobig_int(text.data(), static_cast<std::int32_t>(text.size()), &record);
  return record;
}

// Expects a length from 0 to BIG_INT_DIGITS, since a larger one would start the loop at a negative
// index.
std::string digits_of(const big_int &record) {
  std::string text;
  for (int i = BIG_INT_DIGITS - record.length; i < BIG_INT_DIGITS; ++i) {
    text += static_cast<char>('0' + record.digits[i]);
  }
  return text;
}

std::string positions_of(const big_int &record) {
  std::string text;
  for (const std::int32_t digit : record.digits) {
    text += digit >= 0 && digit <= 9 ? static_cast<char>('0' + digit) : '?';
  }
  return text;
}

std::string value_of(const big_int &record) {
  const std::string text = digits_of(record);
  const std::size_t first = text.find_first_not_of('0');
  // Finding no other digit covers both "000" and the empty text of length 0.
  return first == std::string::npos ? "0" : text.substr(first);
}

std::string broken_invariant(const big_int &record) {
  if (record.length < 0 || record.length > BIG_INT_DIGITS) {
    return "length " + std::to_string(record.length);
  }
  for (int i = 0; i < BIG_INT_DIGITS; ++i) {
    const int digit = record.digits[i];
    if (digit < 0 || digit > 9) {
      return "position " + std::to_string(i) + " holds " +
             std::to_string(digit);
    }
    if (i < BIG_INT_DIGITS - record.length && digit != 0) {
      return "position " + std::to_string(i) + " above length " +
             std::to_string(record.length) + " holds " + std::to_string(digit);
    }
  }
  return "";
}

big_int filled_record(std::int32_t fill) {
  big_int record;
  record.length = fill;
  std::fill(std::begin(record.digits), std::end(record.digits), fill);
  return record;
}
