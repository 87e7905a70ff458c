// SPDX-License-Identifier: MIT
// Linked into a copy of the program: the call named by the environment
// variable TESSIVAR_FAULT, as "name:errno" (say "fopencookie:12"), or as
// "name:errno:fd" for its calls on that descriptor alone, fails with that
// errno, once, for the whole run, so that the suites can watch the program
// meet a failure that the kernel gives only rarely.
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/faults/faults.h"

namespace {

fault_plan plan_from_environment() {
  // The name outlives the plan: it is kept in a string of static storage.
  static std::string name;
  fault_plan plan{.failures = false};
  const char *const given = std::getenv("TESSIVAR_FAULT");
  const char *const colon =
      given == nullptr ? nullptr : std::strchr(given, ':');
  if (colon != nullptr) {
    name.assign(given, colon);
    plan.failing = {.name = name.c_str(), .error = std::atoi(colon + 1)};
    if (const char *const fd = std::strchr(colon + 1, ':'); fd != nullptr) {
      plan.failing.fd = std::atoi(fd + 1);
    }
  }
  return plan;
}

// Made before main runs, on the thread that runs it.
const fault_injection injection(plan_from_environment());

} // namespace
