// SPDX-License-Identifier: MIT
// Prints each reader fuzzer input named on the command line as the plan it
// decodes to: the kind of descriptor, its start, and the writer's steps.
#include <cstdint>
#include <cstdio>
#include <exception>

#include "support/base/text.h"
#include "support/reader_model/reader_plan.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("usage: reader_input_text FILE...\n", stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    try {
      const std::string bytes = file_text(argv[i]);
      const plan p = decode(
          reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
      std::printf("%s: %s", argv[i], plan_text(p).c_str());
    } catch (const std::exception &e) {
      std::fprintf(stderr, "reader_input_text: %s\n", e.what());
      return 1;
    }
  }
  return 0;
}
