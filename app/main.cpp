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

// Output that could not be written must not end in a successful status.
// An earlier failed write leaves the error flag set even when the final
// flush succeeds, and its errno is still the reason.
int close_stdout() {
  const bool failed_before = std::ferror(stdout) != 0;
  if (std::fclose(stdout) == 0 && !failed_before) {
    return 0;
  }
  std::fprintf(stderr, "tessivar: write error: %s\n", std::strerror(errno));
  return 1;
}

} // namespace

int main() {
  static const char greeting[] = "Tessivar\n\nPlease enter a number: ";
  std::fwrite(greeting, 1, sizeof greeting - 1, stdout);
  // The prompt must be on the screen before the program waits for a reply.
  std::fflush(stdout);

  token_tail token;
  read_token(STDIN_FILENO, &token);
  big_int input;
  strtobig_int(token.bytes, token.length, &input);
  print_chain(&input);

  return close_stdout();
}
