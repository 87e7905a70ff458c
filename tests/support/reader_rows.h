// SPDX-License-Identifier: MIT
// Rows for the paths of the token reader that the table of every kind does
// not reach: a descriptor made for the row, faults put into its calls, and
// what the read must give and leave.
#ifndef TESSIVAR_TESTS_READER_ROWS_H
#define TESSIVAR_TESTS_READER_ROWS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "channels.h"
#include "faults.h"

// What happens to the calls that take input off the row's descriptor.
enum class takes { kept, fail, drained };

struct reader_row {
  std::string name;
  std::function<channel()> open;
  std::string fed{};        // written during the read, then the end
  failing_call failing{};   // its fd -2 stands for the reader's
  std::size_t failed = 1;   // how many times the failing call fails
  takes take = takes::kept; // the takes off the reader's descriptor
  int error = 0;
  std::string value{}; // the token's last two bytes, without an error
  std::optional<std::string> left{}; // what the next reader gets
  std::size_t most_read = SIZE_MAX;  // bytes reads may take off it
  // How many calls of each name the read makes, where it matters, and the
  // most it may make where waiting must not turn into asking again and
  // again.
  std::vector<std::pair<std::string, std::size_t>> calls{};
  std::vector<std::pair<std::string, std::size_t>> most_calls{};
  bool may_be_missing = false;      // O_DIRECT, peek offsets
  bool fixed_peek_offsets = false;  // SO_PEEK_OFF can be read, not set
  bool packet_mode_unknown = false; // TIOCGPKT fails, as under qemu
  // What happens 100 ms into the read.
  std::function<void(channel &c)> later{};
  // What is left, where a plain read cannot tell, and what it should be.
  std::function<std::string(int fd)> rest{};
  std::string expected_rest{};
  // What errno holds when the read starts, as an earlier call left it.
  int errno_before = 0;
};

// Reads each row's descriptor and checks the reason, the value, what is
// left, that the fault put in was met, and that no descriptor is left open.
// The rows whose descriptor this machine cannot make are named in the
// output; where it can make none of them, the test is skipped.
void expect_rows(const std::vector<reader_row> &rows);

// Makes the channel `open` makes, with `text` in place and its writing end
// closed.
std::function<channel()> holding_text(std::function<channel()> open,
                                      std::string text);

// `text` typed into the channel and taken in by its reading end, its
// writing end left open.
channel typed(channel c, const std::string &text);

// Closes the channel's writing end: a hang-up on a terminal.
void hang_up(channel &c);

#endif
