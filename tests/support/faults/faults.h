// SPDX-License-Identifier: MIT
// Faults a real kernel gives rarely or never on demand, put into the system
// calls of whatever is linked with the fault_injection library.
#ifndef TESSIVAR_TESTS_FAULTS_H
#define TESSIVAR_TESTS_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// One call made to fail, or to come back empty, at a chosen point.
struct failing_call {
  // The call as the C library names it, one of those faults.cpp wraps
  // ("read", "pipe2", …; a large-file name counts as the plain one), or
  // nullptr for none.
  const char *name = nullptr;
  // The errno it fails with; 0 makes it return 0 instead, as a read at the
  // end of input does.
  int error = 0;
  // How many of these calls go through first.
  std::size_t after = 0;
  // How many fail from then on.
  std::size_t times = 1;
  // Only calls on this descriptor count, or on any where it is -1.
  int fd = -1;
};

struct fault_plan {
  unsigned seed = 0;
  // Whether calls fail at all; without it, calls are only counted.
  bool failures = true;
  // Reads, peeks and writes ask the kernel for fewer bytes than the caller
  // did, so they return short counts. Only where the kernel hands out
  // bytes: on a packet, message or terminal line a smaller read drops the
  // rest of it.
  bool short_counts = false;
  // getsockopt and setsockopt of SO_PEEK_OFF fail with EOPNOTSUPP, as for
  // families without peek offsets.
  bool no_peek_offsets = false;
  // recvmsg ignores MSG_TRUNC, as families do that only flag a message as
  // cut without giving its whole length.
  bool no_message_lengths = false;
  // setsockopt of SO_PEEK_OFF fails with EOPNOTSUPP while getsockopt works.
  bool fixed_peek_offsets = false;
  // ioctl TIOCGPKT fails with ENOSYS, as under an emulator that sets a
  // terminal's packet mode but does not pass the question of it on.
  bool packet_mode_unknown = false;
  // The calls that take input off this descriptor (read, splice, or recv
  // without MSG_PEEK) fail with EIO.
  int failing_takes = -1;
  // Before the first read that takes input off this descriptor, another
  // reader takes all that is queued on it.
  int drained_before_take = -1;
  failing_call failing{};
  // Past this many calls, each fails with ELOOP: a loop that would ask
  // for ever ends, and the counts show it.
  std::size_t call_limit = SIZE_MAX;
};

// While one is alive, read, pread, recv, recvmsg, tee, splice, write and
// poll fail now and then with EINTR, and all of them but poll with EAGAIN,
// chosen by the plan's seed; the calls and the failures put in are
// counted. The plan's failing call fails as it says. Only the calls of the
// thread that made it are touched, not those of a thread that feeds or drains
// the descriptor under test; it ends on the thread that made it.
class fault_injection {
public:
  explicit fault_injection(const fault_plan &plan);
  ~fault_injection();
  fault_injection(const fault_injection &) = delete;
  fault_injection &operator=(const fault_injection &) = delete;

  std::size_t injected() const;
  std::size_t calls() const;
  // The calls of that name made so far, and the bytes that reads took off
  // `fd` (splices not counted).
  std::size_t calls_of(const char *name) const;
  const std::map<std::string, std::size_t> &calls_by_name() const;
  std::size_t taken_from(int fd) const;

private:
  struct fault_state *state_;
};

#endif
