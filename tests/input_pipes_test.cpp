// SPDX-License-Identifier: MIT
// The token reader on pipes: each failure and fallback of the look through
// the copy and of the discard of what the token used, with its reason and
// what is left.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "support/channels.h"
#include "support/descriptors.h"
#include "support/reader_rows.h"
#include "support/text.h"

#include "input.h"
#include "input_common.h"

namespace {

// Large enough to hold all of a long input at once: the rounds are then
// the size of the reader's copy, 64 KiB.
channel large_pipe() {
  channel c = pipe_channel(0);
  EXPECT_EQ(fcntl(c.writer, F_SETPIPE_SZ, 1 << 20), 1 << 20);
  return c;
}

} // namespace

TEST(ReadPipe, EveryFailureAndFallbackGivesItsReasonAndLeavesTheRest) {
  // Five rounds of a pipe's default 64 KiB, fed while the token is read.
  const std::string long_input =
      concat(" ", std::string(300000, '7'), " rest\n");
  const auto plain_pipe = [] { return pipe_channel(0); };
  expect_rows({
      {.name = "EIO on the read that takes what a tee saw",
       .open = holding_text(plain_pipe, "12 rest"),
       .take = takes::fail,
       .error = EIO},
      {.name = "input drained between the look and the take, pipe",
       .open = holding_text(plain_pipe, "12 rest"),
       .take = takes::drained,
       .value = "12",
       .errno_before = EAGAIN},
      {.name = "no private pipe for the copy",
       .open = holding_text(plain_pipe, "12 rest"),
       .failing = {.name = "pipe2", .error = EMFILE},
       .error = EMFILE,
       .left = "12 rest"},
      {.name = "no private pipe for the copy, the system out of files",
       .open = holding_text(plain_pipe, "12 rest"),
       .failing = {.name = "pipe2", .error = ENFILE},
       .error = ENFILE,
       .left = "12 rest"},
      {.name = "tee fails",
       .open = holding_text(plain_pipe, "12 rest"),
       .failing = {.name = "tee", .error = ENOMEM},
       .error = ENOMEM,
       .left = "12 rest"},
      {.name = "the read of the copy fails",
       .open = holding_text(plain_pipe, "12 rest"),
       .failing = {.name = "read", .error = EIO},
       .error = EIO,
       .left = "12 rest"},
      {.name = "the copy ends before what tee put in it",
       .open = holding_text(plain_pipe, "12 rest"),
       .failing = {.name = "read", .error = 0},
       .error = EIO,
       .left = "12 rest"},
      {.name = "long token: the used bytes are spliced, not read",
       .open = plain_pipe,
       .fed = long_input,
       .value = "77",
       .left = "rest\n",
       .most_read = chunk_size},
      {.name = "long token: no private pipe to splice into, so the used "
               "bytes are read, and no other pipe is asked for",
       .open = plain_pipe,
       .fed = long_input,
       .failing = {.name = "pipe2", .error = EMFILE, .after = 1, .times = 99},
       .value = "77",
       .left = "rest\n",
       .calls = {{"pipe2", 2}}},
      {.name = "long token: a private pipe that may not grow is not used, "
               "the used bytes are read, and no other pipe is asked for",
       .open = plain_pipe,
       .fed = long_input,
       .failing = {.name = "fcntl", .error = EPERM, .times = 99},
       .value = "77",
       .left = "rest\n",
       .calls = {{"pipe2", 2}, {"fcntl", 1}}},
      {.name = "long token: a full private pipe gives way to a new one",
       .open = plain_pipe,
       .fed = long_input,
       .failing = {.name = "splice", .error = EAGAIN, .after = 1},
       .value = "77",
       .left = "rest\n",
       .most_read = chunk_size,
       .calls = {{"pipe2", 3}}},
      // The second refusal meets a new, empty pipe: it is the input that
      // has nothing queued, and no further pipe is made for it.
      {.name = "long token: a replaced private pipe, then an empty input",
       .open = plain_pipe,
       .fed = long_input,
       .failing = {.name = "splice", .error = EAGAIN, .after = 1, .times = 2},
       .failed = 2,
       .value = "77",
       .left = "rest\n",
       .most_read = chunk_size,
       .calls = {{"pipe2", 3}, {"poll", 1}}},
      {.name = "long token: a new private pipe refused at once waits for input",
       .open = plain_pipe,
       .fed = long_input,
       .failing = {.name = "splice", .error = EAGAIN},
       .value = "77",
       .left = "rest\n",
       .most_read = chunk_size,
       .calls = {{"pipe2", 2}}},
      {.name = "long token taken by another reader, then the wait fails",
       .open = [&] { return typed(large_pipe(), long_input); },
       .failing = {.name = "poll", .error = EINVAL},
       .take = takes::drained,
       .error = EINVAL,
       .left = ""},
      // errno as an earlier call that met a full output left it: the end
      // of input is told by the splice's count alone.
      // Held whole, the input comes in rounds of the copy's 64 KiB, and
      // the bytes of each of the four before the last go in one splice.
      {.name = "long token held whole: one splice a round",
       .open = holding_text(large_pipe, long_input),
       .value = "77",
       .left = "rest\n",
       .calls = {{"splice", 4}}},
      // With the rest not there yet once another reader has taken the
      // bytes, the splice waits in poll rather than asking again.
      {.name = "long token taken by another reader, the rest later",
       .open =
           [&] {
             return typed(large_pipe(), concat(" ", std::string(100000, '7')));
           },
       .take = takes::drained,
       .value = "77",
       .left = "",
       .most_calls = {{"splice", 8}, {"poll", 8}},
       .later =
           [](channel &c) {
             expect_written(c.writer, "9 rest\n");
             hang_up(c);
           }},
      {.name = "long token taken by another reader, then the end of input",
       .open = holding_text(large_pipe, long_input),
       .take = takes::drained,
       .value = "77",
       .left = "",
       .errno_before = EAGAIN},
      {.name = "long token: EIO on the splice",
       .open = plain_pipe,
       .fed = long_input,
       .take = takes::fail,
       .error = EIO},
      {.name = "long token: another reader takes it before the splice",
       .open = plain_pipe,
       .fed = long_input,
       .take = takes::drained,
       .value = "77"},
      {.name = "poll fails on a non-blocking pipe",
       .open = [] { return pipe_channel(O_NONBLOCK); },
       .failing = {.name = "poll", .error = EINVAL},
       .error = EINVAL},
  });
}

// The reader's own pipes are closed whatever descriptors they got: also
// descriptor 0, where it is free as the read begins, as when the program
// runs with its standard input closed and reads another descriptor.
TEST(ReadPipe, ItsOwnPipesAreClosedAlsoWhereOneIsDescriptorZero) {
  // A short token uses the copy alone, a long one the discard pipe too.
  const std::string inputs[] = {"12 rest",
                                concat(std::string(300000, '7'), " rest")};
  // 0 taken while the channels are made, so that none gets it.
  const descriptor_zero_held zero;
  for (const std::string &input : inputs) {
    SCOPED_TRACE(input.size());
    const channel c = holding(large_pipe(), input);
    with_descriptor_zero_free([&] {
      const std::set<int> descriptors = open_descriptors();
      token_tail tail{};
      EXPECT_EQ(read_token(c.reader, &tail), 0);
      EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 left open";
      EXPECT_EQ(open_descriptors(), descriptors);
    });
    EXPECT_EQ(rest_of(c.reader, 4), "rest");
    close(c.reader);
  }
}
