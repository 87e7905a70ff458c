// SPDX-License-Identifier: MIT
// Reading the token from a terminal: its slave side in canonical or raw
// mode, or a pseudo-terminal's master side.
#ifndef TESSIVAR_APP_INPUT_TERMINALS_H
#define TESSIVAR_APP_INPUT_TERMINALS_H

#include "scan.h"

// Each reader returns 0 or errno; a hang-up is the end of input.

// A canonical terminal: one typed line a read, so the line that held the
// token goes with it and the lines after it stay.
int read_terminal(int fd, token_scan *scan);

// A raw terminal, or one whose line editing is done elsewhere (EXTPROC):
// a byte at a time, then the rest of the token's line, as a canonical
// terminal would take it, up to a line feed or the carriage return that
// raw mode may leave the Enter key as.
int read_raw_terminal(int fd, token_scan *scan);

// A pseudo-terminal's master side: a byte of data at a time. In packet
// mode each read also takes the status byte before it, and the reports of
// flow changes that come before the token's end are taken too. Where the
// system cannot tell whether packet mode is on, a master side found to be
// in it fails with the errno of that question, its data left whole. A 0
// byte of data is taken for packet mode's status byte there, and so fails
// the read too, where the queue's length cannot be asked (FIONREAD), or
// where exactly one byte arrives between the questions before and after
// the read that took it.
int read_terminal_master(int fd, token_scan *scan);

#endif
