// SPDX-License-Identifier: MIT
#include "support/main/scan_loop.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Turns the suite's own command-line option into a choice of scan loop and, separately, asks the
// kernel what the processor can run. The arguments are read after GoogleTest has taken its own
// out; each loop goes to use_scan_loop first and is stored here only once that succeeds.
// named_scan_loop then reports the stored value, which stays empty when no argument named a loop.
std::optional<scan_loop> named;

} // namespace

bool take_scan_loop_argument(int argc, char **argv) {
  constexpr std::string_view option = "--scan-loop=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::optional<scan_loop> loop;
    if (argument.substr(0, option.size()) == option) {
      const std::string_view name = argument.substr(option.size());
      if (name == "portable") {
        loop = scan_loop::portable;
      } else if (name == "avx2") {
        loop = scan_loop::avx2;
      }
    }
    // A foreign argument and an unknown loop name, say --scan-loop=other, both leave loop empty
    // and end here.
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
    // When the option is repeated, the last one stands.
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
  // The kernel's word rather than the compiler's, whose runtime not every
  // toolchain has: Linux lists avx2 among a processor's flags only where
  // the processor has it and the kernel saves its registers.
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.starts_with("flags")) {
      std::istringstream flags(line.substr(line.find(':') + 1));
      for (std::string flag; flags >> flag;) {
        if (flag == "avx2") {
          return true;
        }
      }
      // The first flags line decides; those of further processors are not read.
      return false;
    }
  }
  throw std::runtime_error("no processor flags in /proc/cpuinfo");
#else
  return false;
#endif
}
