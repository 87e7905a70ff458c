// SPDX-License-Identifier: MIT
// libFuzzer target: any bytes, read as a token and run through the whole
// chain, must agree with GMP and keep every record well formed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/oracle/chain_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string mismatch =
      check_chain({reinterpret_cast<const char *>(data), size});
  if (!mismatch.empty()) {
    std::fprintf(stderr, "mismatch: %s\n", mismatch.c_str());
    std::abort();
  }
  return 0;
}
