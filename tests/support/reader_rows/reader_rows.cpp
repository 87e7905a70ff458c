// SPDX-License-Identifier: MIT
#include "support/reader_rows/reader_rows.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "support/rows/rows_made.h"

namespace {

// The faults the row puts into the calls on the descriptor `reader`.
fault_plan plan_for(const reader_row &r, int reader) {
  fault_plan plan{.failures = false, .failing = r.failing};
  if (plan.failing.fd == -2) {
    plan.failing.fd = reader;
  }
  plan.no_peek_offsets = r.no_peek_offsets;
  plan.fixed_peek_offsets = r.fixed_peek_offsets;
  plan.packet_mode_unknown = r.packet_mode_unknown;
  plan.call_limit = r.call_limit;
  if (r.take == takes::fail) {
    plan.failing_takes = reader;
  } else if (r.take == takes::drained) {
    plan.drained_before_take = reader;
  }
  return plan;
}

// The reason, the faults met, the calls made and the value.
void expect_read(const reader_row &r, const read_outcome &read) {
  EXPECT_EQ(read.error, r.error) << std::strerror(read.error);
  // A failing call named with `failed` 3 and a failing take make 4; with neither the sum is 0.
  EXPECT_EQ(read.injected, (r.failing.name != nullptr ? r.failed : 0U) +
                               (r.take == takes::fail ? 1U : 0U));
  // A name with no entry counts as 0, so a row can ask for a call not to be made at all.
  const auto calls_of = [&](const std::string &name) {
    const auto found = read.calls_by_name.find(name);
    return found == read.calls_by_name.end() ? 0 : found->second;
  };
  for (const auto &[name, count] : r.calls) {
    EXPECT_EQ(calls_of(name), count) << name;
  }
  for (const auto &[name, count] : r.most_calls) {
    EXPECT_LE(calls_of(name), count) << name;
  }
  if (r.error == 0) {
    EXPECT_EQ(
        std::string(read.tail.bytes, static_cast<std::size_t>(read.tail.length))
            .substr(std::max(read.tail.length, 2) - 2),
        r.value);
  }
  EXPECT_LE(read.taken, r.most_read);
  for (const std::string &change : read.descriptors_changed) {
    ADD_FAILURE() << "descriptor " << change;
  }
}

// What the next reader gets.
void expect_left(const reader_row &r, read_harness *harness) {
  if (r.rest) {
    EXPECT_EQ(r.rest(harness->descriptor().ends.reader), r.expected_rest);
  }
  if (r.left) {
    const std::string left = harness->bytes_left(
        {.expected = r.left->size(), .status_bytes = r.status_bytes});
    EXPECT_EQ(left.size(), r.left->size());
    EXPECT_TRUE(left == *r.left) << "left \"" << left.substr(0, 100) << "\"";
  }
}

void expect_row(const reader_row &r) {
  read_harness harness(r.open);
  if (const int error = harness.make_error(); error != 0) {
    // `may_be_missing` excuses only the errors that cannot_be_made_here accepts; any other fails
    // the row even where it is set.
    if (cannot_be_made_here(error)) {
      EXPECT_TRUE(r.may_be_missing)
          << "cannot be made here: " << std::strerror(error);
      row_not_made(r.name + " (" + std::strerror(error) + ")");
    } else {
      ADD_FAILURE() << "not made: " << std::strerror(error);
    }
    return;
  }
  row_made();
  fed_descriptor &d = harness.descriptor();
  const bool fed = !r.fed.empty();
  if (fed || r.later) {
    // In a row with both, `later` comes first and the bytes are written only after it; closing the
    // writing end then gives the read its end of input.
    harness.feed([&r, fed](fed_descriptor *on) {
      if (r.later) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r.later(on);
      }
      if (fed) {
        feed_bytes(on, r.fed);
        close_writing_end(on);
      }
    });
  }
  expect_read(r, harness.read(plan_for(r, d.ends.reader), r.errno_before));
  // Closed before the feeder is joined, so a feeder still at work finds the reading end gone; the
  // row's `feed_error` says what it should meet.
  if (r.closed_after_read) {
    close(d.ends.reader);
    d.ends.reader = -1;
  } else {
    // With `fed` set, joining here could hang: the feeder may be waiting for room that only
    // reading what is left makes.
    if (!fed) {
      // What happens later is done before what is left is looked at.
      harness.join();
    }
    expect_left(r, &harness);
    if (fed) {
      // What the token did not take, so that the feeder can finish.
      harness.bytes_left({});
    }
  }
  harness.join();
  EXPECT_EQ(d.feed_error, r.feed_error) << "the feeder's " << d.feed_failure
                                        << ": " << std::strerror(d.feed_error);
}

} // namespace

void expect_rows(const std::vector<reader_row> &rows) {
  // Descriptor 0 taken while the descriptors are made, so that none gets
  // it and the read can start with it free.
  const descriptor_zero_held zero;
  for (const reader_row &r : rows) {
    SCOPED_TRACE(r.name);
    expect_row(r);
  }
  end_of_rows();
}

maker pipe_maker(int flags, int size) {
  // Captured by value, here and in the makers below, since the maker is called after the arguments
  // are gone.
  return [=](descriptor_ends *e) { return make_pipe(flags, e, size); };
}

maker socket_maker(int type) {
  return [=](descriptor_ends *e) { return make_socket_pair(type, e); };
}

maker file_maker(const std::string &bytes, std::size_t offset) {
  return [=](descriptor_ends *e) { return make_file(bytes, offset, false, e); };
}

maker direct_file_maker(const std::string &bytes) {
  // These 14 bytes put the start at offset 14, so the read begins with `bytes` and off any block
  // boundary.
  const std::string before = "taken earlier ";
  return direct_file_maker(before + bytes, before.size());
}

maker direct_file_maker(const std::string &bytes, std::size_t offset) {
  return [=](descriptor_ends *e) { return make_file(bytes, offset, true, e); };
}

maker terminal_maker(line_mode line) {
  return [=](descriptor_ends *e) { return make_terminal(line, e); };
}

maker master_side_maker(bool packet_mode) {
  return
      [=](descriptor_ends *e) { return make_terminal_master(packet_mode, e); };
}

maker holding(maker open, std::string text) {
  return and_then(
      std::move(open), [text = std::move(text)](descriptor_ends *e) {
        // One write with nobody reading yet, so the text has to fit what the descriptor holds; a
        // short write counts as EIO. The error is taken before the close, which may change errno,
        // and -1 marks the end as closed.
        const ssize_t n = write(e->writer, text.data(), text.size());
        const int error = n == static_cast<ssize_t>(text.size()) ? 0
                          : n < 0                                ? errno
                                                                 : EIO;
        close(e->writer);
        e->writer = -1;
        return error;
      });
}

maker typed(maker open, std::string text) {
  return and_then(std::move(open),
                  [text = std::move(text)](descriptor_ends *e) {
                    // The error returned is that of the write; the reading end takes in what was
                    // typed whether or not it failed.
                    const int error = write_whole(e->writer, text);
                    take_in_typed(e->reader);
                    return error;
                  });
}

maker and_then(maker open, std::function<int(descriptor_ends *)> then) {
  return [open = std::move(open), then = std::move(then)](descriptor_ends *e) {
    int error = open(e);
    // `then` runs only on ends that were made. If it fails they are closed here, and its error is
    // returned as the maker's own.
    if (error == 0 && (error = then(e)) != 0) {
      close_ends(e);
    }
    return error;
  };
}

std::string digits(std::size_t count) {
  std::string run;
  for (std::size_t i = 0; i < count; ++i) {
    // The first ten digits are 0741852963; `i / 10` then moves each next ten up by one, to
    // 1852963074. The pattern repeats only after 100, so a shift by ten bytes still shows.
    run += static_cast<char>('0' + (i * 7 + i / 10) % 10);
  }
  return run;
}

std::string next_event_name(int fd) {
  alignas(inotify_event) char buffer[4096];
  pollfd ready = {fd, POLLIN, 0};
  // A timeout of 0 asks without waiting, so no event yet gives an empty name. Of several events
  // read at once only the first is looked at, and the others are gone from the queue.
  if (poll(&ready, 1, 0) != 1 || read(fd, buffer, sizeof buffer) <= 0) {
    return "";
  }
  const auto *event = reinterpret_cast<const inotify_event *>(buffer);
  // A `len` of 0 means that no name follows the event, as for one on the watched object itself.
  return event->len == 0 ? "" : event->name;
}
