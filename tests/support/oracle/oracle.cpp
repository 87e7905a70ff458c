// SPDX-License-Identifier: MIT
#include "support/oracle/oracle.h"

#include <gmp.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

// The digits a record holds, written here apart from the library's own
// constant so that the oracle stays independent of it.
constexpr unsigned long digits_kept = 80;

std::string to_string(const mpz_t value) {
  // Given no buffer, GMP allocates the text itself, by default with malloc; the pointer frees it
  // even if copying it into the string throws.
  std::unique_ptr<char, void (*)(void *)> text(mpz_get_str(nullptr, 10, value),
                                               std::free);
  return text.get();
}

// Throws before value is initialised, so a caller has nothing to clear then; otherwise the caller
// must mpz_clear it.
void init_from(mpz_t value, std::string_view digits) {
  if (digits.size() > digits_kept ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    throw std::invalid_argument("not a number of up to 80 digits");
  }
  mpz_init_set_ui(value, 0);
  // mpz_set_str rejects an empty string, so an empty run keeps the zero set above.
  if (!digits.empty()) {
    mpz_set_str(value, std::string(digits).c_str(), 10);
  }
}

} // namespace

std::string oracle_product(std::string_view a, unsigned long k) {
  mpz_t value;
  init_from(value, a);
  mpz_mul_ui(value, value, k);
  mpz_t modulus;
  mpz_init(modulus);
  mpz_ui_pow_ui(modulus, 10, digits_kept);
  // Drops what overflows 80 digits: 5 * 10^79 times 2 is 10^80, which becomes 0.
  mpz_mod(value, value, modulus);
  std::string text = to_string(value);
  mpz_clear(modulus);
  mpz_clear(value);
  return text;
}

std::string oracle_quotient(std::string_view a, unsigned long k) {
  mpz_t value;
  init_from(value, a);
  mpz_tdiv_q_ui(value, value, k);
  std::string text = to_string(value);
  mpz_clear(value);
  return text;
}

std::array<std::string, 17> oracle_chain(std::string_view digits) {
  mpz_t value;
  mpz_t modulus;
  init_from(value, digits);
  mpz_init(modulus);
  mpz_ui_pow_ui(modulus, 10, digits_kept);

  std::array<std::string, 17> chain;
  chain[0] = to_string(value);
  for (unsigned k = 2; k <= 9; ++k) {
    mpz_mul_ui(value, value, k);
    mpz_mod(value, value, modulus);
    // Factor 2 fills entry 1 and factor 9 fills entry 8.
    chain[k - 1] = to_string(value);
  }
  // The quotients start from the reduced product, so digits lost to the modulus do not come back.
  // Divisor 9 fills entry 9 and divisor 2 entry 16.
  for (unsigned k = 9; k >= 2; --k) {
    mpz_tdiv_q_ui(value, value, k);
    chain[18 - k] = to_string(value);
  }
  mpz_clear(modulus);
  mpz_clear(value);
  return chain;
}

std::string_view lowest_digits(std::string_view digits) {
  return digits.size() > digits_kept
             ? digits.substr(digits.size() - digits_kept)
             : digits;
}

std::string oracle_output(std::string_view digits) {
  // Cut first, because oracle_chain throws on more than 80 digits.
  digits = lowest_digits(digits);
  const std::array<std::string, 17> chain = oracle_chain(digits);
  std::string out = prompt_text;
  for (int step = 0; step < 16; ++step) {
    // The input is shown as it was typed, leading zeros and all.
    std::string left = chain[step];
    // "007" gives the line "007 * 2 = 14"; an empty run shows the chain's "0" instead.
    if (step == 0 && !digits.empty()) {
      left = digits;
    }
    // Steps 0 to 7 give 2 to 9, steps 8 to 15 give 9 down to 2.
    const int k = step < 8 ? step + 2 : 17 - step;
    out += left + (step < 8 ? " * " : " / ") + std::to_string(k) + " = " +
           chain[step + 1] + "\n";
  }
  return out;
}
