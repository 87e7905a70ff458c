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
// offset, and no descriptor of the reader's own left open. Returns "" when
// all agree or the input names no kind this machine can make, otherwise
// what differs.
std::string check_reader(const std::uint8_t *data, std::size_t size);

#endif
