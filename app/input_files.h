// SPDX-License-Identifier: MIT
// Reading the token from a file that can seek: plain, or opened O_DIRECT.
#ifndef TESSIVAR_APP_INPUT_FILES_H
#define TESSIVAR_APP_INPUT_FILES_H

#include "scan.h"

// Reads blocks, then moves the offset back to just after the separator.
// Returns 0 or errno.
int read_file(int fd, token_scan *scan);

// The same for a file opened O_DIRECT, whose reads must be aligned.
int read_direct_file(int fd, token_scan *scan);

#endif
