// SPDX-License-Identifier: MIT
// Reading the one token the program takes from its input: what a
// descriptor is, and how to look at its input without consuming more of it
// than the token uses.
#ifndef TESSIVAR_APP_INPUT_H
#define TESSIVAR_APP_INPUT_H

#include "scan.h"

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
// packet-mode pipe, a unit such as an eventfd's count on a descriptor that
// refuses smaller reads, and on a terminal the typed line. A terminal that
// hangs up ends the input.
int read_token(int fd, token_tail *tail);

// The ways of looking ahead: each kind has its own reader.
enum class input_kind {
  file,              // seekable: read in blocks, then the offset moves back
  direct_file,       // the same, opened O_DIRECT: aligned reads
  pipe,              // looked at through a copy that tee(2) makes
  stream_socket,     // peeked at, then what the token used is read
  message_socket,    // each message peeked at whole, then taken whole
  terminal,          // canonical: each read returns one typed line
  raw_terminal,      // raw, or line-edited elsewhere (EXTPROC): read a byte
                     // at a time, then up to the end of the line
  terminal_master,   // a pseudo-terminal's master side: bytes as the slave
                     // side writes them, read a byte at a time
  one_byte_at_a_time // anything else: what is read is gone
};

// Names the kind of `fd` from what the kernel says it is. Returns 0, or the
// errno of the call that failed (EBADF for a descriptor that is not open).
int kind_of(int fd, input_kind *kind);

#endif
