// SPDX-License-Identifier: MIT
// One input read the way standard input is, from a descriptor and by a
// writer that the input describes, checked against a model of what the
// program promises to read and to leave.
#ifndef TESSIVAR_TESTS_READER_CHECK_H
#define TESSIVAR_TESTS_READER_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

// The input names a kind of descriptor, the bytes that arrive on it and a
// writer's schedule (support/reader_plan.h). Reads one token with
// read_token, then compares with the model (support/reader_model.h) its
// status, its value, and all that the next reader gets: the exact rest,
// empty messages included, the descriptor's status flags, a socket's peek
// offset, and no descriptor of the reader's own left open.
struct reader_verdict {
  // The kind the input names, where this machine cannot make it (a
  // pseudo-terminal without devpts, say); "" where it made it, or where
  // the input names no kind.
  std::string not_made{};
  // What differs from the model; "" where all agree or nothing was read.
  std::string mismatch{};
};
reader_verdict check_reader(const std::uint8_t *data, std::size_t size);

#endif
