// SPDX-License-Identifier: MIT
// What the token reader promises, written from what the README says it
// reads and leaves: the one model that the suites' table of kinds and the
// fuzzer's check both hold the reader to. No test framework, so that the
// fuzzer can use it too.
#ifndef TESSIVAR_TESTS_READER_MODEL_H
#define TESSIVAR_TESTS_READER_MODEL_H

#include <cstddef>
#include <string>
#include <vector>

#include "input.h"

// The smallest part of the input that a read takes whole.
enum class unit_kind {
  byte,
  message, // one write on a datagram or sequenced-packet socket
  packet,  // a page or less of one write on a packet-mode pipe
  line,    // a terminal's line, ended by a line feed or a carriage return
};

struct reader_input {
  unit_kind unit = unit_kind::byte;
  // As the kind hands them out: each message or packet, in order; bytes
  // and lines as one string of all of them (units_of makes them).
  std::vector<std::string> units;
  std::size_t start = 0; // of a file: the bytes an earlier reader took
  // Whether a message longer than the reader's buffer can be walked: it
  // can where the socket lets its peek offset be set.
  bool walks_long_messages = true;
  int peek_offset = -1; // a socket's, before the run; -1 for off
};

struct reader_promise {
  int error = 0;
  std::string token; // all of it, however long
  std::string value; // the digits that count, as digits_that_count gives
  // What the next reader gets: the units left, or the bytes left as one.
  std::vector<std::string> rest;
  // Whether the read ends only with the end of input: the token, or at a
  // terminal the token's line, does not end before it.
  bool needs_end = false;
  int peek_offset = -1; // a socket's, after the run
};

// The reader's promise for `input`: white space skipped, the token up to
// the next white space byte or the end of input, and nothing after that
// byte taken, except the rest of the unit that holds it. An empty message
// ends the input and stays. A message whose first look, as long as the
// reader's buffer, does not end the token is a read error (EMSGSIZE) where
// it cannot be walked, and stays with the rest. A peek offset that was off
// stays off; one that was set ends where the reads of what the run took
// would have moved it, back by the bytes taken but not below 0.
reader_promise promised(const reader_input &input);

// The promise where a descriptor of the reader's own cannot be had (a pipe
// is looked at through a pipe of its own): the read fails with `error`,
// and the input is left whole.
reader_promise promised_without_descriptors(const reader_input &input,
                                            int error);

// The units that `writes` arrive as on a kind of `unit`: each write a
// message, each page of a write a packet, or all of them as one.
std::vector<std::string> units_of(unit_kind unit,
                                  const std::vector<std::string> &writes);

// The last BIG_INT_DIGITS of the digits that end `token`: its value.
std::string digits_that_count(const std::string &token);

// The same of what the reader kept of the token.
std::string digits_kept(const token_tail &tail);

#endif
