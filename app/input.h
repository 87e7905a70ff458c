// SPDX-License-Identifier: MIT
// What a descriptor is, and how to look at its input without consuming more
// of it than the token uses.
#ifndef TESSIVAR_APP_INPUT_H
#define TESSIVAR_APP_INPUT_H

#include "token.h"

// The ways of looking ahead: each kind has its own reader.
enum class input_kind {
  file,              // seekable: read in blocks, then the offset moves back
  pipe,              // looked at through a copy that tee(2) makes
  stream_socket,     // peeked at, then what the token used is read
  message_socket,    // each message peeked at whole, then taken whole
  terminal,          // canonical: each read returns one typed line
  raw_terminal,      // read a byte at a time up to the end of the line
  one_byte_at_a_time // anything else: what is read is gone
};

// Names the kind of `fd` from what the kernel says it is. Returns 0, or the
// errno of the call that failed (EBADF for a descriptor that is not open).
int kind_of(int fd, input_kind *kind);

// Hands the input of `fd`, the way its kind allows, to scan_token until the
// token has ended or the input has. Returns 0 or the errno of the call that
// failed; its contract is read_token's.
int read_input(int fd, token_scan *scan);

#endif
