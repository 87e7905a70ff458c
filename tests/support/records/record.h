// SPDX-License-Identifier: MIT
// Building, inspecting and checking big_int records in tests.
#ifndef TESSIVAR_TESTS_RECORD_H
#define TESSIVAR_TESTS_RECORD_H

#include <string>
#include <string_view>

#include "big_int.h"

// A record read from `text` by strtobig_int.
big_int record_of(std::string_view text);

// The `length` positions of the record as decimal text, leading zeros
// included; "" for length 0.
std::string digits_of(const big_int &record);

// All BIG_INT_DIGITS positions as decimal text, most significant first, with
// '?' for a position that holds no digit.
std::string positions_of(const big_int &record);

// The number's value as decimal text without leading zeros, "0" for zero.
std::string value_of(const big_int &record);

// Empty when the record keeps its invariants (length 0 to 80, every position
// a digit, every position above the number 0); otherwise what is wrong.
std::string broken_invariant(const big_int &record);

// A record whose every field holds `fill`, to show what an operation fails
// to overwrite.
big_int filled_record(std::int32_t fill);

#endif
