// SPDX-License-Identifier: MIT
// What every reader of app/input_*.cpp shares: the one buffer they read
// into, and the ways of taking bytes that do not depend on the kind of
// descriptor.
#ifndef TESSIVAR_APP_INPUT_COMMON_H
#define TESSIVAR_APP_INPUT_COMMON_H

#include <sys/types.h>

#include <cstddef>

#include "scan.h"

// Static rather than on the stack, so that the program runs under a stack
// limit of a few KiB. Aligned, and a multiple of the alignment, as reads of
// a file opened O_DIRECT need: 4096 covers every logical block size of the
// disks Linux runs on today. As large as cat's reads: a file read in half
// as many calls as with 64 KiB keeps further within the goal of 1.2 times
// cat's CPU time (bench/README.md). It is also the longest message that a
// socket without a peek offset can be looked at in.
constexpr std::size_t direct_alignment = 4096;
constexpr std::size_t chunk_size = std::size_t{1} << 17;
alignas(direct_alignment) extern char chunk[chunk_size];

// read(2), patiently: EINTR retried, EAGAIN waited for.
ssize_t read_some(int fd, char *buffer, std::size_t size);

// How a reader takes bytes: read_some, or a kind's own way.
using read_call = ssize_t (*)(int fd, char *buffer, std::size_t size);

// Takes exactly `count` bytes off `fd`, however short its reads come back.
// Returns 0 or errno.
int consume(int fd, std::size_t count);

// Hands `fd` to scan_token in reads of `size` bytes into the buffer, as
// `read_bytes` takes them, until the token or the input has ended; the last
// byte read is then at chunk[0] when `size` is 1. A read refused with
// EINVAL, as descriptors that hand out units refuse reads smaller than a
// unit, makes the reads grow until one is taken. Returns 0 or errno.
int read_in_reads_of(std::size_t size, int fd, token_scan *scan,
                     read_call read_bytes);

#endif
