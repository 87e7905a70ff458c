// SPDX-License-Identifier: MIT
// One input read the way standard input is, from a descriptor and by a
// writer that a plan describes, checked against a model of what the
// program promises to read and to leave: the one harness of the
// kinds-by-shapes suite and of the reader fuzzer.
#ifndef TESSIVAR_TESTS_READER_CHECK_H
#define TESSIVAR_TESTS_READER_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/reader_harness/reader_run.h"
#include "support/reader_model/reader_plan.h"

struct reader_verdict {
  // The kind the plan names and the reason, where this machine cannot
  // make it (a pseudo-terminal without devpts, say); "" where it made it,
  // or where the plan names no kind. A maker's failure of any other
  // reason is a mismatch.
  std::string not_made{};
  // What differs from the model; "" where all agree or nothing was read.
  std::string mismatch{};
  // The reader's calls, and the faults put into them.
  std::size_t calls = 0;
  std::size_t injected = 0;
};

// Carries out the plan (reader_run.h), reading one token with
// read_token, then compares with the model (support/reader_model.h) the
// kind that kind_of names, the status, the value and the tail kept of the
// token, and all that the next reader gets: the exact rest, empty
// messages included, the descriptor's status flags, a socket's peek
// offset, and no descriptor of the reader's own left open; and that the
// writer could write all the plan asks.
reader_verdict check_plan(const plan &p, const reader_options &options = {});

// The same for the plan that the fuzzer's input `data` decodes to.
reader_verdict check_reader(const std::uint8_t *data, std::size_t size);

#endif
