// SPDX-License-Identifier: MIT
// The scan loop that a run of a suite is told to use, so that ctest can run
// the suites that reach the scan once more on the portable loop where the
// processor has AVX2, which the scan would otherwise take.
#ifndef TESSIVAR_TESTS_SCAN_LOOP_H
#define TESSIVAR_TESTS_SCAN_LOOP_H

#include <optional>

#include "scan.h"

// Takes `--scan-loop=portable` or `--scan-loop=avx2`, the one argument of
// the suites' own among those GoogleTest leaves, and makes the scan use
// that loop. Returns false, having said why on standard error, for any
// other argument, or for a loop this machine lacks.
bool take_scan_loop_argument(int argc, char **argv);

// The loop the run's argument named, or none where the scan chooses.
std::optional<scan_loop> named_scan_loop();

// Whether this processor can run `loop`, as the kernel reports it (rather
// than as the scan finds).
bool processor_runs(scan_loop loop);

#endif
