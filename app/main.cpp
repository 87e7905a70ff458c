// SPDX-License-Identifier: MIT
// tessivar: reads a number and prints it multiplied by 2 through 9 in turn,
// then divided by 9 down to 2 in turn, with exact 80-digit arithmetic.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "big_int.h"
#include "chain.h"
#include "token.h"

namespace {

void report(const char *what, int error) {
  std::fprintf(stderr, "tessivar: %s error: %s\n", what, std::strerror(error));
}

} // namespace

int main() {
  // Room for the whole output after the prompt, so that standard output is
  // written exactly twice: when the prompt is flushed and when it is closed.
  // The errno of a failed write is taken at those two points, before
  // anything else can change it.
  static char output[4096];
  // Sixteen lines of two numbers, the seven bytes " * k = " and a line feed.
  static_assert(sizeof output >= std::size_t{16} * (2 * BIG_INT_DIGITS + 8));
  std::setvbuf(stdout, output, _IOFBF, sizeof output);

  static const char greeting[] = "Tessivar\n\nPlease enter a number: ";
  std::fwrite(greeting, 1, sizeof greeting - 1, stdout);
  // The prompt must be on the screen before the program waits for a reply.
  int write_error = std::fflush(stdout) == 0 ? 0 : errno;

  token_tail token;
  const int read_error = read_token(STDIN_FILENO, &token);
  if (read_error == 0) {
    big_int input;
    strtobig_int(token.bytes, token.length, &input);
    print_chain(&input);
  }
  if (std::fclose(stdout) != 0 && write_error == 0) {
    write_error = errno;
  }

  if (read_error != 0) {
    report("read", read_error);
  }
  if (write_error != 0) {
    report("write", write_error);
  }
  return read_error != 0 || write_error != 0 ? 1 : 0;
}
