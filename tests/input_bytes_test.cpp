// SPDX-License-Identifier: MIT
// The token reader on descriptors read a byte or a unit at a time: the end
// of input, units, and the growth of a refused read.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <string>
#include <vector>

#include "input_common.h"

#include "support/base/text.h"
#include "support/reader_rows/reader_rows.h"
#include <cstdint>
#include <cstring>

TEST(ReadByteAtATime, EndsAndUnitsGiveTheirValueAndLeaveTheRest) {
  const auto opened = [](const char *path) {
    return [=](descriptor_ends *e) {
      e->reader = open(path, O_RDONLY | O_CLOEXEC);
      return e->reader < 0 ? errno : 0;
    };
  };
  expect_rows({
      {.name = "/dev/null, read a byte at a time",
       .open = opened("/dev/null"),
       .value = ""},
      {.name = "eventfd, whose reads take 8 bytes",
       .open =
           [](descriptor_ends *e) {
             e->reader = eventfd(0, EFD_CLOEXEC);
             std::uint64_t count = 0;
             std::memcpy(&count, "12\n\0\0\0\0", sizeof count);
             return e->reader < 0                                 ? errno
                    : write(e->reader, &count, sizeof count) == 8 ? 0
                                                                  : errno;
           },
       .value = "12",
       .rest =
           [](int fd) {
             std::uint64_t count = 0;
             pollfd ready = {fd, POLLIN, 0};
             return poll(&ready, 1, 0) == 0
                        ? std::string("nothing")
                        : std::to_string(read(fd, &count, 8));
           },
       .expected_rest = "nothing"},
      {.name = "inotify, whose reads take whole events",
       .open =
           [](descriptor_ends *e) {
             return make_inotify("12 first", "next", e);
           },
       .value = "12",
       .rest = next_event_name,
       .expected_rest = "next"},
      // The reads grow to the size of the buffer, and no further: one of
      // each power of two up to it.
      {.name = "an epoll instance, which refuses every read",
       .open =
           [](descriptor_ends *e) {
             e->reader = epoll_create1(EPOLL_CLOEXEC);
             return e->reader < 0 ? errno : 0;
           },
       .error = EINVAL,
       .calls = {{"read", std::size_t{1} + std::countr_zero(chunk_size)}}},
      {.name = "a refused one-byte read grows the next, which finds the end",
       .open = opened("/dev/null"),
       .failing = {.name = "read", .error = EINVAL},
       .calls = {{"read", 2}}},
  });
}
