// SPDX-License-Identifier: MIT
// tessivar: reads a number and prints it multiplied by 2 through 9 in turn,
// then divided by 9 down to 2 in turn, with exact 80-digit arithmetic.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "big_int.h"
#include "chain.h"
#include "input.h"
#include "output.h"

namespace {

int report(const char *what, int error) {
  char line[256];
  const int length =
      std::snprintf(line, sizeof line, "tessivar: %s error: %s\n", what,
                    std::strerror(error));
  write_all(STDERR_FILENO, line,
            std::min(static_cast<std::size_t>(length), sizeof line - 1));
  return 1;
}

} // namespace

int main() {
  // The sixteen lines leave in one write, when standard output is closed.
  // The stream is had first: a run that cannot print its results takes
  // nothing of the input.
  static gathered_output results;
  // Sixteen lines of two numbers, the seven bytes " * k = " and a line feed.
  static_assert(gathered_output::room >=
                std::size_t{16} * (2 * BIG_INT_DIGITS + 8));
  std::FILE *const stream = open_gathered(STDOUT_FILENO, &results);
  if (stream == nullptr) {
    return report("write", errno);
  }
  // The prompt must be on the screen before the program waits for a reply;
  // when nobody can see it, there is nothing to wait for, and the input
  // stays whole for whoever reads it next.
  static const char greeting[] = "Tessivar\n\nPlease enter a number: ";
  if (const int error = write_all(STDOUT_FILENO, greeting, sizeof greeting - 1);
      error != 0) {
    return report("write", error);
  }

  token_tail token;
  if (const int error = read_token(STDIN_FILENO, &token); error != 0) {
    return report("read", error);
  }
  big_int input;
  strtobig_int(token.bytes, token.length, &input);
  print_chain(&input, stream);
  if (const int error = close_gathered(stream, &results); error != 0) {
    return report("write", error);
  }
  return 0;
}
