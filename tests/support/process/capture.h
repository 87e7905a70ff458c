// SPDX-License-Identifier: MIT
// What the test process itself writes.
#ifndef TESSIVAR_TESTS_CAPTURE_H
#define TESSIVAR_TESTS_CAPTURE_H

#include <cstdio>
#include <functional>
#include <string>

// What `action` wrote to standard output.
std::string capture_stdout(const std::function<void()> &action);

// What `action` wrote to the stream it is given, a file of its own.
std::string capture_stream(const std::function<void(std::FILE *)> &action);

// How `action` ended, run in a child process: the signal that ended it (0
// if it returned) and what it wrote to standard error. GoogleTest's death
// tests would do, but they keep what they capture under /tmp whatever
// TMPDIR says.
struct ending {
  int signal = 0;
  std::string err;
};
ending run_in_child(const std::function<void()> &action);

#endif
