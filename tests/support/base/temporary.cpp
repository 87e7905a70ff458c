// SPDX-License-Identifier: MIT
#include "support/base/temporary.h"

#include <cstdlib>
#include <string>

#include "support/base/descriptors.h"

// Finds the folder for temporary files, taking an empty TMPDIR as unset, and hands out a
// descriptor the caller then owns.
std::string temporary_directory() {
  const char *folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

int temporary_file() {
  descriptor_ends file;
  check_made(make_unlinked_file(&file), "a temporary file");
  return file.reader;
}
