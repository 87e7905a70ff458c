// SPDX-License-Identifier: MIT
// Reading the one token the program takes from its input.
#ifndef TESSIVAR_APP_TOKEN_H
#define TESSIVAR_APP_TOKEN_H

#include <cstddef>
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

// Skips white space on file descriptor `fd`, then reads one token up to the
// next white space byte or the end of input. `tail` receives the whole token
// if it is at most BIG_INT_DIGITS bytes long, otherwise at least its last
// BIG_INT_DIGITS bytes. End of input before any token gives an empty tail;
// after part of a token, it ends the token. Returns 0, or the errno of the
// call that failed: EBADF for a closed descriptor, EMSGSIZE for a message
// too long to look at whole. Interrupted calls are retried, and a
// non-blocking `fd` is waited on without changing its flags.
//
// Nothing after the byte that ended the token is consumed, whatever `fd`
// is, except where the kernel hands out input in larger units than bytes:
// then the unit that held that byte goes whole and the later ones stay. The
// unit is a message on a datagram or sequenced-packet socket, a packet on a
// packet-mode pipe, and on a terminal the typed line.
int read_token(int fd, token_tail *tail);

// Where the reading of a token stands, as the bytes of the input are handed
// to scan_token in the order they arrive.
struct token_scan {
  token_tail *tail;
  bool in_token; // the white space before the token has been passed
  bool ended;    // the white space byte after the token has been seen
};

// Looks at the next `count` bytes of input. Returns how many of them the
// token uses: all of them until it ends, then the bytes up to and including
// the one that ended it. Must not be called once the token has ended.
std::size_t scan_token(token_scan *scan, const char *bytes, std::size_t count);

#endif
