// SPDX-License-Identifier: MIT
// Writing the program's output, as patiently as its input is read.
#ifndef TESSIVAR_APP_OUTPUT_H
#define TESSIVAR_APP_OUTPUT_H

#include <cstddef>
#include <cstdio>

// Writes the `count` bytes at `bytes` to `fd`, in one call where it takes
// them whole. A short write is continued from where it stopped, an
// interrupted one is made again, and a non-blocking `fd` that is full is
// waited on without changing its flags. Returns 0, or the errno of the call
// that failed; how much of the bytes got out before it is not told.
int write_all(int fd, const char *bytes, std::size_t count);

// A stream that holds everything written to it, up to `room` bytes, and
// hands it to write_all on `fd` when it is flushed or closed: so the lines
// printed through it leave in one write. What the stream holds and the
// first error live in `output`, which must outlive the stream.
struct gathered_output {
  static constexpr std::size_t room = 4096;
  int fd;
  int error; // 0, or the errno of the first write that failed
  char buffer[room];
};

// Returns the stream, or nullptr with errno set when none can be made.
std::FILE *open_gathered(int fd, gathered_output *output);

// Writes what `stream` holds, closes it, then closes its descriptor: some
// file systems (NFS, FUSE) report a lost write only when the descriptor is
// closed. Returns 0, or the errno of the first write or close that failed.
int close_gathered(std::FILE *stream, gathered_output *output);

#endif
