// SPDX-License-Identifier: MIT
#include "support/oracle/chain_check.h"

#include <array>

#include "big_int.h"
#include "support/oracle/oracle.h"
#include "support/records/record.h"

namespace {

// The run of digits at the end of `text`, at most its last 80.
std::string_view trailing_digits(std::string_view text) {
  // In "ab12" the last non-digit is at 1, so the run starts at 2. A text ending in a non-digit
  // gives an empty run.
  std::size_t start = text.find_last_not_of("0123456789");
  start = start == std::string_view::npos ? 0 : start + 1;
  return lowest_digits(text.substr(start));
}

std::string check_record(const big_int &record, const std::string &expected,
                         int step) {
  const std::string where = "step " + std::to_string(step) + ": ";
  // The invariants come before the value, so that a malformed record is reported as such and not
  // as a wrong number.
  std::string broken = broken_invariant(record);
  if (!broken.empty()) {
    return where + broken;
  }
  if (value_of(record) != expected) {
    return where + "got " + value_of(record) + ", expected " + expected;
  }
  // After arithmetic the length never counts a leading zero.
  if (step > 0 && record.length > 0 &&
      record.digits[BIG_INT_DIGITS - record.length] == 0) {
    return where + "length counts a leading zero";
  }
  return "";
}

} // namespace

std::string check_chain(std::string_view text) {
  const std::string_view digits = trailing_digits(text);
  const std::array<std::string, 17> expected = oracle_chain(digits);

  big_int input = filled_record(5);
  const std::int32_t taken =
      strtobig_int(text.data(), static_cast<std::int32_t>(text.size()), &input);
  // Leading zeros count here: "x007" must give 3 and "007", while the value checked next is "7".
  if (taken != static_cast<std::int32_t>(digits.size()) ||
      digits_of(input) != digits) {
    return "strtobig_int took " + std::to_string(taken) + " digits \"" +
           digits_of(input) + "\", expected \"" + std::string(digits) + "\"";
  }
  // Step 0 exempts the record from the leading-zero check, since the zeros typed are part of its
  // length.
  if (std::string broken = check_record(input, expected[0], 0);
      !broken.empty()) {
    return broken;
  }

  big_int current;
  big_int result = filled_record(9);
  copy_big_int(&input, &current);
  for (int step = 1; step <= 16; ++step) {
    // Steps 1 to 8 multiply by 2 to 9; steps 9 to 16 divide by 9 down to 2.
    if (step <= 8) {
      multiply(&current, step + 1, &result);
    } else {
      divide(&current, static_cast<unsigned>(18 - step), &result);
    }
    if (std::string broken = check_record(result, expected[step], step);
        !broken.empty()) {
      return broken;
    }
    // Each result is the next operand, so a wrong one has to end the chain above before it spoils
    // later steps.
    copy_big_int(&result, &current);
  }
  return "";
}
