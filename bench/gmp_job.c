// SPDX-License-Identifier: MIT
/* The same job with GMP: read the token, take its trailing digits, print the
   sixteen lines with mpz_mul_ui, mpz_tdiv_q_ui and mpz_out_str. */
/* Before gmp.h, which declares mpz_out_str only when FILE is known. */
#include <stdio.h>
#include <string.h>

#include <gmp.h>

static void print_line(const mpz_t left, char operation, unsigned long k,
                       const mpz_t right) {
  mpz_out_str(stdout, 10, left);
  printf(" %c %lu = ", operation, k);
  mpz_out_str(stdout, 10, right);
  putchar('\n');
}

int main(void) {
  char token[4096];
  if (scanf("%4095s", token) != 1) {
    token[0] = '\0';
  }
  size_t start = strlen(token);
  while (start > 0 && token[start - 1] >= '0' && token[start - 1] <= '9') {
    --start;
  }
  mpz_t value, result, modulus;
  mpz_inits(value, result, modulus, NULL);
  if (token[start] != '\0') {
    mpz_set_str(value, token + start, 10);
  }
  mpz_ui_pow_ui(modulus, 10, 80);
  fputs("Tessivar\n\nPlease enter a number: ", stdout);
  for (unsigned long k = 2; k <= 9; ++k) {
    mpz_mul_ui(result, value, k);
    mpz_mod(result, result, modulus);
    print_line(value, '*', k, result);
    mpz_swap(value, result);
  }
  for (unsigned long k = 9; k >= 2; --k) {
    mpz_tdiv_q_ui(result, value, k);
    print_line(value, '/', k, result);
    mpz_swap(value, result);
  }
  mpz_clears(value, result, modulus, NULL);
  return 0;
}
