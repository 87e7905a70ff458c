// SPDX-License-Identifier: MIT
// What the test process itself writes.
#ifndef TESSIVAR_TESTS_CAPTURE_H
#define TESSIVAR_TESTS_CAPTURE_H

#include <functional>
#include <string>

// What `action` wrote to standard output.
std::string capture_stdout(const std::function<void()> &action);

#endif
