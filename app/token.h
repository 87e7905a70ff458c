// Reading the one token the program takes from its input.
#ifndef TESSIVAR_APP_TOKEN_H
#define TESSIVAR_APP_TOKEN_H

#include <cstdint>
#include <cstdio>

#include "big_int.h"

// The end of a token: a value never depends on more than its last
// BIG_INT_DIGITS bytes, so that is all that is kept of a token of any length.
struct token_tail {
  char bytes[2 * BIG_INT_DIGITS];
  std::int32_t length;
};

// Skips white space, then reads one token from `in` up to the next white
// space byte or the end of input, and leaves at least its last BIG_INT_DIGITS
// bytes (all of it, if shorter) in `tail`. The byte after the token is left
// unread. End of input or a read error before any token gives an empty tail.
void read_token(std::FILE *in, token_tail *tail);

#endif
