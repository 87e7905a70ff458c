// SPDX-License-Identifier: MIT
// The fault injection the reader's and the writer's suites count calls
// with: each call the program makes counts once under its own name, and a
// planned failure fails that call, whatever the C library and its headers
// make of it (an inline call, a function of a static library that calls
// another wrapped name, a large-file name).
#include "support/faults/faults.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "support/base/descriptors.h"

namespace {

// Descriptors for each call: a file holding "12345", a pipe and a socket
// pair with "ab" queued, and an empty pipe to splice into.
struct fixture {
  descriptor_ends file, pipe, sockets, spare;
  fixture() {
    EXPECT_EQ(make_file("12345", 0, false, &file), 0);
    EXPECT_EQ(make_pipe(0, &pipe), 0);
    EXPECT_EQ(write_whole(pipe.writer, "ab"), 0);
    EXPECT_EQ(make_socket_pair(SOCK_STREAM, &sockets), 0);
    EXPECT_EQ(write_whole(sockets.writer, "ab"), 0);
    EXPECT_EQ(make_pipe(0, &spare), 0);
  }
  ~fixture() {
    for (descriptor_ends *ends : {&file, &pipe, &sockets, &spare}) {
      close_ends(ends);
    }
  }
  fixture(const fixture &) = delete;
  fixture &operator=(const fixture &) = delete;
};

TEST(FaultInjection, CountsAndFailsEachCallOnceUnderItsName) {
  struct row {
    const char *name;
    // The call, made on the fixture; returns what it returned, -1 for a
    // failure with errno set.
    std::function<long(fixture &)> call;
  };
  char byte[2];
  struct stat status {};
  int number = 0;
  termios mode{};
  const row rows[] = {
      {"read", [&](fixture &f) { return read(f.file.reader, byte, 1); }},
      {"pread", [&](fixture &f) { return pread(f.file.reader, byte, 1, 2); }},
      {"recv",
       [&](fixture &f) { return recv(f.sockets.reader, byte, 1, MSG_PEEK); }},
      {"recvmsg",
       [&](fixture &f) {
         iovec piece = {byte, 1};
         msghdr message{};
         message.msg_iov = &piece;
         message.msg_iovlen = 1;
         return recvmsg(f.sockets.reader, &message, 0);
       }},
      {"tee",
       [&](fixture &f) { return tee(f.pipe.reader, f.spare.writer, 1, 0); }},
      {"splice",
       [&](fixture &f) {
         return splice(f.pipe.reader, nullptr, f.spare.writer, nullptr, 1, 0);
       }},
      {"write", [&](fixture &f) { return write(f.pipe.writer, "c", 1); }},
      {"poll",
       [&](fixture &f) {
         pollfd ready = {f.pipe.reader, POLLIN, 0};
         return poll(&ready, 1, 0);
       }},
      {"getsockopt",
       [&](fixture &f) {
         socklen_t size = sizeof number;
         return getsockopt(f.sockets.reader, SOL_SOCKET, SO_TYPE, &number,
                           &size);
       }},
      {"setsockopt",
       [&](fixture &f) {
         number = 1;
         return setsockopt(f.sockets.reader, SOL_SOCKET, SO_KEEPALIVE, &number,
                           sizeof number);
       }},
      {"pipe2",
       [&](fixture &) {
         int fds[2];
         const int n = pipe2(fds, O_CLOEXEC);
         if (n == 0) {
           close(fds[0]);
           close(fds[1]);
         }
         return n;
       }},
      {"open",
       [&](fixture &) {
         const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
         if (fd >= 0) {
           close(fd);
         }
         return fd < 0 ? -1 : 0;
       }},
      {"close", [&](fixture &f) { return close(dup(f.file.reader)); }},
      {"fcntl", [&](fixture &f) { return fcntl(f.file.reader, F_GETFL); }},
      {"ioctl",
       [&](fixture &f) { return ioctl(f.pipe.reader, FIONREAD, &number); }},
      // Not a terminal, so the call itself fails with ENOTTY.
      {"tcgetattr",
       [&](fixture &f) {
         const int n = tcgetattr(f.pipe.reader, &mode);
         return n != 0 && errno == ENOTTY ? 0 : -1;
       }},
      {"lseek", [&](fixture &f) { return lseek(f.file.reader, 1, SEEK_SET); }},
      {"fstat", [&](fixture &f) { return fstat(f.file.reader, &status); }},
      {"fopencookie",
       [&](fixture &) {
         std::FILE *const stream =
             fopencookie(nullptr, "w", {nullptr, nullptr, nullptr, nullptr});
         if (stream != nullptr) {
           std::fclose(stream);
         }
         return stream == nullptr ? -1 : 0;
       }},
      {"fclose",
       [&](fixture &) {
         std::FILE *const stream =
             fopencookie(nullptr, "w", {nullptr, nullptr, nullptr, nullptr});
         return stream == nullptr ? 0 : std::fclose(stream);
       }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    {
      fixture f;
      const fault_injection counting({.failures = false});
      EXPECT_GE(r.call(f), 0);
      EXPECT_EQ(counting.calls_of(r.name), 1U);
      if (std::string(r.name) == "tcgetattr") {
        // However the C library asks the terminal.
        EXPECT_EQ(counting.calls_of("ioctl"), 0U);
      }
    }
    fixture f;
    const fault_injection failing(
        {.failures = false, .failing = {.name = r.name, .error = EXDEV}});
    errno = 0;
    EXPECT_EQ(r.call(f), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(failing.injected(), 1U);
    EXPECT_EQ(failing.calls_of(r.name), 1U);
  }
}

// A thread that feeds the descriptor under test goes on calling while
// plans begin and end on the thread that made them: none of its calls is
// failed or counted, and none looks at a plan that has ended.
TEST(FaultInjection, LeavesTheCallsOfOtherThreadsAlone) {
  descriptor_ends sink;
  ASSERT_EQ(make_pipe(0, &sink), 0);
  std::atomic<bool> stop{false};
  std::size_t failed = 0;
  std::atomic<std::size_t> made{0};
  std::thread feeder([&] {
    while (!stop) {
      // A byte is read only where one was written, so the loop never
      // waits on an empty pipe.
      char byte;
      if (write(sink.writer, "x", 1) != 1 || read(sink.reader, &byte, 1) != 1) {
        ++failed;
      }
      ++made;
    }
  });
  std::size_t counted = 0;
  for (int round = 0; round < 20000 || made < 1000; ++round) {
    const fault_injection failing(
        {.failing = {.name = "write", .error = EXDEV, .times = SIZE_MAX}});
    counted += failing.calls_of("write") + failing.calls();
  }
  stop = true;
  feeder.join();
  close_ends(&sink);
  EXPECT_EQ(failed, 0U);
  EXPECT_EQ(counted, 0U);
}

} // namespace
