// SPDX-License-Identifier: MIT
// The one harness every test of the token reader runs through: a
// descriptor made, fed by a thread of its own while read_token reads it
// on the calling thread under the faults asked for, what is left
// collected after, and the descriptors the read left open. The rows of
// the per-family suites and the plans of the kinds table and the fuzzer
// are both carried out by it.
#ifndef TESSIVAR_TESTS_READER_RUN_H
#define TESSIVAR_TESTS_READER_RUN_H

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "input.h"
#include "support/base/descriptors.h"
#include "support/faults/faults.h"
#include "support/reader_model/reader_model.h"
#include "support/reader_model/reader_plan.h"

// What the reading thread and the feeding thread share.
struct fed_descriptor {
  descriptor_ends ends;
  pthread_t reading_thread{};
  std::atomic<bool> reader_done{false};
  // Until a feeder is started, nothing is on its way.
  std::atomic<bool> writer_done{true};
  std::atomic<bool> input_ended{false}; // the writing end has been closed
  // The first write or resize of the feeder's that failed, and its errno.
  std::string feed_failure;
  int feed_error = 0;
};

// Closes the writing end, where it is open; told first, so that no read of
// 0 after it is taken for an empty message. A hang-up on a terminal.
void close_writing_end(fed_descriptor *d);

// All of `bytes` written to the writing end, or a send of them as one
// message; a failure is kept as the feeder's first, named `what`.
void feed_bytes(fed_descriptor *d, const std::string &bytes);
void feed_message(fed_descriptor *d, const std::string &bytes);
void feed_failed(fed_descriptor *d, const char *what, int error);

// What one read gave.
struct read_outcome {
  int error = -1;
  token_tail tail{};
  // What the read changed of the descriptors open before it, as
  // changed_since says: those it left open, and those it closed. It starts
  // with descriptor 0 free, so that one of its own may get it.
  std::vector<std::string> descriptors_changed;
  // The reader's calls, each name's count, and the faults put into them.
  std::size_t calls = 0;
  std::map<std::string, std::size_t> calls_by_name;
  std::size_t injected = 0;
  std::size_t taken = 0; // the bytes reads took off the descriptor
};

class read_harness {
public:
  // The descriptor `make` makes; where it cannot, make_error() says why,
  // and nothing else may be asked.
  explicit read_harness(const std::function<int(descriptor_ends *)> &make);
  // Waits for the feeder and closes both ends.
  ~read_harness();
  read_harness(const read_harness &) = delete;
  read_harness &operator=(const read_harness &) = delete;

  int make_error() const { return make_error_; }
  fed_descriptor &descriptor() { return d_; }

  // Runs `feed` on a thread of its own, on which SIGPIPE is blocked: a
  // write to an end whose reader has closed fails with EPIPE, which the
  // feeder records, rather than kill the suite.
  void feed(std::function<void(fed_descriptor *)> feed);

  // read_token on the reader's end, on this thread alone under `faults`,
  // with errno at `errno_before` as an earlier call may leave it.
  read_outcome read(const fault_plan &faults, int errno_before = 0);

  // What is left, once the read is done: the bytes, read by rest_of, the
  // rule's quiet counting only once the feeder has finished.
  std::string bytes_left(rest_rule rule);
  // Each message left, empty ones included, until the feeder has finished
  // and none is queued; the end of a sequenced-packet socket's input ends
  // them too.
  std::vector<std::string> messages_left() const;

  // Waits for the feeder to finish.
  void join();

private:
  fed_descriptor d_;
  int make_error_;
  int writer_; // the writing end as made, which the feeder may close
  std::thread feeder_;
};

// What a plan's run is put through besides what its kind is.
struct reader_options {
  // Faults in the reader's calls, on top of what the kind's system refuses
  // it; by default none, the calls only counted.
  fault_plan faults{.failures = false};
  // The descriptor made non-blocking first, whatever its kind.
  bool nonblocking = false;
};

struct reader_run {
  // Where the descriptor could not be made, the maker's errno.
  int make_error = 0;
  int kind_error = -1;  // what kind_of returned, before the read
  input_kind seen_as{}; // and the kind it named
  read_outcome read;
  // What the next reader gets: each message left, empty ones included, or
  // the bytes left as one.
  std::vector<std::string> rest;
  int flags_before = -1; // the descriptor's status flags
  int flags_after = -1;
  int peek_offset_after = -1; // a socket's, -1 for off or none
  // The feeder's first failure, as fed_descriptor has it.
  std::string feed_failure;
  int feed_error = 0;
};

// Reads one token off the plan's descriptor while its writer follows the
// plan, then collects what is left. The writer resizes a pipe whose kind
// says so before the middle one of its writes. It ends the input where
// the kind has an end and `promise` says the read waits for it; at a
// terminal slave side, whose hang-up drops what is queued, only then.
reader_run run_plan(const plan &p, const reader_promise &promise,
                    const reader_options &options);

#endif
