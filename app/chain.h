// SPDX-License-Identifier: MIT
// The sixteen lines the program writes for a number.
#ifndef TESSIVAR_APP_CHAIN_H
#define TESSIVAR_APP_CHAIN_H

#include <cstdio>

#include "big_int.h"

// Writes to `stream` the line "left op k = right" and a line feed, for a
// `k` of 0 to 9.
void print_step(const big_int *left, char operation, int k,
                const big_int *right, std::FILE *stream);

// Writes to `stream` the eight lines "a * k = b" for k = 2 to 9, each
// starting from the previous product, then the eight lines "a / k = b" for
// k = 9 down to 2, each starting from the previous quotient. The first line
// starts from `input` as it is, leading zeros included.
void print_chain(const big_int *input, std::FILE *stream);

#endif
