// SPDX-License-Identifier: MIT
// The rows of a test's table that this machine can make, and those it
// cannot (a pseudo-terminal without devpts, a peek offset an emulator does
// not pass on): a test that could make none of its rows checked nothing,
// and must not pass as if it had.
#ifndef TESSIVAR_TESTS_ROWS_MADE_H
#define TESSIVAR_TESTS_ROWS_MADE_H

#include <string>

// Counts a row of the running test as made, or as one this machine cannot
// make, named `name`.
void row_made();
void row_not_made(const std::string &name);

// After the last row: names the rows not made in a line "cannot be made
// here: …", and skips the test where none was made.
void end_of_rows();

// Makes the suite name, in a line "passed with every row not made: T",
// each test T that passed though it counted rows and made none of them.
void watch_for_tests_without_rows();

#endif
