// SPDX-License-Identifier: MIT
// One input checked through everything the program computes from it.
#ifndef TESSIVAR_TESTS_CHAIN_CHECK_H
#define TESSIVAR_TESTS_CHAIN_CHECK_H

#include <string>
#include <string_view>

// Reads `text` with strtobig_int, runs the sixteen steps of the program on
// it, and compares every record with GMP's result and with the record's
// invariants. Returns "" when all agree, otherwise the first disagreement.
std::string check_chain(std::string_view text);

#endif
