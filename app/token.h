// Reading the one token the program takes from its input.
#ifndef TESSIVAR_APP_TOKEN_H
#define TESSIVAR_APP_TOKEN_H

#include <cstdint>

#include "big_int.h"

// The end of a token: its value never depends on more than its last
// BIG_INT_DIGITS bytes, so that is all that is kept of a token of any length.
struct token_tail {
  char bytes[2 * BIG_INT_DIGITS];
  std::int32_t length;
};

// Skips white space on file descriptor `fd`, then reads one token up to the
// next white space byte or the end of input. `tail` receives the whole token
// if it is at most BIG_INT_DIGITS bytes long, otherwise at least its last
// BIG_INT_DIGITS bytes. End of input or a read error before any token gives
// an empty tail; after part of a token, they end the token.
//
// Reads go straight to the descriptor, a buffer at a time, and return as
// soon as a terminal or pipe has handed over the token; bytes after it in
// the same buffer are consumed and not used.
void read_token(int fd, token_tail *tail);

#endif
