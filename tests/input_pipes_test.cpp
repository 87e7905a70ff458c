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

#include "support/base/descriptors.h"
#include "support/base/text.h"
#include "support/reader_rows/reader_rows.h"

#include "input.h"
#include "input_common.h"

namespace {

// Large enough to hold all of a long input at once: the rounds are then
// the size of the reader's copy.
const maker large_pipe = pipe_maker(0, 1 << 20);

} // namespace

TEST(ReadPipe, EveryFailureAndFallbackGivesItsReasonAndLeavesTheRest) {
  // Five rounds of a pipe's default 64 KiB, fed while the token is read.
  const std::string long_input =
      concat(" ", std::string(300000, '7'), " rest\n");
  const maker plain_pipe = pipe_maker();
  expect_rows({
      {.name = "EIO on the read that takes what a tee saw",
       .open = holding(plain_pipe, "12 rest"),
       .take = takes::fail,
       .error = EIO},
      {.name = "input drained between the look and the take, pipe",
       .open = holding(plain_pipe, "12 rest"),
       .take = takes::drained,
       .value = "12",
       .errno_before = EAGAIN},
      {.name = "no private pipe for the copy",
       .open = holding(plain_pipe, "12 rest"),
       .failing = {.name = "pipe2", .error = EMFILE},
       .error = EMFILE,
       .left = "12 rest"},
      {.name = "no private pipe for the copy, the system out of files",
       .open = holding(plain_pipe, "12 rest"),
       .failing = {.name = "pipe2", .error = ENFILE},
       .error = ENFILE,
       .left = "12 rest"},
      {.name = "tee fails",
       .open = holding(plain_pipe, "12 rest"),
       .failing = {.name = "tee", .error = ENOMEM},
       .error = ENOMEM,
       .left = "12 rest"},
      {.name = "the read of the copy fails",
       .open = holding(plain_pipe, "12 rest"),
       .failing = {.name = "read", .error = EIO},
       .error = EIO,
       .left = "12 rest"},
      {.name = "the copy ends before what tee put in it",
       .open = holding(plain_pipe, "12 rest"),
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
       .calls = {{"pipe2", 2}, {"fcntl", 1}, {"splice", 0}}},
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
       .open = typed(large_pipe, long_input),
       .failing = {.name = "poll", .error = EINVAL},
       .take = takes::drained,
       .error = EINVAL,
       .left = ""},
      // errno as an earlier call that met a full output left it: the end
      // of input is told by the splice's count alone.
      // Held whole, the input comes in rounds of the copy's 64 KiB, and
      // the bytes of each of the four before the last go in one splice.
      {.name = "long token held whole: one splice a round",
       .open = holding(large_pipe, long_input),
       .value = "77",
       .left = "rest\n",
       .calls = {{"splice", 4}}},
      // With the rest not there yet once another reader has taken the
      // bytes, the splice waits in poll rather than asking again.
      {.name = "long token taken by another reader, the rest later",
       .open = typed(large_pipe, concat(" ", std::string(100000, '7'))),
       .take = takes::drained,
       .value = "77",
       .left = "",
       .most_calls = {{"splice", 8}, {"poll", 8}},
       .later =
           [](fed_descriptor *d) {
             feed_bytes(d, "9 rest\n");
             close_writing_end(d);
           }},
      {.name = "long token taken by another reader, then the end of input",
       .open = holding(large_pipe, long_input),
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
       .open = pipe_maker(O_NONBLOCK),
       .failing = {.name = "poll", .error = EINVAL},
       .error = EINVAL},
  });
}

// The reader's own pipes are closed whatever descriptors they got: also
// descriptor 0, which the harness frees for every read, as when the
// program runs with its standard input closed and reads another
// descriptor. A short token uses the copy alone, a long one the discard
// pipe too.
TEST(ReadPipe, ItsOwnPipesAreClosedAlsoWhereOneIsDescriptorZero) {
  expect_rows({
      {.name = "short token",
       .open = holding(large_pipe, "12 rest"),
       .value = "12",
       .left = "rest"},
      {.name = "long token",
       .open = holding(large_pipe, concat(std::string(300000, '7'), " rest")),
       .value = "77",
       .left = "rest"},
  });
}

// A feeder whose reader has gone meets EPIPE, and the suite goes on.
TEST(ReadPipe, AFeederWhoseReaderClosesMeetsEPIPE) {
  expect_rows({
      {.name = "the reader closed after the token, the feeder writing",
       .open = pipe_maker(),
       .fed = concat("12 ", std::string(std::size_t{4} << 20, 'x')),
       .value = "12",
       .closed_after_read = true,
       .feed_error = EPIPE},
  });
}
