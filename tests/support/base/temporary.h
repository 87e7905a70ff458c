// SPDX-License-Identifier: MIT
// Where the tests make their temporary files, and one made there for a
// caller that cannot go on without it.
#ifndef TESSIVAR_TESTS_TEMPORARY_H
#define TESSIVAR_TESTS_TEMPORARY_H

#include <string>

// Where tests make their temporary files: $TMPDIR, or /tmp without it.
std::string temporary_directory();

// A new empty file there, already unlinked, open for reading and writing
// (close-on-exec); throws if none can be made.
int temporary_file();

#endif
