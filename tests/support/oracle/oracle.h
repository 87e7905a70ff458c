// SPDX-License-Identifier: MIT
// The program's arithmetic done independently, with GMP.
#ifndef TESSIVAR_TESTS_ORACLE_H
#define TESSIVAR_TESTS_ORACLE_H

#include <array>
#include <string>
#include <string_view>

// The seventeen values of the chain that starts from the decimal number
// `digits` (at most 80 digits, leading zeros allowed): the start, its
// products by 2 to 9 in turn modulo 10^80, then the quotients by 9 down to 2
// in turn, truncated. Each in decimal without leading zeros, "0" for zero.
std::array<std::string, 17> oracle_chain(std::string_view digits);

// a * k modulo 10^80, and a / k truncated, for a decimal `a` of up to 80
// digits; results as oracle_chain writes them.
std::string oracle_product(std::string_view a, unsigned long k);
std::string oracle_quotient(std::string_view a, unsigned long k);

// The lowest 80 digits of a run of digits of any length: all that a record,
// and so the program, keeps of it.
std::string_view lowest_digits(std::string_view digits);

// What the program writes before it reads: the title, an empty line and the
// prompt.
inline const std::string prompt_text = "Tessivar\n\nPlease enter a number: ";

// The program's whole output for a token whose trailing run of digits is
// `digits` (the run itself, of any length).
std::string oracle_output(std::string_view digits);

#endif
