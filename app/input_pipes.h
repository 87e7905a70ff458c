// SPDX-License-Identifier: MIT
// Reading the token from a pipe or FIFO without taking more than it uses.
#ifndef TESSIVAR_APP_INPUT_PIPES_H
#define TESSIVAR_APP_INPUT_PIPES_H

#include "scan.h"

// Looks at the pipe through a copy, then takes only what the token used.
// Returns 0 or errno.
int read_pipe(int fd, token_scan *scan);

#endif
