// SPDX-License-Identifier: MIT
// The scan of input bytes for the one token the program takes: what a token
// is, kept apart from how the bytes are read.
#ifndef TESSIVAR_APP_SCAN_H
#define TESSIVAR_APP_SCAN_H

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
