// SPDX-License-Identifier: MIT
// A plan carried out: its descriptor made, fed by a writer thread as the
// plan says while read_token reads it, and what is left collected after.
#ifndef TESSIVAR_TESTS_READER_RUN_H
#define TESSIVAR_TESTS_READER_RUN_H

#include <string>
#include <vector>

#include "faults.h"
#include "input.h"
#include "reader_model.h"
#include "reader_plan.h"

// What a run is put through besides what its kind is.
struct reader_options {
  // Faults in the reader's calls, on top of what the kind's system refuses
  // it; by default none, the calls only counted.
  fault_plan faults{.failures = false};
  // The descriptor made non-blocking first, whatever its kind.
  bool nonblocking = false;
};

struct reader_run {
  bool made = false;    // whether this machine could make the descriptor
  int kind_error = -1;  // what kind_of returned, before the read
  input_kind seen_as{}; // and the kind it named
  int error = -1;
  token_tail tail{};
  // What the next reader gets: each message left, empty ones included, or
  // the bytes left as one.
  std::vector<std::string> rest;
  int flags_before = -1; // the descriptor's status flags
  int flags_after = -1;
  int peek_offset_after = -1; // a socket's, -1 for off or none
  // The descriptors the read left open that were not before it, each as
  // "8 (pipe:[123])"; it starts with descriptor 0 free, so that one of its
  // own may get it.
  std::vector<std::string> left_open;
  // The reader's calls, and the faults put into them.
  std::size_t calls = 0;
  std::size_t injected = 0;
  // Where the writer was to resize a pipe midway and could not, the
  // reason; 0 otherwise.
  int resize_error = 0;
};

// Reads one token off the plan's descriptor while its writer follows the
// plan, then collects what is left. The writer resizes a pipe whose kind
// says so before the middle one of its writes. It ends the input where
// the kind has an end and `promise` says the read waits for it; at a
// terminal slave side, whose hang-up drops what is queued, only then.
reader_run run_plan(const plan &p, const reader_promise &promise,
                    const reader_options &options);

#endif
