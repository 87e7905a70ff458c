// SPDX-License-Identifier: MIT
// The one maker of each descriptor the tests use, standard input of every
// kind and the pipes and sockets the program writes to, made without a
// test framework so that the fuzzer's check and the suites make them
// alike; and what a test needs to see what is left on one and what a call
// left open. Each maker returns 0 or the errno of the call that failed,
// and leaves nothing open when it fails.
#ifndef TESSIVAR_TESTS_DESCRIPTORS_H
#define TESSIVAR_TESTS_DESCRIPTORS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

// A pair of ends: the end a reader reads, and the end that feeds it (-1
// where nothing does, as for a file).
struct descriptor_ends {
  int reader = -1;
  int writer = -1;
};

enum class line_mode { canonical, raw, extproc };

// Both ends of a descriptor pair, those that are open, closed and -1.
void close_ends(descriptor_ends *ends);

// Whether a maker's errno says that this machine cannot make such a
// descriptor, rather than that something failed: no O_DIRECT on the
// temporary file system (EINVAL), no pseudo-terminals, a mode or a peek
// offset an emulator does not keep, no loopback interface.
bool cannot_be_made_here(int error);

// The pipe end `fd` made `size` bytes (F_SETPIPE_SZ). While the pipe holds
// more than that, the kernel refuses (EBUSY); it is asked again for up to
// `wait`, as a reader takes what is queued. 0, the errno, or EINVAL where
// the pipe came out of another size.
int resize_pipe(int fd, int size,
                std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// pipe2 with `flags` (O_NONBLOCK, or O_DIRECT for packets), close-on-exec;
// of `size` bytes (F_SETPIPE_SZ) where it is not 0.
int make_pipe(int flags, descriptor_ends *ends, int size = 0);

// A pair of Unix sockets of `type`, with a send buffer of 1 MiB for long
// messages, or, without `roomy`, the system's own.
int make_socket_pair(int type, descriptor_ends *ends, bool roomy = true);

// A new empty file under temporary_directory(), already unlinked, open
// for reading and writing, as `ends->reader`.
int make_unlinked_file(descriptor_ends *ends);

// A named pipe under temporary_directory(), opened at both ends, both
// blocking; its name is gone already.
int make_fifo(descriptor_ends *ends);

// Bytes 'f' written to the non-blocking `fd` until it takes no more; 0,
// or the errno of a write that failed otherwise.
int fill_until_full(int fd);

// A pipe whose writing end is non-blocking and already full.
int make_full_pipe(descriptor_ends *ends);

// A stream socket pair whose peek offset is on and still at 0.
int make_peek_offset_at_zero(descriptor_ends *ends);

// A stream socket pair whose writing end is full and has room for little:
// non-blocking, or, where `timed`, blocking with a send timeout of a
// minute, a wait that a stop and continue interrupt.
int make_full_socket(bool timed, descriptor_ends *ends);

// A loopback TCP connection, as its reader, whose peer has reset it.
// ENETUNREACH or ECONNREFUSED, say, without a loopback interface (a
// network namespace of its own, as some package builders run in).
int make_reset_tcp_connection(descriptor_ends *ends);

// An inotify descriptor watching a new folder in which files named
// `first` and `second` have been made: the events of their making are
// its input.
int make_inotify(const std::string &first, const std::string &second,
                 descriptor_ends *ends);

// A new unlinked file under temporary_directory() holding `bytes`, read
// from `offset`; with `direct`, opened again O_DIRECT, which fails with
// EINVAL where the file system takes no O_DIRECT.
int make_file(const std::string &bytes, std::size_t offset, bool direct,
              descriptor_ends *ends);

// A memfd holding `bytes`, read from `offset`.
int make_memfd(const std::string &bytes, std::size_t offset,
               descriptor_ends *ends);

// A pseudo-terminal: its slave side to read, in `line` mode and without
// echo, its master side to type into. EOPNOTSUPP where EXTPROC is asked
// for and not kept, as under some emulators.
int make_terminal(line_mode line, descriptor_ends *ends);

// The other way round: the master side to read, in packet mode where
// asked, and the raw slave side that writes to it. EOPNOTSUPP where packet
// mode is asked for and cannot be asked back (TIOCGPKT), as under some
// emulators.
int make_terminal_master(bool packet_mode, descriptor_ends *ends);

// How what is left on a descriptor is read.
struct rest_rule {
  // The bytes the caller looks for: the input may end quietly soon after.
  std::size_t expected = SIZE_MAX;
  // Each read starts with a status byte, which is dropped (a packet-mode
  // master side).
  bool status_bytes = false;
  // Whether, asked now, the input may end by going quiet rather than with
  // an end of input, as a terminal's slave side or an end still open does.
  std::function<bool()> ends_quietly = [] { return true; };
};

// What reads of `fd` get from now to its end of input; where the rule
// lets it end quietly, to the first 20 ms in which nothing comes once
// `expected` bytes have, or 5 s before. Where no end comes and nothing
// more for 10 s, "<no end of input>" ends the text. O_DIRECT is cleared
// first: these reads are not aligned.
std::string rest_of(int fd, const rest_rule &rule = {});

// Waits for `fd` to be readable, up to `wait`; interrupted waits go on.
bool readable(int fd, std::chrono::milliseconds wait);

// Has the pseudo-terminal side `reader` take in what its other side was
// written. The kernel hands it on from a worker, which a busy machine may
// hold up for a long while; till then it is neither counted as queued nor
// kept through a hang-up. A look at the side (poll) hands it on first.
void take_in_typed(int reader);

// A socket's peek offset (SO_PEEK_OFF), -1 for off; 0 or errno.
int set_peek_offset(int fd, int offset);
int peek_offset_of(int fd, int *offset);

// All of `bytes` written to `fd`, however short the writes come back and
// however often they are interrupted; 0 or errno.
int write_whole(int fd, const std::string &bytes);

// O_NONBLOCK added to the status flags of `fd`; 0 or errno.
int make_nonblocking(int fd);

// All that the file `fd` holds, read from its start whatever its offset.
std::string contents_of(int fd);

// The descriptors this process has open now, but for the one the listing
// takes for a moment.
std::set<int> open_descriptors();

// What a call changed of the descriptors `before` listed, the one check
// that it left none open and closed none of others': each descriptor open
// now that was not, as "8 (pipe:[123]) left open", and each that is gone,
// as "5 closed". The listing may catch a descriptor that some other part
// of the process holds for a moment, closed again even before its target
// is read; one left open stays, so what is gone or open on something else
// a while later is left out, as is `may_close` where it is gone.
std::vector<std::string> changed_since(const std::set<int> &before,
                                       int may_close = -1);

// Runs `action` with descriptor 0 closed, as when a program's standard
// input is, then gives 0 back as it found it.
void with_descriptor_zero_free(const std::function<void()> &action);

// While one lives, descriptor 0 is open (on /dev/null) where it was free,
// so that a descriptor made meanwhile never lands there and is not taken
// away by with_descriptor_zero_free, as under a runner that starts the
// tests with standard input closed; free again after.
class descriptor_zero_held {
public:
  descriptor_zero_held();
  ~descriptor_zero_held();
  descriptor_zero_held(const descriptor_zero_held &) = delete;
  descriptor_zero_held &operator=(const descriptor_zero_held &) = delete;

private:
  bool held_;
};

// For the callers that cannot go on without what they made: throws
// std::runtime_error naming `what` and the reason where `error` is not 0.
void check_made(int error, const char *what);

#endif
