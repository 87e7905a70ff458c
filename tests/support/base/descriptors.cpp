// SPDX-License-Identifier: MIT
#include "support/base/descriptors.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/base/temporary.h"

namespace {

// The errno of the call that failed, with `ends` closed; 0 leaves them.
int failed(int error, descriptor_ends *ends) {
  // The caller's errno arrives by value, so whatever the closes do to errno cannot change the code
  // returned.
  if (error != 0) {
    close_ends(ends);
  }
  return error;
}

// `bytes` on the new file `fd`, which then stands at `offset`.
int fill_file(int fd, const std::string &bytes, std::size_t offset,
              descriptor_ends *ends) {
  // Stored before anything can fail, so that failed() closes it. The writer is left as the caller
  // had it.
  ends->reader = fd;
  if (const int error = write_whole(fd, bytes); error != 0) {
    return failed(error, ends);
  }
  // Writing left the file offset at the end, so it is moved back: with 10 bytes and offset 4, a
  // reader gets the last 6.
  return failed(lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0,
                ends);
}

} // namespace

void close_ends(descriptor_ends *ends) {
  for (int *end : {&ends->reader, &ends->writer}) {
    // The -1 set below makes a second call on the same pair do nothing, rather than close a number
    // that has since been given to another descriptor.
    if (*end >= 0) {
      close(*end);
      *end = -1;
    }
  }
}

bool cannot_be_made_here(int error) {
  // Any other errno, such as EMFILE or the ETIMEDOUT of make_reset_tcp_connection, counts as a
  // real failure.
  switch (error) {
  case EINVAL:
  case ENOENT:
  case ENODEV:
  case ENXIO:
  case EOPNOTSUPP:
  case ENOPROTOOPT:
  case ENETUNREACH:
  case ECONNREFUSED:
  case EADDRNOTAVAIL:
    return true;
  default:
    return false;
  }
}

int resize_pipe(int fd, int size, std::chrono::milliseconds wait) {
  const auto give_up = std::chrono::steady_clock::now() + wait;
  // With a wait of 0 the deadline has passed by the first refusal, so the size is asked for just
  // once.
  while (fcntl(fd, F_SETPIPE_SZ, size) < 0) {
    if (errno != EBUSY || std::chrono::steady_clock::now() >= give_up) {
      return errno;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The kernel rounds a size up, so success alone does not prove the size asked for: 5000 may come
  // out as 8192, which is EINVAL here.
  return fcntl(fd, F_GETPIPE_SZ) == size ? 0 : EINVAL;
}

int make_pipe(int flags, descriptor_ends *ends, int size) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | flags) != 0) {
    return errno;
  }
  *ends = {fds[0], fds[1]};
  // No wait is needed, since a pipe just made holds nothing that could keep the kernel from
  // resizing it.
  return failed(size == 0 ? 0 : resize_pipe(fds[1], size), ends);
}

int make_peek_offset_at_zero(descriptor_ends *ends) {
  if (const int error = make_socket_pair(SOCK_STREAM, ends); error != 0) {
    return error;
  }
  return failed(set_peek_offset(ends->reader, 0), ends);
}

int make_socket_pair(int type, descriptor_ends *ends, bool roomy) {
  int fds[2];
  if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) {
    return errno;
  }
  *ends = {fds[0], fds[1]};
  if (!roomy) {
    return 0;
  }
  const int room = 1 << 20;
  // The buffer is set on the sending end because queued data on a Unix socket is charged to its
  // sender.
  return failed(
      setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room) != 0 ? errno
                                                                         : 0,
      ends);
}

int make_unlinked_file(descriptor_ends *ends) {
  std::string name = temporary_directory() + "/tessivar-XXXXXX";
  // mkostemp writes the chosen name over the X's, hence the mutable data() of a string of this
  // call's own.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  // The file lives on until its last descriptor is closed, so no later step has to remove it, even
  // if the test dies.
  unlink(name.c_str());
  *ends = {fd, -1};
  return 0;
}

int make_fifo(descriptor_ends *ends) {
  std::string folder = temporary_directory() + "/tessivar-fifo-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    return errno;
  }
  const std::string name = folder + "/fifo";
  int error = mkfifo(name.c_str(), 0600) == 0 ? 0 : errno;
  if (error == 0) {
    // Without waiting for a writer, then blocking once it is there.
    ends->reader = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A blocking open for writing returns at once here because the reading end exists already. If
    // the reader failed to open, this open is skipped, as it would wait for one.
    ends->writer =
        ends->reader < 0 ? -1 : open(name.c_str(), O_WRONLY | O_CLOEXEC);
    // F_SETFL with 0 takes O_NONBLOCK off the reader and leaves its access mode alone. errno is
    // copied here, before unlink and rmdir can overwrite it.
    error =
        ends->writer < 0 || fcntl(ends->reader, F_SETFL, 0) != 0 ? errno : 0;
    // The name has to go before the folder, as rmdir removes only an empty one.
    unlink(name.c_str());
  }
  rmdir(folder.c_str());
  return failed(error, ends);
}

int fill_until_full(int fd) {
  const std::string block(4096, 'f');
  // On a blocking descriptor this loop would hang once no room is left, since only a failing write
  // ends it.
  while (write(fd, block.data(), block.size()) > 0) {
  }
  // With less room than a whole block, single bytes go in still.
  while (write(fd, "f", 1) > 0) {
  }
  // EAGAIN is the expected way out: it says that the descriptor is full.
  return errno == EAGAIN ? 0 : errno;
}

int make_full_pipe(descriptor_ends *ends) {
  if (const int error = make_pipe(0, ends); error != 0) {
    return error;
  }
  // O_NONBLOCK belongs to each end's own open file description, so the reading end stays blocking.
  const int error = make_nonblocking(ends->writer);
  return failed(error != 0 ? error : fill_until_full(ends->writer), ends);
}

int make_full_socket(bool timed, descriptor_ends *ends) {
  if (const int error = make_socket_pair(SOCK_STREAM, ends, false);
      error != 0) {
    return error;
  }
  const int room = 4096;
  // The small buffer makes the loop below end after little data. make_nonblocking leaves errno as
  // its failing fcntl set it, so errno names the failure of either call.
  if (setsockopt(ends->writer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room) !=
          0 ||
      make_nonblocking(ends->writer) != 0) {
    return failed(errno, ends);
  }
  while (write(ends->writer, "f", 1) > 0) {
  }
  if (errno != EAGAIN) {
    return failed(errno, ends);
  }
  if (!timed) {
    return 0;
  }
  const timeval timeout = {60, 0};
  // Blocking mode comes back only after the filling, which relied on EAGAIN to stop. A further
  // write now waits up to 60 seconds for room and then fails.
  return failed(fcntl(ends->writer, F_SETFL, 0) != 0 ||
                        setsockopt(ends->writer, SOL_SOCKET, SO_SNDTIMEO,
                                   &timeout, sizeof timeout) != 0
                    ? errno
                    : 0,
                ends);
}

int make_reset_tcp_connection(descriptor_ends *ends) {
  // The listening socket is kept as a pair with no writer, so that close_ends and failed serve it
  // too.
  descriptor_ends listener = {socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (listener.reader < 0) {
    return errno;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  auto *const generic = reinterpret_cast<sockaddr *>(&address);
  // The port is left at 0, so the kernel picks a free one at bind. getsockname writes it back into
  // the address that connect uses below.
  if (bind(listener.reader, generic, size) != 0 ||
      listen(listener.reader, 1) != 0 ||
      getsockname(listener.reader, generic, &size) != 0) {
    return failed(errno, &listener);
  }
  ends->reader = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // One thread can do both sides: the kernel completes the connection into the listen backlog
  // before accept4 is called.
  if (ends->reader < 0 || connect(ends->reader, generic, size) != 0) {
    const int error = errno;
    close_ends(&listener);
    return failed(error, ends);
  }
  const int peer = accept4(listener.reader, nullptr, nullptr, SOCK_CLOEXEC);
  // Taken before the listener is closed, which could overwrite errno. It means something only
  // where accept4 failed.
  const int error = errno;
  close_ends(&listener);
  if (peer < 0) {
    return failed(error, ends);
  }
  // Closing with a zero linger time sends a reset rather than an end.
  const linger abrupt = {1, 0};
  // The result is held back until the peer is closed, so that a failure here does not leave the
  // peer open.
  const int lingered =
      setsockopt(peer, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt) == 0
          ? 0
          : errno;
  close(peer);
  if (lingered != 0) {
    return failed(lingered, ends);
  }
  pollfd ready = {ends->reader, POLLIN, 0};
  // Waits up to 5 seconds for the reset to arrive, so that the caller's first read meets it. poll
  // reports the socket but does not read from it, so the error is still there to be read.
  return failed(poll(&ready, 1, 5000) == 1 ? 0 : ETIMEDOUT, ends);
}

int make_inotify(const std::string &first, const std::string &second,
                 descriptor_ends *ends) {
  *ends = {inotify_init1(IN_CLOEXEC)};
  if (ends->reader < 0) {
    return errno;
  }
  std::string folder = temporary_directory() + "/tessivar-watch-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    return failed(errno, ends);
  }
  // The watch is set before the files are made, or their making would queue no event. Only
  // IN_CREATE is asked for, so the unlinks below add none.
  int error = inotify_add_watch(ends->reader, folder.c_str(), IN_CREATE) >= 0
                  ? 0
                  : errno;
  for (const std::string &name : {first, second}) {
    const std::string path = std::string(folder).append("/").append(name);
    const int made = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    // Only the first error is kept, and the loop goes on, so that the files and the folder are
    // removed whatever failed.
    if (made < 0 && error == 0) {
      error = errno;
    }
    if (made >= 0) {
      close(made);
    }
    unlink(path.c_str());
  }
  rmdir(folder.c_str());
  return failed(error, ends);
}

int make_file(const std::string &bytes, std::size_t offset, bool direct,
              descriptor_ends *ends) {
  if (const int error = make_unlinked_file(ends); error != 0) {
    return error;
  }
  const int fd = ends->reader;
  // The bytes go in through the ordinary descriptor, so their length need not meet the alignment
  // that O_DIRECT asks of a write.
  if (const int error = fill_file(fd, bytes, offset, ends);
      error != 0 || !direct) {
    return error;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // The /proc link reaches the file although its name is gone. Opening it makes a new open file
  // description, with flags and an offset of its own.
  const int reopened = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  const int error = errno;
  // The new descriptor alone keeps the file alive from here on.
  close_ends(ends);
  if (reopened < 0) {
    return error;
  }
  ends->reader = reopened;
  // The offset set by fill_file belonged to the description just closed; this one starts at 0.
  return failed(
      lseek(reopened, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0,
      ends);
}

int make_memfd(const std::string &bytes, std::size_t offset,
               descriptor_ends *ends) {
  const int fd = memfd_create("tessivar-input", MFD_CLOEXEC);
  return fd < 0 ? errno : fill_file(fd, bytes, offset, ends);
}

int make_terminal(line_mode line, descriptor_ends *ends) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return errno;
  }
  *ends = {slave, master};
  // openpty takes no flags, so close-on-exec is set on each side afterwards.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios mode{};
  if (tcgetattr(slave, &mode) != 0) {
    return failed(errno, ends);
  }
  if (line == line_mode::raw) {
    cfmakeraw(&mode);
  } else if (line == line_mode::extproc) {
    mode.c_lflag |= EXTPROC;
  }
  // Nobody reads the echo, which would fill the terminal's output.
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // tcsetattr succeeds if it could make any of the changes, so the mode is read back to see
  // whether EXTPROC was really kept.
  if (tcsetattr(slave, TCSANOW, &mode) != 0 || tcgetattr(slave, &mode) != 0) {
    return failed(errno, ends);
  }
  return failed(line == line_mode::extproc && (mode.c_lflag & EXTPROC) == 0
                    ? EOPNOTSUPP
                    : 0,
                ends);
}

int make_terminal_master(bool packet_mode, descriptor_ends *ends) {
  if (const int error = make_terminal(line_mode::raw, ends); error != 0) {
    return error;
  }
  // make_terminal gives the slave as reader and the master as writer; the swap makes the master
  // the reading end.
  std::swap(ends->reader, ends->writer);
  int on = packet_mode ? 1 : 0;
  if (ioctl(ends->reader, TIOCPKT, &on) != 0) {
    return failed(errno, ends);
  }
  if (!packet_mode) {
    return 0;
  }
  // An emulator may set the mode and not pass on the question of it.
  int told = -1;
  return failed(
      ioctl(ends->reader, TIOCGPKT, &told) != 0 || told != 1 ? EOPNOTSUPP : 0,
      ends);
}

std::string rest_of(int fd, const rest_rule &rule) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) {
    // The flag is cleared on the open file description, so descriptors duplicated from this one
    // lose it too.
    fcntl(fd, F_SETFL, flags & ~O_DIRECT);
  }
  // Longer than any message or packet of an input.
  std::string buffer(std::size_t{1} << 20, '\0');
  std::string rest;
  auto last = steady_clock::now();
  for (;;) {
    // Waiting in slices of 10 ms lets ends_quietly be asked again during a silence, as its answer
    // may change.
    if (!readable(fd, milliseconds(10))) {
      const auto quiet = steady_clock::now() - last;
      if (rule.ends_quietly()) {
        // With 5 bytes expected, silence ends the read after 20 ms once 5 have come, but only
        // after 5 s while there are 3. The default, SIZE_MAX, is never reached, so it takes the 5
        // s.
        if (quiet > (rest.size() >= rule.expected ? milliseconds(20)
                                                  : milliseconds(5000))) {
          return rest;
        }
      } else if (quiet > std::chrono::seconds(10)) {
        return rest + "<no end of input>";
      }
      continue;
    }
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    // A non-blocking descriptor can still have nothing to read after poll reported it, so this
    // goes back to waiting.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    // A read error ends the text just as an end of input does, and what came before it is
    // returned.
    if (n <= 0) {
      return rest;
    }
    const std::size_t skip = rule.status_bytes ? 1 : 0;
    // n is at least 1 here, so the subtraction cannot wrap. A status byte on its own adds no text
    // but restarts the silence.
    rest.append(buffer, skip, static_cast<std::size_t>(n) - skip);
    last = steady_clock::now();
  }
}

bool readable(int fd, std::chrono::milliseconds wait) {
  pollfd ready = {fd, POLLIN, 0};
  for (;;) {
    const int n = poll(&ready, 1, static_cast<int>(wait.count()));
    // A hang-up or an error also counts as readable, so that the caller's read goes on to find it.
    // An interrupted poll starts again with the full wait.
    if (n >= 0 || errno != EINTR) {
      return n > 0;
    }
  }
}

void take_in_typed(int reader) {
  static_cast<void>(readable(reader, std::chrono::milliseconds(0)));
}

int set_peek_offset(int fd, int offset) {
  return setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) == 0
             ? 0
             : errno;
}

int peek_offset_of(int fd, int *offset) {
  socklen_t size = sizeof *offset;
  return getsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, offset, &size) == 0 ? 0
                                                                     : errno;
}

int write_whole(int fd, const std::string &bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write that returns 0 sets no errno and would repeat forever, so it is given as EIO.
    if (n <= 0) {
      return n == 0 ? EIO : errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int make_nonblocking(int fd) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : errno;
}

std::string contents_of(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  // The length read so far is the next position: a file of 5000 bytes gives 4096, then 904, then
  // 0. A descriptor that cannot seek, such as a pipe, fails at once and gives an empty text.
  while ((n = pread(fd, buffer, sizeof buffer,
                    static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::set<int> open_descriptors() {
  std::set<int> open;
  DIR *const listing = opendir("/proc/self/fd");
  if (listing == nullptr) {
    throw std::runtime_error(std::string("/proc/self/fd: ") +
                             std::strerror(errno));
  }
  // readdir_r is deprecated: readdir is safe on a stream no other thread
  // reads.
  // cppcheck-suppress readdirCalled
  while (const dirent *entry = readdir(listing)) {
    // Skips "." and ".."; the other entries are descriptor numbers.
    if (entry->d_name[0] != '.') {
      open.insert(std::stoi(entry->d_name));
    }
  }
  // dirfd needs the stream still open, so its number is taken out before closedir.
  open.erase(dirfd(listing));
  closedir(listing);
  return open;
}

namespace {

// What descriptor `fd` is open on, as the system names it ("pipe:[123]",
// a file's path), or "" where it is not open.
std::string open_on(int fd) {
  std::string target(4096, '\0');
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                             target.data(), target.size());
  // readlink ends its result with no null byte, so the string is cut to the length returned, or to
  // nothing on failure.
  target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return target;
}

} // namespace

std::vector<std::string> changed_since(const std::set<int> &before,
                                       int may_close) {
  std::vector<std::pair<int, std::string>> seen;
  const std::set<int> now = open_descriptors();
  std::vector<std::string> changed;
  for (const int fd : before) {
    if (!now.contains(fd) && fd != may_close) {
      changed.push_back(std::to_string(fd) + " closed");
    }
  }
  for (const int fd : now) {
    if (!before.contains(fd)) {
      if (std::string target = open_on(fd); !target.empty()) {
        seen.emplace_back(fd, std::move(target));
      }
    }
  }
  // The pause is spent only when something new was seen, so a call that left nothing open costs no
  // wait.
  if (!seen.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const auto &[fd, target] : seen) {
    // Number and target must both match: if 8 was pipe:[123] and is now pipe:[456], the first was
    // closed and is not reported.
    if (open_on(fd) == target) {
      changed.push_back(std::to_string(fd) + " (" + target + ") left open");
    }
  }
  return changed;
}

void with_descriptor_zero_free(const std::function<void()> &action) {
  // The copy gets number 3 or higher, so it never takes the place of a standard descriptor. This
  // fails where 0 is closed already.
  const int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
  close(0);
  action();
  if (saved >= 0) {
    // dup2 first closes whatever the action left on 0.
    dup2(saved, 0);
    close(saved);
  } else {
    // Descriptor 0 was closed at the start, so anything the action opened there is closed again.
    close(0);
  }
}

// open returns the lowest free number, so it gives 0 once fcntl has shown that 0 is closed. Where
// 0 is in use, nothing is opened and the destructor leaves it alone.
descriptor_zero_held::descriptor_zero_held()
    : held_(fcntl(0, F_GETFD) < 0 &&
            open("/dev/null", O_RDONLY | O_CLOEXEC) == 0) {}

descriptor_zero_held::~descriptor_zero_held() {
  if (held_) {
    close(0);
  }
}

void check_made(int error, const char *what) {
  if (error != 0) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
  }
}
