// SPDX-License-Identifier: MIT
#include "scan_loop.h"

#include <cstdio>
#include <string_view>

namespace {

// Holds the loop chosen on the command line, empty until use_scan_loop has accepted one. Arguments
// are handled in order, so of several valid options the last is the one named.
std::optional<scan_loop> named;

} // namespace

bool take_scan_loop_argument(int argc, char **argv) {
  constexpr std::string_view option = "--scan-loop=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::optional<scan_loop> loop;
    // An argument shorter than the option is safe here, as substr stops at its end.
    if (argument.substr(0, option.size()) == option) {
      const std::string_view name = argument.substr(option.size());
      if (name == "portable") {
        loop = scan_loop::portable;
      } else if (name == "avx2") {
        loop = scan_loop::avx2;
      }
    }
    // Reached with no loop for a foreign argument and for an unknown loop name alike, so
    // GoogleTest must have removed its own arguments before.
    if (!loop) {
      std::fprintf(stderr,
                   "%s: unknown argument %s (the suite takes "
                   "--scan-loop=portable or --scan-loop=avx2 besides "
                   "GoogleTest's own)\n",
                   argv[0], argv[i]);
      return false;
    }
    if (!use_scan_loop(*loop)) {
      std::fprintf(stderr, "%s: %s: this machine lacks that loop\n", argv[0],
                   argv[i]);
      return false;
    }
    named = loop;
  }
  return true;
}

std::optional<scan_loop> named_scan_loop() { return named; }

bool processor_runs(scan_loop loop) {
  if (loop == scan_loop::portable) {
    return true;
  }
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}
