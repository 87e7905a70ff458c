// SPDX-License-Identifier: MIT
#include "support/process/capture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/base/descriptors.h"
#include "support/base/temporary.h"

namespace {

// Everything `file` holds, from its start; the file is closed.
std::string contents(std::FILE *file) {
  std::fflush(file);
  std::string text = contents_of(fileno(file));
  std::fclose(file);
  return text;
}

// A file rather than a pipe: a pipe would stop the action once its output
// outgrew the pipe's capacity, with nobody reading the other end yet.
std::FILE *capture_file() {
  std::FILE *file = fdopen(temporary_file(), "w+");
  if (file == nullptr) {
    throw std::runtime_error("fdopen");
  }
  return file;
}

} // namespace

std::string capture_stdout(const std::function<void()> &action) {
  std::FILE *file = capture_file();
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fileno(file), 1);
  action();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return contents(file);
}

std::string capture_stream(const std::function<void(std::FILE *)> &action) {
  std::FILE *file = capture_file();
  action(file);
  return contents(file);
}

ending run_in_child(const std::function<void()> &action) {
  const int err = temporary_file();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork");
  }
  if (pid == 0) {
    dup2(err, 2);
    action();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ending e;
  e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  e.err = contents_of(err);
  close(err);
  return e;
}
