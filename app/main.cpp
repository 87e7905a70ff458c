// tessivar: reads a number and prints it multiplied by 2 through 9 in turn,
// then divided by 9 down to 2 in turn, with exact 80-digit arithmetic.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "big_int.h"
#include "token.h"

namespace {

void print_step(const big_int *left, const char *operation, int k,
                const big_int *right) {
  print_big_int(left);
  std::printf(operation, k);
  print_big_int(right);
  std::putchar('\n');
}

// Output that could not be written must not end in a successful status.
int close_stdout() {
  bool failed = std::ferror(stdout) != 0;
  int reason = errno;
  if (std::fclose(stdout) != 0) {
    failed = true;
    reason = errno;
  }
  if (!failed) {
    return 0;
  }
  std::fprintf(stderr, "tessivar: write error: %s\n", std::strerror(reason));
  return 1;
}

} // namespace

int main() {
  std::puts("Tessivar\n");
  std::fputs("Please enter a number: ", stdout);
  // The prompt must be on the screen before the program waits for a reply.
  std::fflush(stdout);

  token_tail token;
  read_token(STDIN_FILENO, &token);

  big_int input;
  big_int current;
  big_int result;
  strtobig_int(token.bytes, token.length, &input);
  copy_big_int(&input, &current);

  for (int k = 2; k <= 9; ++k) {
    multiply(&current, k, &result);
    print_step(&current, " * %d = ", k, &result);
    copy_big_int(&result, &current);
  }
  for (int k = 9; k >= 2; --k) {
    divide(&current, static_cast<unsigned>(k), &result);
    print_step(&current, " / %d = ", k, &result);
    copy_big_int(&result, &current);
  }
  return close_stdout();
}
