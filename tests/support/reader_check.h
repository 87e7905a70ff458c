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
// writer's schedule: the pieces it writes (a message or packet each, where
// the kind keeps them), pauses until the reader has taken what is queued,
// resizes of a pipe, and signals that interrupt the reader's calls. Reads
// one token with read_token, then compares its status, its value and the
// exact rest that the next reader gets with the model. Returns "" when all
// agree, otherwise what differs.
std::string check_reader(const std::uint8_t *data, std::size_t size);

#endif
