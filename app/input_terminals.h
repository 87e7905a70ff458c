// SPDX-License-Identifier: MIT
// Reading the token from a terminal: its slave side in canonical or raw
// mode, or a pseudo-terminal's master side.
#ifndef TESSIVAR_APP_INPUT_TERMINALS_H
#define TESSIVAR_APP_INPUT_TERMINALS_H

#include "scan.h"

// A canonical terminal: one typed line a read. Returns 0 or errno.
int read_terminal(int fd, token_scan *scan);

// A raw terminal, or one whose line editing is done elsewhere (EXTPROC):
// a byte at a time, then up to the end of the token's line.
int read_raw_terminal(int fd, token_scan *scan);

// A pseudo-terminal's master side: a byte of data at a time. In packet
// mode each read also takes the status byte before it, and the reports of
// flow changes that come before the token's end are taken too.
int read_terminal_master(int fd, token_scan *scan);

#endif
