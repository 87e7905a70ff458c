// SPDX-License-Identifier: MIT
// libFuzzer target: any bytes, read as a kind of descriptor, the bytes a
// writer puts on it and the writer's schedule, must give the value and
// leave the rest that the model of the reader's promises says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string mismatch = check_reader(data, size);
  if (!mismatch.empty()) {
    std::fprintf(stderr, "mismatch: %s\n", mismatch.c_str());
    std::abort();
  }
  return 0;
}
