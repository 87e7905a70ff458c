// SPDX-License-Identifier: MIT
// Rows for the paths of the token reader that the table of every kind does
// not reach: a descriptor made for the row, faults put into its calls, and
// what the read must give and leave, each row read through the one reader
// harness (reader_run.h).
#ifndef TESSIVAR_TESTS_READER_ROWS_H
#define TESSIVAR_TESTS_READER_ROWS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/base/descriptors.h"
#include "support/faults/faults.h"
#include "support/reader_harness/reader_run.h"

// What happens to the calls that take input off the row's descriptor.
enum class takes { kept, fail, drained };

// Makes a row's descriptor: 0, or the errno of the call that failed.
using maker = std::function<int(descriptor_ends *)>;

struct reader_row {
  std::string name;
  maker open;
  std::string fed{};        // written during the read, then the end
  failing_call failing{};   // its fd -2 stands for the reader's
  std::size_t failed = 1;   // how many times the failing call fails
  takes take = takes::kept; // the takes off the reader's descriptor
  int error = 0;
  std::string value{}; // the token's last two bytes, without an error
  std::optional<std::string> left{}; // what the next reader gets
  bool status_bytes = false;        // each read of it starts with a status byte
  std::size_t most_read = SIZE_MAX; // bytes reads may take off it
  // How many calls of each name the read makes, where it matters, and the
  // most it may make where waiting must not turn into asking again and
  // again.
  std::vector<std::pair<std::string, std::size_t>> calls{};
  std::vector<std::pair<std::string, std::size_t>> most_calls{};
  // Past this many calls, each fails (ELOOP): a loop that would ask for
  // ever ends, and the counts show it.
  std::size_t call_limit = std::size_t{1} << 20;
  // The row may be one this machine cannot make (cannot_be_made_here):
  // O_DIRECT, a pseudo-terminal, a peek offset.
  bool may_be_missing = false;
  bool no_peek_offsets = false;     // SO_PEEK_OFF can be neither read nor set
  bool fixed_peek_offsets = false;  // SO_PEEK_OFF can be read, not set
  bool packet_mode_unknown = false; // TIOCGPKT fails, as under qemu
  // What happens 100 ms into the read, on the feeding thread; after it,
  // what is fed.
  std::function<void(fed_descriptor *d)> later{};
  // What is left, where a plain read cannot tell, and what it should be.
  std::function<std::string(int fd)> rest{};
  std::string expected_rest{};
  // What errno holds when the read starts, as an earlier call left it.
  int errno_before = 0;
  // The reader's end closed once the token is read, while the feeder may
  // still be writing, which then fails with `feed_error` (EPIPE) as a
  // feeder whose reader has gone does.
  bool closed_after_read = false;
  int feed_error = 0;
};

// Reads each row's descriptor and checks the reason, the value, what is
// left, that the fault put in was met, the feeder's writes, and that no
// descriptor is left open. The rows whose descriptor this machine cannot
// make are named in the output, with the reason; where it can make none
// of them, the test is skipped.
void expect_rows(const std::vector<reader_row> &rows);

// The makers the rows use most, with their arguments bound.
maker pipe_maker(int flags = 0, int size = 0);
maker socket_maker(int type);
maker file_maker(const std::string &bytes, std::size_t offset = 0);
// A file opened O_DIRECT standing at `offset`, by default where an earlier
// reader left it, off any block boundary.
maker direct_file_maker(const std::string &bytes);
maker direct_file_maker(const std::string &bytes, std::size_t offset);
maker terminal_maker(line_mode line);
maker master_side_maker(bool packet_mode = false);

// What `open` makes, with `text` in place as one write and its writing
// end closed.
maker holding(maker open, std::string text);

// What `open` makes, with `text` typed into it and taken in by its
// reading end, its writing end left open.
maker typed(maker open, std::string text);

// What `open` makes, then `then` done to it.
maker and_then(maker open, std::function<int(descriptor_ends *)> then);

// `count` digits that do not repeat in short runs.
std::string digits(std::size_t count);

// The name in the next inotify event on `fd`, or "" if none is there.
std::string next_event_name(int fd);

#endif
