// SPDX-License-Identifier: MIT
#include "support/reader_model/reader_model.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "input_common.h"
#include "support/base/text.h"

namespace {

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. Plain
// comparisons keep the locale out of it.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Walks `unit` from `from` to `to` as the token's scan does. Returns where
// the white space byte that ends the token is, or npos.
std::size_t token_end(const std::string &unit, std::size_t from, std::size_t to,
                      bool *in_token, std::string *token) {
  // in_token and token belong to the caller and last from one unit to the next, so "12" followed
  // by "3 " gives the token "123". In "  42 x" the two leading spaces are skipped and 4 is
  // returned.
  for (std::size_t i = from; i < to; ++i) {
    if (is_space(unit[i])) {
      if (*in_token) {
        return i;
      }
      continue;
    }
    *in_token = true;
    *token += unit[i];
  }
  return std::string::npos;
}

std::vector<std::string> units_from(const std::vector<std::string> &units,
                                    std::size_t first) {
  // first may equal the number of units, which gives an empty list.
  return {units.begin() + static_cast<std::ptrdiff_t>(first), units.end()};
}

std::size_t bytes_in(const std::vector<std::string> &units, std::size_t count) {
  std::size_t bytes = 0;
  for (std::size_t u = 0; u < count; ++u) {
    bytes += units[u].size();
  }
  return bytes;
}

// What a unit kind leaves once the separator at `end` of unit `u` is seen,
// and how many bytes the reads took.
void leave_after(const reader_input &in, std::size_t u, std::size_t end,
                 reader_promise *p, std::size_t *taken) {
  const std::string &unit = in.units[u];
  switch (in.unit) {
  case unit_kind::byte:
    // end counts from the start of the file, not from where reading began, hence the subtraction.
    // For "12 34" with start 0, end is 2, the rest is "34" and 3 bytes are taken.
    p->rest = {unit.substr(end + 1)};
    *taken = end + 1 - in.start;
    return;
  case unit_kind::line: {
    // The search begins at the separator itself, since that may be the line's end. In "7 8\n9" the
    // separator is at 1 and the line end at 3, so "9" is left.
    const auto line_end =
        std::find_if(unit.begin() + static_cast<std::ptrdiff_t>(end),
                     unit.end(), is_line_end);
    // With no line end after the token, the read waits for the end of input and nothing is left.
    p->needs_end = line_end == unit.end();
    p->rest = {p->needs_end ? std::string()
                            : std::string(line_end + 1, unit.end())};
    return;
  }
  case unit_kind::message:
  case unit_kind::packet:
    // The unit with the separator goes whole: of "1 2" and "3" only "3" is left, and 3 bytes are
    // taken.
    p->rest = units_from(in.units, u + 1);
    *taken = bytes_in(in.units, u + 1);
    return;
  }
}

// All the input taken, the token ended by its end.
void take_all(const reader_input &in, reader_promise *p, std::size_t *taken) {
  p->needs_end = true;
  p->rest.clear();
  // Bytes and lines leave one empty string, the shape they have elsewhere; messages and packets
  // leave an empty list.
  if (in.unit == unit_kind::byte || in.unit == unit_kind::line) {
    p->rest.emplace_back();
  }
  *taken = bytes_in(in.units, in.units.size()) -
           std::min(in.start, bytes_in(in.units, in.units.size()));
}

} // namespace

reader_promise promised(const reader_input &in) {
  reader_promise p;
  std::string token;
  bool in_token = false;
  std::size_t taken = 0;
  bool decided = false;
  for (std::size_t u = 0; u < in.units.size() && !decided; ++u) {
    const std::string &unit = in.units[u];
    // This holds in the middle of a token too, which then ends here. Only the messages before this
    // one count as taken.
    if (unit.empty() && in.unit == unit_kind::message) {
      p.rest = units_from(in.units, u);
      taken = bytes_in(in.units, u);
      decided = true;
      break;
    }
    // The start applies to the first unit alone, and one past its end leaves nothing to scan.
    const std::size_t from = u == 0 ? std::min(in.start, unit.size()) : 0;
    const std::size_t to =
        in.unit == unit_kind::message && !in.walks_long_messages
            ? std::min(unit.size(), chunk_size)
            : unit.size();
    const std::size_t end = token_end(unit, from, to, &in_token, &token);
    // A separator within the first look settles the outcome, so a message longer than chunk_size
    // is an error only if its first chunk_size bytes do not end the token.
    if (end != std::string::npos) {
      leave_after(in, u, end, &p, &taken);
      decided = true;
    } else if (to < unit.size()) {
      p.error = EMSGSIZE;
      // The message that failed stays in the rest, while those before it are gone.
      p.rest = units_from(in.units, u);
      taken = bytes_in(in.units, u);
      decided = true;
    }
  }
  if (!decided) {
    take_all(in, &p, &taken);
  }
  // Must come before the token is moved from.
  p.value = digits_that_count(token);
  p.token = std::move(token);
  // A set offset of 5 becomes 2 after 3 bytes taken, and 0 after 9.
  p.peek_offset =
      in.peek_offset < 0
          ? -1
          : in.peek_offset -
                static_cast<int>(std::min<std::size_t>(
                    taken, static_cast<std::size_t>(in.peek_offset)));
  return p;
}

reader_promise promised_without_descriptors(const reader_input &in, int error) {
  reader_promise p;
  p.error = error;
  const std::string all = joined(in.units);
  p.rest = in.unit == unit_kind::message || in.unit == unit_kind::packet
               ? in.units
               : std::vector<std::string>{
                     all.substr(std::min(in.start, all.size()))};
  // Nothing was taken, so the offset stays where it was.
  p.peek_offset = in.peek_offset;
  return p;
}

std::vector<std::string> units_of(unit_kind unit,
                                  const std::vector<std::string> &writes) {
  // One string even when there are no writes.
  if (unit == unit_kind::byte || unit == unit_kind::line) {
    return {joined(writes)};
  }
  if (unit == unit_kind::message) {
    return writes;
  }
  // A packet-mode pipe cuts each write into packets of a page.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<std::string> packets;
  // An empty write yields no packet, and two short writes are never merged. With a page of 4096
  // bytes, a write of 5000 becomes packets of 4096 and 904.
  for (const std::string &w : writes) {
    for (std::size_t at = 0; at < w.size(); at += page) {
      packets.push_back(w.substr(at, page));
    }
  }
  return packets;
}

std::string digits_that_count(const std::string &token) {
  // Searched from the back: "ab12" has a run of 2 and gives "12", while "12a" has a run of 0 and
  // gives "".
  const auto last_other =
      std::find_if_not(token.rbegin(), token.rend(), is_digit);
  const auto run = static_cast<std::size_t>(last_other - token.rbegin());
  const std::size_t kept = std::min<std::size_t>(run, BIG_INT_DIGITS);
  return token.substr(token.size() - kept);
}

// The length is clamped to the buffer, so a reader that reports a wrong one leads to a mismatch
// rather than a read outside the array.
std::string digits_kept(const token_tail &tail) {
  return digits_that_count(
      std::string(tail.bytes, static_cast<std::size_t>(std::clamp<int>(
                                  tail.length, 0, sizeof tail.bytes))));
}
