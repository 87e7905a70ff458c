// SPDX-License-Identifier: MIT
// Reading the one token the program takes from its input.
#ifndef TESSIVAR_APP_TOKEN_H
#define TESSIVAR_APP_TOKEN_H

#include <cstdint>

#include "big_int.h"

// The end of a token: its value never depends on more than its last
// BIG_INT_DIGITS bytes, so that is all that is kept of a token of any length.
// Twice that much room lets the kept bytes be shifted down once for every
// BIG_INT_DIGITS bytes appended, rather than on every short read.
struct token_tail {
  char bytes[2 * BIG_INT_DIGITS];
  std::int32_t length;
};

// The most that is taken from a pipe or FIFO one byte at a time: a token that
// ends within it leaves the bytes after its separator unread.
inline constexpr std::int64_t TOKEN_EXACT_BYTES = 4096;

// Skips white space on file descriptor `fd`, then reads one token up to the
// next white space byte or the end of input. `tail` receives the whole token
// if it is at most BIG_INT_DIGITS bytes long, otherwise at least its last
// BIG_INT_DIGITS bytes. End of input before any token gives an empty tail;
// after part of a token, it ends the token. Returns 0, or the errno of a
// read that failed (interrupted reads are retried, and a non-blocking `fd` is
// waited on without changing its flags).
//
// What is consumed is the white space, the token and the one byte that ended
// it: a seekable `fd` is left just after that byte, and so is a stream
// socket, which is looked at before it is read. A terminal is left after the
// line that held the token. A pipe is left after that byte as long as the
// white space and the token fit in TOKEN_EXACT_BYTES; past that it is read
// in large blocks, and bytes after the token may be consumed.
int read_token(int fd, token_tail *tail);

#endif
