// SPDX-License-Identifier: MIT
// The calls are replaced at link time (ld --wrap): each __wrap_f is called in
// place of f, and __real_f is the C library's own.
#include "support/faults/faults.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

// Each wrapped call is written once, as WRAPPED(name, result, parameters)
// and the body of __wrap_name: the line declares __real_name, the C
// library's own, as well. The build's list of calls to wrap is read from
// these lines, so it names every call here and no other.
#define WRAPPED(name, result, parameters)                                      \
  result __real_##name parameters;                                             \
  result __wrap_##name parameters

struct fault_state {
  fault_plan plan;
  std::mt19937 random;
  std::size_t injected = 0;
  std::size_t calls = 0;
  bool drained = false;
  std::size_t failing_seen = 0; // calls that matched the failing call
  std::size_t named_calls = 0;  // of every name, against the call limit
  std::map<std::string, std::size_t> calls_by_name;
  std::map<int, std::size_t> taken;
};

namespace {

// The plan in force on this thread. Only the thread that made a plan
// sees it: a thread that feeds or drains the descriptor meanwhile never
// touches the plan, so the plan can end while that thread is in a call.
thread_local fault_state *thread_plan = nullptr;

// How many replaced calls of this thread are in the C library's own call
// now. A C library may make one call through another of the names wrapped
// (glibc 2.31's fstat calls __fxstat when not inlined, and a static C
// library's functions are wrapped too): that is the same call, and is
// neither counted nor failed again.
thread_local int depth = 0;

// The plan in force for the calling thread, or nullptr.
fault_state *plan_here() { return depth == 0 ? thread_plan : nullptr; }

// `call`, the C library's own, made with `arguments`, out of the plan's
// sight.
template <typename Call, typename... Arguments>
auto below(Call call, Arguments... arguments) {
  ++depth;
  const auto result = call(arguments...);
  --depth;
  return result;
}

// Whether this call fails, with errno set to the fault chosen for it.
bool fails(bool may_wait) {
  fault_state *const active = plan_here();
  if (!active) {
    return false;
  }
  ++active->calls;
  if (!active->plan.failures) {
    return false;
  }
  const unsigned roll = active->random() % 8;
  if (roll == 0 || (roll == 1 && may_wait)) {
    errno = roll == 0 ? EINTR : EAGAIN;
    ++active->injected;
    return true;
  }
  return false;
}

std::size_t shortened(std::size_t size) {
  fault_state *const active = plan_here();
  if (!active || !active->plan.failures || !active->plan.short_counts ||
      size <= 1 || active->random() % 2 == 0) {
    return size;
  }
  ++active->injected;
  return 1 + active->random() % (size - 1);
}

// A positioned read moves no offset, so its count can be shortened after
// the call: asking for less would break the alignment that O_DIRECT needs.
ssize_t shortened_count(ssize_t n) {
  return n <= 0 ? n
                : static_cast<ssize_t>(shortened(static_cast<std::size_t>(n)));
}

// Whether a call on SO_PEEK_OFF fails, with errno set.
bool no_peek_offset(int level, int name, bool setting) {
  const fault_state *const active = plan_here();
  if (active &&
      (active->plan.no_peek_offsets ||
       (setting && active->plan.fixed_peek_offsets)) &&
      level == SOL_SOCKET && name == SO_PEEK_OFF) {
    errno = EOPNOTSUPP;
    return true;
  }
  return false;
}

// Takes all that is queued on `fd` now, as a competing reader would.
void drain(int fd) {
  char buffer[1 << 12];
  for (pollfd ready = {fd, POLLIN, 0};
       below(::poll, &ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0 &&
       below(::read, fd, buffer, sizeof buffer) > 0;) {
  }
}

// Whether this read, which takes input off `fd`, fails, with errno set.
// First lets a competing reader take all there is, where the plan says so.
bool take_fails(int fd) {
  fault_state *const active = plan_here();
  if (!active) {
    return false;
  }
  if (active->plan.drained_before_take == fd && !active->drained) {
    active->drained = true;
    drain(fd);
  }
  if (active->plan.failing_takes == fd) {
    ++active->injected;
    errno = EIO;
    return true;
  }
  return false;
}

// Counts the call, and whether it is the plan's failing call: then `result`
// is what it returns, with errno set.
template <typename Result>
bool forced(const char *name, int fd, Result *result) {
  fault_state *const active = plan_here();
  if (!active) {
    return false;
  }
  ++active->calls_by_name[name];
  if (++active->named_calls > active->plan.call_limit) {
    *result = Result{-1};
    errno = ELOOP;
    return true;
  }
  const failing_call &f = active->plan.failing;
  if (f.name == nullptr || std::strcmp(f.name, name) != 0 ||
      (f.fd >= 0 && f.fd != fd)) {
    return false;
  }
  const std::size_t seen = active->failing_seen++;
  if (seen < f.after || seen >= f.after + f.times) {
    return false;
  }
  ++active->injected;
  *result = f.error == 0 ? Result{0} : Result{-1};
  errno = f.error;
  return true;
}

// `n`, counted as bytes taken off `fd` where it is a count.
ssize_t taking(int fd, ssize_t n) {
  fault_state *const active = plan_here();
  if (active && n > 0) {
    active->taken[fd] += static_cast<std::size_t>(n);
  }
  return n;
}

// recv(2), or the fortified call that the C library's headers put in its
// place, as `receive`.
template <typename receiving>
ssize_t wrapped_recv(int fd, std::size_t size, int flags, receiving receive) {
  ssize_t n = 0;
  if (forced("recv", fd, &n)) {
    return n;
  }
  const bool peek = (flags & MSG_PEEK) != 0;
  if (fails(true) || (!peek && take_fails(fd))) {
    return -1;
  }
  n = receive(shortened(size));
  return peek ? n : taking(fd, n);
}

} // namespace

fault_injection::fault_injection(const fault_plan &plan)
    : state_(new fault_state{
          plan, std::mt19937(plan.seed), 0, 0, false, 0, 0, {}, {}}) {
  thread_plan = state_;
}

fault_injection::~fault_injection() {
  thread_plan = nullptr;
  delete state_;
}

std::size_t fault_injection::injected() const { return state_->injected; }

std::size_t fault_injection::calls() const { return state_->calls; }

std::size_t fault_injection::calls_of(const char *name) const {
  const auto found = state_->calls_by_name.find(name);
  return found == state_->calls_by_name.end() ? 0 : found->second;
}

const std::map<std::string, std::size_t> &
fault_injection::calls_by_name() const {
  return state_->calls_by_name;
}

std::size_t fault_injection::taken_from(int fd) const {
  const auto found = state_->taken.find(fd);
  return found == state_->taken.end() ? 0 : found->second;
}

namespace {

// pread, and its large-file twin. A positioned read moves no offset, so its
// count is shortened after the call: asking for less would break the
// alignment that O_DIRECT needs.
template <typename Real, typename Offset>
ssize_t positioned_read(Real real, int fd, void *buffer, std::size_t size,
                        Offset at) {
  ssize_t n = 0;
  if (forced("pread", fd, &n)) {
    return n;
  }
  return fails(true) ? -1 : shortened_count(below(real, fd, buffer, size, at));
}

// Whether the plan's system refuses this call, with errno set: an
// emulator may set a terminal's packet mode and not pass the question of it
// (ioctl's TIOCGPKT) on.
bool refused(const char *name, unsigned long request) {
  const fault_state *const active = plan_here();
  if (active && active->plan.packet_mode_unknown &&
      std::strcmp(name, "ioctl") == 0 && request == TIOCGPKT) {
    errno = ENOSYS;
    return true;
  }
  return false;
}

// open, fcntl and ioctl, whose third argument only some calls give, after
// that argument has been read as the C library reads it. Counted as
// `name`, on the descriptor `fd`, the large-file twins under their plain
// names.
template <typename Real, typename First, typename Second, typename Argument>
int with_argument(const char *name, int fd, Real real, First first,
                  Second second, Argument argument) {
  int n = 0;
  if (forced(name, fd, &n)) {
    return n;
  }
  return refused(name, static_cast<unsigned long>(second))
             ? -1
             : below(real, first, second, argument);
}

// getsockopt, or setsockopt where `setting`: SO_PEEK_OFF refused as the
// plan says.
template <typename Real, typename Value, typename Size>
int socket_option(const char *counted_as, bool setting, Real real, int fd,
                  int level, int name, Value value, Size size) {
  int n = 0;
  if (forced(counted_as, fd, &n)) {
    return n;
  }
  return no_peek_offset(level, name, setting)
             ? -1
             : below(real, fd, level, name, value, size);
}

// An offset's call, or a status's: only counted, and failed where the plan
// says.
template <typename Result, typename Real, typename... Arguments>
Result plain(const char *name, int fd, Real real, Arguments... arguments) {
  Result n = 0;
  return forced(name, fd, &n) ? n : below(real, arguments...);
}

} // namespace

// The third argument read as the C library reads it, as `type`, where the
// call may have been given none.
#define WRAPPED_WITH_ARGUMENT(name, counted_as, first_type, second_type, type, \
                              fd)                                              \
  WRAPPED(name, int, (first_type first, second_type second, ...)) {            \
    std::va_list rest;                                                         \
    va_start(rest, second);                                                    \
    const type argument = va_arg(rest, type);                                  \
    va_end(rest);                                                              \
    return with_argument(counted_as, fd, __real_##name, first, second,         \
                         argument);                                            \
  }

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" {
WRAPPED(read, ssize_t, (int fd, void *buffer, std::size_t size)) {
  ssize_t n = 0;
  if (forced("read", fd, &n)) {
    return n;
  }
  return fails(true) || take_fails(fd)
             ? -1
             : taking(fd, below(__real_read, fd, buffer, shortened(size)));
}

WRAPPED(recv, ssize_t, (int fd, void *buffer, std::size_t size, int flags)) {
  return wrapped_recv(fd, size, flags, [=](std::size_t asked) {
    return below(__real_recv, fd, buffer, asked, flags);
  });
}

WRAPPED(pread, ssize_t, (int fd, void *buffer, std::size_t size, off_t at)) {
  return positioned_read(__real_pread, fd, buffer, size, at);
}

WRAPPED(write, ssize_t, (int fd, const void *buffer, std::size_t size)) {
  ssize_t n = 0;
  if (forced("write", fd, &n)) {
    return n;
  }
  return fails(true) ? -1 : below(__real_write, fd, buffer, shortened(size));
}

WRAPPED(recvmsg, ssize_t, (int fd, msghdr *message, int flags)) {
  ssize_t n = 0;
  if (forced("recvmsg", fd, &n)) {
    return n;
  }
  const fault_state *const active = plan_here();
  if (active && active->plan.no_message_lengths) {
    flags &= ~MSG_TRUNC;
  }
  return fails(true) ? -1 : below(__real_recvmsg, fd, message, flags);
}

// tee is never shortened: it copies whole pipe buffers unless its size cuts
// one, and the reader asks for more than a pipe holds.
WRAPPED(tee, ssize_t, (int in, int out, std::size_t size, unsigned flags)) {
  ssize_t n = 0;
  if (forced("tee", in, &n)) {
    return n;
  }
  return fails(true) ? -1 : below(__real_tee, in, out, size, flags);
}

WRAPPED(splice, ssize_t,
        (int in, loff_t *in_at, int out, loff_t *out_at, std::size_t size,
         unsigned flags)) {
  ssize_t n = 0;
  if (forced("splice", in, &n)) {
    return n;
  }
  return fails(true) || take_fails(in) ? -1
                                       : below(__real_splice, in, in_at, out,
                                               out_at, shortened(size), flags);
}

WRAPPED(poll, int, (pollfd * fds, nfds_t count, int timeout)) {
  int n = 0;
  if (forced("poll", count > 0 ? fds[0].fd : -1, &n)) {
    return n;
  }
  return fails(false) ? -1 : below(__real_poll, fds, count, timeout);
}

WRAPPED(getsockopt, int,
        (int fd, int level, int name, void *value, socklen_t *size)) {
  return socket_option("getsockopt", false, __real_getsockopt, fd, level, name,
                       value, size);
}

WRAPPED(setsockopt, int,
        (int fd, int level, int name, const void *value, socklen_t size)) {
  return socket_option("setsockopt", true, __real_setsockopt, fd, level, name,
                       value, size);
}

WRAPPED(pipe2, int, (int fds[2], int flags)) {
  return plain<int>("pipe2", -1, __real_pipe2, fds, flags);
}

// Like a close that reports a write the file system lost: the descriptor
// is closed all the same.
WRAPPED(close, int, (int fd)) {
  const int closed = below(__real_close, fd);
  int n = 0;
  return forced("close", fd, &n) ? n : closed;
}

WRAPPED_WITH_ARGUMENT(open, "open", const char *, int, int, -1)
WRAPPED_WITH_ARGUMENT(fcntl, "fcntl", int, int, void *, first)
WRAPPED_WITH_ARGUMENT(ioctl, "ioctl", int, unsigned long, void *, first)

// Its own call, though a C library may make it through ioctl (musl does),
// so that ioctl counts the same calls with every C library.
WRAPPED(tcgetattr, int, (int fd, termios *mode)) {
  return plain<int>("tcgetattr", fd, __real_tcgetattr, fd, mode);
}

WRAPPED(lseek, off_t, (int fd, off_t offset, int whence)) {
  return plain<off_t>("lseek", fd, __real_lseek, fd, offset, whence);
}

WRAPPED(fstat, int, (int fd, struct stat *status)) {
  return plain<int>("fstat", fd, __real_fstat, fd, status);
}

// Like close: the stream is closed all the same.
WRAPPED(fclose, int, (FILE * stream)) {
  const int closed = below(__real_fclose, stream);
  int n = 0;
  return forced("fclose", -1, &n) ? n : closed;
}

WRAPPED(fopencookie, FILE *,
        (void *cookie, const char *mode, cookie_io_functions_t functions)) {
  int n = 0;
  return forced("fopencookie", -1, &n)
             ? nullptr
             : below(__real_fopencookie, cookie, mode, functions);
}

// The names that the GNU C library's own headers put in place of some of
// these, each counted as the call it stands for: the large-file names of
// the calls that take or give an offset, which are functions of their own
// there, for builds whose off_t is 64 bits wide on a 32-bit machine
// (musl's headers make them macros of the plain names, or leave them out);
// fortified code calls __recv_chk where the compiler cannot bound the
// size; and before glibc 2.33 fstat was an inline call of __fxstat.
#if defined(__GLIBC__)
WRAPPED(pread64, ssize_t,
        (int fd, void *buffer, std::size_t size, off64_t at)) {
  return positioned_read(__real_pread64, fd, buffer, size, at);
}

WRAPPED_WITH_ARGUMENT(open64, "open", const char *, int, int, -1)
WRAPPED_WITH_ARGUMENT(fcntl64, "fcntl", int, int, void *, first)

WRAPPED(lseek64, off64_t, (int fd, off64_t offset, int whence)) {
  return plain<off64_t>("lseek", fd, __real_lseek64, fd, offset, whence);
}

WRAPPED(fstat64, int, (int fd, struct stat64 *status)) {
  return plain<int>("fstat", fd, __real_fstat64, fd, status);
}

WRAPPED(__recv_chk, ssize_t,
        (int fd, void *buffer, std::size_t size, std::size_t room, int flags)) {
  return wrapped_recv(fd, size, flags, [=](std::size_t asked) {
    return below(__real___recv_chk, fd, buffer, asked, room, flags);
  });
}

#if !__GLIBC_PREREQ(2, 33)
WRAPPED(__fxstat, int, (int version, int fd, struct stat *status)) {
  return plain<int>("fstat", fd, __real___fxstat, version, fd, status);
}

WRAPPED(__fxstat64, int, (int version, int fd, struct stat64 *status)) {
  return plain<int>("fstat", fd, __real___fxstat64, version, fd, status);
}
#endif
#endif

// musl's name of fstat on a 32-bit machine, where time_t is 64 bits wide
// and its headers redirect the calls that take one.
#if defined(_REDIR_TIME64) && _REDIR_TIME64
WRAPPED(__fstat_time64, int, (int fd, struct stat *status)) {
  return plain<int>("fstat", fd, __real___fstat_time64, fd, status);
}
#endif
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
