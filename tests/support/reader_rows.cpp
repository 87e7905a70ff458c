// SPDX-License-Identifier: MIT
#include "reader_rows.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "input.h"
#include "rows_made.h"

namespace {

// The faults the row puts into the calls on the descriptor `reader`.
fault_plan plan_for(const reader_row &r, int reader) {
  fault_plan plan{.failures = false, .failing = r.failing};
  if (plan.failing.fd == -2) {
    // The row's call was copied into the plan, so the descriptor replaces -2 there and the row
    // itself stays as written.
    plan.failing.fd = reader;
  }
  plan.fixed_peek_offsets = r.fixed_peek_offsets;
  plan.packet_mode_unknown = r.packet_mode_unknown;
  if (r.take == takes::fail) {
    plan.failing_takes = reader;
  } else if (r.take == takes::drained) {
    plan.drained_before_take = reader;
  }
  return plan;
}

// Reads the token off `c` under the row's faults, and checks the reason,
// the faults met, the calls made and the value. Returns the bytes that
// reads took off the descriptor.
std::size_t expect_read(const reader_row &r, const channel &c) {
  token_tail tail{};
  const fault_injection injection(plan_for(r, c.reader));
  // Set last before the read, since setting up the faults could change it.
  errno = r.errno_before;
  EXPECT_EQ(read_token(c.reader, &tail), r.error) << std::strerror(r.error);
  // `failed` is 1 by default, so it counts only where a failing call is named; a failing take adds
  // one more.
  EXPECT_EQ(injection.injected(), (r.failing.name != nullptr ? r.failed : 0U) +
                                      (r.take == takes::fail ? 1U : 0U));
  for (const auto &[name, count] : r.calls) {
    EXPECT_EQ(injection.calls_of(name.c_str()), count) << name;
  }
  for (const auto &[name, count] : r.most_calls) {
    EXPECT_LE(injection.calls_of(name.c_str()), count) << name;
  }
  if (r.error == 0) {
    // The last two bytes: a tail of 5 is cut from index 3, and one of 0 or 1 bytes is taken whole.
    EXPECT_EQ(std::string(tail.bytes, static_cast<std::size_t>(tail.length))
                  .substr(std::max(tail.length, 2) - 2),
              r.value);
  }
  return injection.taken_from(c.reader);
}

// What the next reader gets.
void expect_left(const reader_row &r, int fd) {
  if (r.rest) {
    EXPECT_EQ(r.rest(fd), r.expected_rest);
  }
  if (r.left) {
    const std::string left = rest_of(fd, r.left->size());
    EXPECT_EQ(left.size(), r.left->size());
    // Not EXPECT_EQ, which would print both strings however long they are.
    EXPECT_TRUE(left == *r.left) << "left \"" << left.substr(0, 100) << "\"";
  }
}

} // namespace

void expect_rows(const std::vector<reader_row> &rows) {
  for (const reader_row &r : rows) {
    SCOPED_TRACE(r.name);
    // Taken before the row's channel is made and compared once its ends are closed, so a
    // difference points to a descriptor the row left open.
    const std::set<int> descriptors = open_descriptors();
    channel c = r.open();
    if (c.reader < 0) {
      EXPECT_TRUE(r.may_be_missing) << "cannot be made here";
      row_not_made(r.name);
      continue;
    }
    row_made();
    std::thread feeder;
    if (!r.fed.empty()) {
      // In a thread of its own because a write can block until the read makes room. The -1 keeps
      // the loop at the row's end from closing that number again. It refers to `c` and `r`, so it
      // must be joined within this turn of the loop.
      feeder = std::thread([&] {
        expect_written(c.writer, r.fed);
        close(c.writer);
        c.writer = -1;
      });
    }
    std::thread later;
    if (r.later) {
      later = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r.later(c);
      });
    }
    const std::size_t read = expect_read(r, c);
    // Joined before what is left is looked at, so that its changes to the channel are done.
    if (later.joinable()) {
      later.join();
    }
    EXPECT_LE(read, r.most_read);
    expect_left(r, c.reader);
    if (feeder.joinable()) {
      // What the token did not take, so that the feeder can finish.
      rest_of(c.reader, SIZE_MAX);
      feeder.join();
    }
    for (const int end : {c.reader, c.writer}) {
      if (end >= 0) {
        close(end);
      }
    }
    EXPECT_EQ(open_descriptors(), descriptors);
  }
  end_of_rows();
}

std::function<channel()> holding_text(std::function<channel()> open,
                                      std::string text) {
  // Both are moved into the function, which runs only when the row is opened, after this call has
  // returned.
  return [open = std::move(open), text = std::move(text)] {
    return holding(open(), text);
  };
}

channel typed(channel c, const std::string &text) {
  if (c.writer >= 0) {
    expect_written(c.writer, text);
    take_in_typed(c.reader);
  }
  return c;
}

void hang_up(channel &c) {
  close(c.writer);
  c.writer = -1;
}
