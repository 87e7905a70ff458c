// SPDX-License-Identifier: MIT
// Reading the token from a descriptor that cannot be looked at without
// consuming what is looked at.
#ifndef TESSIVAR_APP_INPUT_BYTES_H
#define TESSIVAR_APP_INPUT_BYTES_H

#include "scan.h"

// A byte at a time, or a unit at a time where the descriptor refuses reads
// smaller than its unit. Returns 0 or errno.
int read_one_byte_at_a_time(int fd, token_scan *scan);

#endif
