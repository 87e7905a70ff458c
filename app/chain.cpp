// SPDX-License-Identifier: MIT
#include "chain.h"

#include <cassert>
#include <cstdio>

// The factors and divisors are single digits, so each line's middle is put
// together here rather than by a formatted-output call for every line.
void print_step(const big_int *left, char operation, int k,
                const big_int *right, std::FILE *stream) {
  assert(k >= 0 && k <= 9);
  const char middle[] = {' ', operation, ' ', static_cast<char>('0' + k),
                         ' ', '=',       ' '};
  print_big_int(left, stream);
  std::fwrite(middle, 1, sizeof middle, stream);
  print_big_int(right, stream);
  std::fwrite("\n", 1, 1, stream);
}

void print_chain(const big_int *input, std::FILE *stream) {
  big_int current;
  big_int result;
  copy_big_int(input, &current);
  for (int k = 2; k <= 9; ++k) {
    multiply(&current, k, &result);
    print_step(&current, '*', k, &result, stream);
    copy_big_int(&result, &current);
  }
  for (int k = 9; k >= 2; --k) {
    divide(&current, static_cast<unsigned>(k), &result);
    print_step(&current, '/', k, &result, stream);
    copy_big_int(&result, &current);
  }
}
