// SPDX-License-Identifier: MIT
// The temporary files and named pipes the tests make, all under one
// folder.
#ifndef TESSIVAR_TESTS_TEMPORARY_H
#define TESSIVAR_TESTS_TEMPORARY_H

#include <string>

// Where tests make their temporary files: $TMPDIR, or /tmp without it.
std::string temporary_directory();

// A new empty file there, already unlinked, open for reading and writing
// (close-on-exec); throws if none can be made.
int temporary_file();

// A named pipe opened at both ends, reading end first, both blocking and
// close-on-exec; its name is gone already.
void make_fifo(int fds[2]);

#endif
