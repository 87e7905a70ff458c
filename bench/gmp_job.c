/* The same job with GMP: read the token, take its trailing digits, print the
   sixteen lines with mpz_mul_ui, mpz_tdiv_q_ui and mpz_out_str. */
#include <gmp.h>
#include <stdio.h>
#include <string.h>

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
    mpz_out_str(stdout, 10, value);
    printf(" * %lu = ", k);
    mpz_out_str(stdout, 10, result);
    putchar('\n');
    mpz_swap(value, result);
  }
  for (unsigned long k = 9; k >= 2; --k) {
    mpz_tdiv_q_ui(result, value, k);
    mpz_out_str(stdout, 10, value);
    printf(" / %lu = ", k);
    mpz_out_str(stdout, 10, result);
    putchar('\n');
    mpz_swap(value, result);
  }
  mpz_clears(value, result, modulus, NULL);
  return 0;
}
