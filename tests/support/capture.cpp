// SPDX-License-Identifier: MIT
#include "capture.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "process.h"

std::string capture_stdout(const std::function<void()> &action) {
  // A file rather than a pipe: a pipe would stop the action once its output
  // outgrew the pipe's capacity, with nobody reading the other end yet.
  std::FILE *file = fdopen(temporary_file(), "w+");
  if (file == nullptr) {
    throw std::runtime_error("tmpfile");
  }
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fileno(file), 1);
  action();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, n);
  }
  std::fclose(file);
  return text;
}
