// SPDX-License-Identifier: MIT
// The token reader on every kind of descriptor standard input can be: the
// value it reads, what it returns, and exactly what it leaves for the next
// reader, with and without faults in its system calls.
#include "input.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/faults.h"
#include "support/process.h"
#include "support/record.h"
#include "support/tail_check.h"
#include "support/text.h"

namespace {

// The smallest part of the input that a read takes whole.
enum class unit_kind {
  byte,
  message, // one write on a datagram or sequenced-packet socket
  packet,  // a page or less of one write on a packet-mode pipe
  line,    // a terminal's line
};

struct channel {
  int reader = -1;
  int writer = -1;     // fed by a thread while the token is read
  std::size_t fed = 0; // pieces already in place before the read
  int peeked = -1;     // bytes a parent peeked at with SO_PEEK_OFF on
};

using pieces = std::vector<std::string>;

struct kind_case {
  std::string name;
  input_kind kind;
  unit_kind unit;
  // Closing the writer reads as the end of input (not on a datagram socket,
  // nor on a terminal, where it is a hang-up).
  bool ends;
  // Lines longer than a canonical terminal's 4095 bytes arrive whole.
  bool long_lines;
  std::function<channel(const pieces &)> open;
  // The most input it holds without loss while the reader lags: with
  // EXTPROC a canonical terminal sees no line ends, and past 4095 bytes
  // queued it drops what comes.
  std::size_t holds = SIZE_MAX;
  // What the writer does to the channel once half the pieces are written.
  std::function<void(int writer)> midway{};
};

void write_all(int fd, const std::string &piece) {
  for (std::size_t done = 0; done < piece.size();) {
    const ssize_t n = write(fd, piece.data() + done, piece.size() - done);
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
}

// Each piece as one write, which a message socket keeps as one message.
void write_message(int fd, const std::string &piece) {
  ASSERT_EQ(write(fd, piece.data(), piece.size()),
            static_cast<ssize_t>(piece.size()))
      << std::strerror(errno);
}

channel pipe_channel(int flags) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC | flags), 0);
  return {fds[0], fds[1]};
}

channel socket_channel(int type) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
  // Room for the longest message of the shapes below.
  const int room = 1 << 20;
  EXPECT_EQ(setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
  return {fds[0], fds[1]};
}

// A socket a parent has already peeked at with the peek offset on: the
// first piece is in place, and the offset stands after it.
// Whether sockets here let their peek offset be set: an emulator may not
// pass the option on, and then the program cannot walk a long message.
bool peek_offsets_settable() {
  static const bool settable = [] {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    const int zero = 0;
    const bool set =
        setsockopt(fds[0], SOL_SOCKET, SO_PEEK_OFF, &zero, sizeof zero) == 0;
    close(fds[0]);
    close(fds[1]);
    return set;
  }();
  return settable;
}

channel peeked_socket_channel(int type, const pieces &input) {
  if (!peek_offsets_settable()) {
    return {};
  }
  channel c = socket_channel(type);
  write_message(c.writer, input[0]);
  c.fed = 1;
  const int zero = 0;
  EXPECT_EQ(setsockopt(c.reader, SOL_SOCKET, SO_PEEK_OFF, &zero, sizeof zero),
            0);
  std::string seen(input[0].size(), '\0');
  c.peeked = static_cast<int>(
      recv(c.reader, seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT));
  EXPECT_EQ(c.peeked, static_cast<int>(input[0].size()));
  return c;
}

channel file_channel(const pieces &input) {
  const int fd = temporary_file();
  for (const std::string &piece : input) {
    write_all(fd, piece);
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
  return {fd, -1, input.size()};
}

// The same opened O_DIRECT, standing where an earlier reader left it, off
// any block boundary; none where the file system takes no O_DIRECT.
channel direct_file_channel(const pieces &input) {
  const std::string before = "taken earlier ";
  const int fd = temporary_file();
  write_all(fd, before);
  for (const std::string &piece : input) {
    write_all(fd, piece);
  }
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  const int direct = open(name.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  close(fd);
  if (direct < 0) {
    return {};
  }
  EXPECT_EQ(lseek(direct, static_cast<off_t>(before.size()), SEEK_SET),
            static_cast<off_t>(before.size()));
  return {direct, -1, input.size()};
}

// A pipe of `size` bytes, which its writer resizes to `later` once half
// the input is written: the reader must not trust the size it saw first.
kind_case resized_pipe(const std::string &name, int size, int later) {
  return {name,
          input_kind::pipe,
          unit_kind::byte,
          true,
          true,
          [size](const pieces &) {
            channel c = pipe_channel(0);
            EXPECT_EQ(fcntl(c.writer, F_SETPIPE_SZ, size), size);
            return c;
          },
          SIZE_MAX,
          [later](int writer) {
            // A pipe cannot shrink below what it holds until that is read.
            for (int tries = 0; fcntl(writer, F_SETPIPE_SZ, later) < 0 &&
                                errno == EBUSY && tries < 5000;
                 ++tries) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(fcntl(writer, F_GETPIPE_SZ), later);
          }};
}

channel fifo_channel() {
  int fds[2];
  make_fifo(fds);
  return {fds[0], fds[1]};
}

enum class line_mode { canonical, raw, extproc };

// A pseudo-terminal: its slave side to read, its master side to type into.
channel terminal_channel(line_mode line) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return {};
  }
  termios mode{};
  tcgetattr(slave, &mode);
  if (line == line_mode::raw) {
    cfmakeraw(&mode);
  } else if (line == line_mode::extproc) {
    mode.c_lflag |= EXTPROC;
  }
  // Nobody reads the echo, which would fill the terminal's output.
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(slave, TCSANOW, &mode);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // An emulator may not pass EXTPROC on.
  tcgetattr(slave, &mode);
  if (line == line_mode::extproc && (mode.c_lflag & EXTPROC) == 0) {
    close(master);
    close(slave);
    return {};
  }
  return {slave, master};
}

// The other way round: the master side to read, what the raw slave side
// writes arriving there unchanged.
channel terminal_master_channel() {
  channel c = terminal_channel(line_mode::raw);
  std::swap(c.reader, c.writer);
  return c;
}

// A stream socket whose peek offset is on and still at 0.
channel peek_offset_at_zero_channel() {
  if (!peek_offsets_settable()) {
    return {};
  }
  channel c = socket_channel(SOCK_STREAM);
  const int zero = 0;
  EXPECT_EQ(setsockopt(c.reader, SOL_SOCKET, SO_PEEK_OFF, &zero, sizeof zero),
            0);
  c.peeked = 0;
  return c;
}

const std::vector<kind_case> &kinds() {
  static const std::vector<kind_case> table = {
      {"regular file", input_kind::file, unit_kind::byte, true, true,
       file_channel},
      {"file opened O_DIRECT", input_kind::direct_file, unit_kind::byte, true,
       true, direct_file_channel},
      {"pipe", input_kind::pipe, unit_kind::byte, true, true,
       [](const pieces &) { return pipe_channel(0); }},
      {"FIFO", input_kind::pipe, unit_kind::byte, true, true,
       [](const pieces &) { return fifo_channel(); }},
      {"non-blocking pipe", input_kind::pipe, unit_kind::byte, true, true,
       [](const pieces &) {
         channel c = pipe_channel(0);
         EXPECT_EQ(fcntl(c.reader, F_SETFL, O_NONBLOCK), 0);
         return c;
       }},
      {"packet-mode pipe", input_kind::pipe, unit_kind::packet, true, true,
       [](const pieces &) { return pipe_channel(O_DIRECT); }},
      resized_pipe("pipe grown by its writer", 4096, 1 << 20),
      resized_pipe("pipe shrunk by its writer", 1 << 20, 4096),
      {"stream socket", input_kind::stream_socket, unit_kind::byte, true, true,
       [](const pieces &) { return socket_channel(SOCK_STREAM); }},
      {"stream socket with SO_PEEK_OFF", input_kind::stream_socket,
       unit_kind::byte, true, true,
       [](const pieces &input) {
         return peeked_socket_channel(SOCK_STREAM, input);
       }},
      {"stream socket with SO_PEEK_OFF at 0", input_kind::stream_socket,
       unit_kind::byte, true, true,
       [](const pieces &) { return peek_offset_at_zero_channel(); }},
      {"sequenced-packet socket", input_kind::message_socket,
       unit_kind::message, true, true,
       [](const pieces &) { return socket_channel(SOCK_SEQPACKET); }},
      {"sequenced-packet socket with SO_PEEK_OFF", input_kind::message_socket,
       unit_kind::message, true, true,
       [](const pieces &input) {
         return peeked_socket_channel(SOCK_SEQPACKET, input);
       }},
      {"datagram socket", input_kind::message_socket, unit_kind::message, false,
       true, [](const pieces &) { return socket_channel(SOCK_DGRAM); }},
      {"canonical terminal", input_kind::terminal, unit_kind::line, false,
       false,
       [](const pieces &) { return terminal_channel(line_mode::canonical); }},
      {"raw terminal", input_kind::raw_terminal, unit_kind::line, false, true,
       [](const pieces &) { return terminal_channel(line_mode::raw); }},
      {"canonical terminal with EXTPROC", input_kind::raw_terminal,
       unit_kind::line, false, false,
       [](const pieces &) { return terminal_channel(line_mode::extproc); },
       4095},
      {"master side of a pseudo-terminal", input_kind::terminal_master,
       unit_kind::byte, false, true,
       [](const pieces &) { return terminal_master_channel(); }},
  };
  return table;
}

struct shape {
  std::string name;
  pieces input;
  bool needs_end = false;        // ends without a separator
  bool needs_long_lines = false; // a line over 4095 bytes
  bool pauses = false;           // the pieces arrive 20 ms apart
  bool outlasts_resize = false;  // megabytes, for the pipes that resize
};

std::string digits(std::size_t count) {
  std::string run;
  for (std::size_t i = 0; i < count; ++i) {
    run += static_cast<char>('0' + (i * 7 + i / 10) % 10);
  }
  return run;
}

const std::vector<shape> &shapes() {
  static const std::vector<shape> table = [] {
    std::vector<shape> t;
    t.push_back({"short token with rest", {"123 456\n", "789\n"}});
    t.push_back({"token split over writes",
                 {"  1", "23", "4 5\n", "6\n"},
                 false,
                 false,
                 true});
    shape blanks{"long leading white space", {"\n"}};
    for (int i = 0; i < 300; ++i) {
      blanks.input.push_back(std::string(999, i % 2 == 0 ? ' ' : '\t') + "\n");
    }
    blanks.input.insert(blanks.input.end(), {"42\tnext\n", "more\n"});
    t.push_back(blanks);
    shape longer{"token longer than any buffer", {" "}, false, true};
    for (int i = 0; i < 300; ++i) {
      longer.input.push_back(digits(1000));
    }
    longer.input.emplace_back("\nrest\n");
    t.push_back(longer);
    t.push_back({"message longer than the buffer",
                 {"7", digits(200000) + "\n", "next\n"},
                 false,
                 true});
    t.push_back({"token that fills a long message",
                 {digits(200000), " next\n", "after\n"},
                 false,
                 true});
    t.push_back({"end of input ends the token", {"\n 9", "9"}, true});
    // Writes that fill the largest pipe, after its writer has resized it.
    shape huge{"token of 4 MiB", {" "}, false, false, false, true};
    for (int i = 0; i < 4; ++i) {
      huge.input.push_back(digits(1 << 20));
    }
    huge.input.emplace_back(" rest\n");
    t.push_back(huge);
    return t;
  }();
  return table;
}

std::string joined(const pieces &input) {
  std::string all;
  for (const std::string &piece : input) {
    all += piece;
  }
  return all;
}

bool applies(const kind_case &k, const shape &s) {
  return (k.ends || !s.needs_end) && (k.long_lines || !s.needs_long_lines) &&
         (!s.outlasts_resize || k.midway) && joined(s.input).size() <= k.holds;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first token of `input`, and the index of the byte that ended it
// (npos at the end of input).
std::string first_token(const std::string &input, std::size_t *separator) {
  const auto begin = std::find_if_not(input.begin(), input.end(), is_space);
  const auto end = std::find_if(begin, input.end(), is_space);
  *separator = end == input.end()
                   ? std::string::npos
                   : static_cast<std::size_t>(end - input.begin());
  return {begin, end};
}

// What the next reader gets: all after the unit that holds the separator.
std::string expected_rest(const pieces &input, unit_kind u) {
  const std::string all = joined(input);
  std::size_t separator = 0;
  first_token(all, &separator);
  if (separator == std::string::npos) {
    return "";
  }
  if (u == unit_kind::byte) {
    return all.substr(separator + 1);
  }
  if (u == unit_kind::line) {
    return all.substr(all.find('\n', separator) + 1);
  }
  // A packet-mode pipe cuts each write into packets of a page.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t end = 0;
  for (const std::string &piece : input) {
    const std::size_t step = u == unit_kind::packet ? page : piece.size();
    for (std::size_t at = 0; at < piece.size(); at += step) {
      if (separator < end + std::min(piece.size(), at + step)) {
        return all.substr(end + std::min(piece.size(), at + step));
      }
    }
    end += piece.size();
  }
  return "";
}

// What is left on `fd` once `expected` bytes have come or nothing more
// comes for a while: the end of input is not seen on every kind.
std::string rest_of(int fd, std::size_t expected) {
  // The reads below are not aligned for O_DIRECT.
  const int flags = fcntl(fd, F_GETFL);
  EXPECT_EQ(fcntl(fd, F_SETFL, flags & ~O_DIRECT), 0);
  std::string rest;
  for (;;) {
    const int wait = rest.size() >= expected ? 20 : 5000;
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, wait) <= 0) {
      return rest;
    }
    // Longer than any message of the input.
    std::string buffer(1 << 18, '\0');
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      return rest;
    }
    rest.append(buffer, 0, static_cast<std::size_t>(n));
  }
}

struct outcome {
  bool opened = false;
  int error = -1;
  token_tail tail{};
  std::string rest;
  int peeked = -1;      // the parent's peek offset before the read
  int peek_offset = -2; // what a socket's SO_PEEK_OFF is left at
  std::size_t injected = 0;
};

// How many descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto &entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
    ++count;
  }
  return count;
}

outcome read_through(const kind_case &k, const shape &s,
                     const fault_plan *faults) {
  outcome o;
  const std::size_t descriptors = open_descriptors();
  channel c = k.open(s.input);
  if (c.reader < 0) {
    return o;
  }
  o.opened = true;
  o.peeked = c.peeked;
  input_kind kind{};
  EXPECT_EQ(kind_of(c.reader, &kind), 0);
  EXPECT_EQ(kind, k.kind);
  std::thread feeder;
  if (c.writer >= 0) {
    feeder = std::thread([&] {
      for (std::size_t i = c.fed; i < s.input.size(); ++i) {
        if (k.midway && i == s.input.size() / 2) {
          k.midway(c.writer);
        }
        if (s.pauses) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (k.unit == unit_kind::message) {
          write_message(c.writer, s.input[i]);
        } else {
          write_all(c.writer, s.input[i]);
        }
      }
      if (k.ends) {
        close(c.writer);
      }
    });
  }
  {
    std::optional<fault_injection> injection;
    if (faults != nullptr) {
      injection.emplace(*faults);
    }
    o.error = read_token(c.reader, &o.tail);
    o.injected = injection ? injection->injected() : 0;
  }
  if (feeder.joinable()) {
    feeder.join();
  }
  // Before the rest is read, which moves it again.
  int offset = -2;
  socklen_t size = sizeof offset;
  if (getsockopt(c.reader, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) == 0) {
    o.peek_offset = offset;
  }
  o.rest = rest_of(c.reader,
                   o.error != 0 ? 0 : expected_rest(s.input, k.unit).size());
  close(c.reader);
  if (!k.ends && c.writer >= 0) {
    close(c.writer);
  }
  // The reader closes what it opened for itself.
  EXPECT_EQ(open_descriptors(), descriptors);
  return o;
}

void expect_exact(const kind_case &k, const shape &s, const outcome &o) {
  const std::string all = joined(s.input);
  std::size_t separator = 0;
  const std::string token = first_token(all, &separator);
  const std::string rest = expected_rest(s.input, k.unit);
  const bool too_long =
      std::any_of(s.input.begin(), s.input.end(), [](const std::string &piece) {
        return piece.size() > (1 << 16);
      });
  if (k.unit == unit_kind::message && too_long && !peek_offsets_settable()) {
    EXPECT_EQ(o.error, EMSGSIZE);
    return;
  }
  EXPECT_EQ(o.error, 0) << std::strerror(o.error);
  expect_tail_of(o.tail, token);
  EXPECT_EQ(o.rest.size(), rest.size());
  EXPECT_TRUE(o.rest == rest) << "left \"" << o.rest.substr(0, 100) << "\"";
  if (k.kind == input_kind::stream_socket ||
      k.kind == input_kind::message_socket) {
    // Off as it was, or where the reads of what was taken would have
    // moved the parent's offset.
    const int consumed = static_cast<int>(all.size() - rest.size());
    EXPECT_EQ(o.peek_offset,
              o.peeked < 0 ? -1 : std::max(o.peeked - consumed, 0));
  }
}

// One test for each kind, so that a kind this machine cannot make (a
// pseudo-terminal, or a peek offset that an emulator does not pass on)
// is skipped alone.
class EveryKind : public testing::TestWithParam<kind_case> {};

void PrintTo(const kind_case &k, std::ostream *out) { *out << k.name; }

// The value, the status and exactly what is left, for every shape of input.
TEST_P(EveryKind, GivesTheValueAndLeavesTheRest) {
  const kind_case &k = GetParam();
  for (const shape &s : shapes()) {
    if (!applies(k, s)) {
      continue;
    }
    SCOPED_TRACE(s.name + " from a " + k.name);
    const outcome o = read_through(k, s, nullptr);
    if (!o.opened) {
      GTEST_SKIP() << "a " << k.name << " cannot be made here";
    }
    expect_exact(k, s, o);
  }
}

// Interrupted calls, a non-blocking descriptor with nothing yet, and reads
// that return less than was asked change nothing in the value or in what
// is left.
TEST_P(EveryKind, FaultsInTheSystemCallsChangeNothing) {
  const kind_case &k = GetParam();
  std::size_t injected = 0;
  for (unsigned seed = 1; seed <= 10; ++seed) {
    for (const shape &s : shapes()) {
      // A raw terminal or a terminal's master side is read a byte at a
      // time: long shapes would only repeat the same call a hundred
      // thousand times.
      if (!applies(k, s) || s.pauses ||
          ((k.kind == input_kind::raw_terminal ||
            k.kind == input_kind::terminal_master) &&
           joined(s.input).size() > 4096)) {
        continue;
      }
      SCOPED_TRACE(s.name + " from a " + k.name + ", seed " +
                   std::to_string(seed));
      const fault_plan plan = {.seed = seed,
                               .short_counts = k.unit == unit_kind::byte};
      const outcome o = read_through(k, s, &plan);
      if (!o.opened) {
        GTEST_SKIP() << "a " << k.name << " cannot be made here";
      }
      expect_exact(k, s, o);
      injected += o.injected;
    }
  }
  std::printf("%zu faults injected\n", injected);
  EXPECT_GT(injected, 10U);
}

// The kind's name as a test name: letters and digits, words joined by _.
std::string test_name(const testing::TestParamInfo<kind_case> &info) {
  std::string name;
  for (const char c : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(ReadInput, EveryKind, testing::ValuesIn(kinds()),
                         test_name);

} // namespace

TEST(ReadInput, ErrorsAreReturnedWithTheirReason) {
  const std::string long_token = digits(100000);
  struct row {
    std::string name;
    std::function<int()> open; // the descriptor, or -1 for none
    pieces messages;           // written to it first
    fault_plan faults;
    int error;
    int open_error = 0; // what kind_of returns
  };
  const auto closed = [] {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return fd;
  };
  const auto write_end = [] {
    channel c = pipe_channel(0);
    close(c.reader);
    return c.writer;
  };
  const row rows[] = {
      {"no descriptor", [] { return -1; }, {}, {}, EBADF, EBADF},
      {"closed descriptor", closed, {}, {}, EBADF, EBADF},
      {"directory",
       [] { return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
       {},
       {},
       EISDIR},
      {"writing end of a pipe", write_end, {}, {}, EBADF},
      // Without a peek offset, the end of a long message cannot be seen.
      {"message longer than the buffer, no peek offsets",
       [] { return -1; },
       {long_token + "\n"},
       {.no_peek_offsets = true},
       EMSGSIZE},
      {"message longer than the buffer, its length not told",
       [] { return -1; },
       {long_token + "\n"},
       {.no_message_lengths = true},
       EMSGSIZE},
      {"separator within the buffer, no peek offsets",
       [] { return -1; },
       {"42 " + long_token},
       {.no_peek_offsets = true},
       0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    int fd = r.open();
    channel c;
    if (!r.messages.empty()) {
      c = socket_channel(SOCK_SEQPACKET);
      for (const std::string &message : r.messages) {
        write_message(c.writer, message);
      }
      // The end of input then follows the messages.
      close(c.writer);
      c.writer = -1;
      fd = c.reader;
    }
    token_tail tail{};
    {
      const fault_injection injection(r.faults);
      // A descriptor that is not open is no kind of input.
      input_kind kind{};
      EXPECT_EQ(kind_of(fd, &kind), r.open_error);
      EXPECT_EQ(read_token(fd, &tail), r.error);
    }
    if (r.error == 0) {
      EXPECT_EQ(std::string(tail.bytes, tail.length), "42");
    }
    for (const int end : {fd, c.writer}) {
      if (end >= 0) {
        close(end);
      }
    }
  }
}

// A non-blocking descriptor with nothing on it yet is waited on, not asked
// again and again.
TEST(ReadInput, NothingYetIsWaitedForWithoutSpinning) {
  for (const char *name : {"non-blocking pipe", "stream socket"}) {
    SCOPED_TRACE(name);
    const auto k =
        std::find_if(kinds().begin(), kinds().end(),
                     [&](const kind_case &c) { return c.name == name; });
    ASSERT_NE(k, kinds().end());
    channel c = k->open({});
    if (k->kind == input_kind::stream_socket) {
      ASSERT_EQ(fcntl(c.reader, F_SETFL, O_NONBLOCK), 0);
    }
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      write_all(c.writer, "12 ");
    });
    token_tail tail{};
    std::size_t calls = 0;
    {
      const fault_injection counting({.failures = false});
      EXPECT_EQ(read_token(c.reader, &tail), 0);
      calls = counting.calls();
    }
    late.join();
    EXPECT_EQ(std::string(tail.bytes, tail.length), "12");
    EXPECT_LT(calls, 20U);
    close(c.reader);
    close(c.writer);
  }
}

namespace {

// A loopback TCP connection whose peer has reset it; none where there is
// no loopback.
channel reset_tcp_channel() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    return {};
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  auto *const generic = reinterpret_cast<sockaddr *>(&address);
  if (bind(listener, generic, size) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, generic, &size) != 0) {
    close(listener);
    return {};
  }
  const int reader = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(connect(reader, generic, size), 0);
  const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  // Closing with a zero linger time sends a reset rather than an end.
  const linger abrupt = {1, 0};
  EXPECT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt), 0);
  close(peer);
  pollfd ready = {reader, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 5000), 1);
  return {reader};
}

// `text` in place on the channel, its writing end closed.
channel holding(channel c, const std::string &text) {
  write_message(c.writer, text);
  close(c.writer);
  c.writer = -1;
  return c;
}

// A watch on a new folder in which two files have been made: the events
// of their making are the input.
channel inotify_channel(const std::string &first, const std::string &second) {
  const int fd = inotify_init1(IN_CLOEXEC);
  std::string folder = temporary_directory() + "/tessivar-watch-XXXXXX";
  EXPECT_NE(mkdtemp(folder.data()), nullptr);
  EXPECT_GE(inotify_add_watch(fd, folder.c_str(), IN_CREATE), 0);
  for (const std::string &name : {first, second}) {
    const std::string path = concat(folder, "/", name);
    close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    unlink(path.c_str());
  }
  rmdir(folder.c_str());
  return {fd};
}

// The name in the next inotify event on `fd`, or "" if none is there.
std::string next_event_name(int fd) {
  alignas(inotify_event) char buffer[4096];
  pollfd ready = {fd, POLLIN, 0};
  if (poll(&ready, 1, 0) != 1 || read(fd, buffer, sizeof buffer) <= 0) {
    return "";
  }
  const auto *event = reinterpret_cast<const inotify_event *>(buffer);
  return event->len == 0 ? "" : event->name;
}

} // namespace

// A process in the background may not read its terminal: that EIO comes
// without a hang-up and stays an error.
TEST(ReadInput, BackgroundProcessMayNotReadItsTerminal) {
  const channel c = terminal_channel(line_mode::canonical);
  if (c.reader < 0) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    // A session of its own, which the terminal controls, and a second
    // process group in it, which is then in the background.
    setsid();
    ioctl(c.reader, TIOCSCTTY, 0);
    const pid_t background = fork();
    if (background == 0) {
      // A read that neither fails nor ends is a failure too.
      alarm(20);
      setpgid(0, 0);
      signal(SIGTTIN, SIG_IGN);
      token_tail tail{};
      _exit(read_token(c.reader, &tail));
    }
    int status = 0;
    waitpid(background, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 255);
  }
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EIO) << std::strerror(WEXITSTATUS(status));
  close(c.reader);
  close(c.writer);
}

// A peek offset that is on but cannot be moved would make every peek start
// past the head of the queue: an error, not a wrong value.
TEST(ReadInput, PeekOffsetOnThatCannotBeMovedIsAnError) {
  if (!peek_offsets_settable()) {
    GTEST_SKIP() << "SO_PEEK_OFF cannot be set here";
  }
  for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
    SCOPED_TRACE(type == SOCK_STREAM ? "stream socket"
                                     : "sequenced-packet socket");
    channel c = socket_channel(type);
    const int zero = 0;
    ASSERT_EQ(setsockopt(c.reader, SOL_SOCKET, SO_PEEK_OFF, &zero, sizeof zero),
              0);
    c = holding(c, "12 rest");
    token_tail tail{};
    {
      const fault_injection injection(
          {.failures = false, .fixed_peek_offsets = true});
      EXPECT_EQ(read_token(c.reader, &tail), EOPNOTSUPP);
    }
    close(c.reader);
  }
}

// The paths the table of kinds does not reach: every path that returns an
// errno, every fallback, the end of input on the kinds that see it
// differently, terminals that hang up, and failures between a look and a
// take. Each gives its reason, the value where there is one, and exactly
// what the next reader gets.
TEST(ReadInput, EveryFailureAndFallbackGivesItsReasonAndLeavesTheRest) {
  // Five rounds of a pipe's default 64 KiB, fed while the token is read.
  const std::string long_token = std::string(300000, '7');
  const std::string long_input = concat(" ", long_token, " rest\n");
  const std::string message = concat(digits(100000), "\n");
  enum class takes { kept, fail, drained };
  struct row {
    std::string name;
    std::function<channel()> open;
    std::string fed{};        // written during the read, then the end
    failing_call failing{};   // its fd -2 stands for the reader's
    takes take = takes::kept; // the takes off the reader's descriptor
    int error = 0;
    std::string value{};        // the token's last two bytes, without an error
    const char *left = nullptr; // what the next reader gets
    std::size_t most_read = SIZE_MAX; // bytes reads may take off it
    std::size_t reads = 0;            // the read calls it takes, where set
    bool may_be_missing = false;      // O_DIRECT, peek offsets
    bool fixed_peek_offsets = false;  // SO_PEEK_OFF can be read, not set
    // What happens 100 ms into the read.
    std::function<void(channel &c)> later{};
    // What is left, where a plain read cannot tell, and what it should be.
    std::function<std::string(int fd)> rest{};
    std::string expected_rest{};
  };
  const auto type = [](channel c, const std::string &text) {
    if (c.writer >= 0) {
      write_all(c.writer, text);
    }
    return c;
  };
  const auto hang_up = [](channel &c) {
    close(c.writer);
    c.writer = -1;
  };
  const auto plain_pipe = [] { return pipe_channel(0); };
  const auto holds = [](std::function<channel()> open, std::string text) {
    return [=] { return holding(open(), text); };
  };
  const auto file = [](std::string text) {
    return [=] { return file_channel({text}); };
  };
  const auto direct = [](std::string text) {
    return [=] { return direct_file_channel({text}); };
  };
  const auto seqpacket = [] { return socket_channel(SOCK_SEQPACKET); };
  const auto stream = [] { return socket_channel(SOCK_STREAM); };
  const auto offset_on = [] { return peek_offset_at_zero_channel(); };
  const row rows[] = {
      // Ends, hang-ups and units.
      {.name = "/dev/null, read a byte at a time",
       .open = [] { return channel{open("/dev/null", O_RDONLY | O_CLOEXEC)}; },
       .value = ""},
      {.name = "Ctrl-D at a canonical terminal",
       .open =
           [&] { return type(terminal_channel(line_mode::canonical), "\x04"); },
       .value = ""},
      {.name = "raw terminal with VMIN 0, the rest of the line not yet typed",
       .open =
           [&] {
             channel c = type(terminal_channel(line_mode::raw), "12 ");
             termios mode{};
             tcgetattr(c.reader, &mode);
             mode.c_cc[VMIN] = 0;
             mode.c_cc[VTIME] = 0;
             tcsetattr(c.reader, TCSANOW, &mode);
             return c;
           },
       .value = "12"},
      {.name = "canonical terminal hung up while waited on",
       .open = [] { return terminal_channel(line_mode::canonical); },
       .value = "",
       .later = hang_up},
      {.name = "raw terminal hung up while the rest of the line is taken",
       .open = [&] { return type(terminal_channel(line_mode::raw), "34 "); },
       .value = "34",
       .later = hang_up},
      {.name = "pseudo-terminal's master side, its slave closed",
       .open = [&] { return type(terminal_master_channel(), "56"); },
       .value = "56",
       .later = hang_up},
      {.name = "unconnected stream socket",
       .open =
           [] {
             return channel{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
           },
       .error = EINVAL},
      {.name = "TCP socket reset by its peer",
       .open = reset_tcp_channel,
       .error = ECONNRESET},
      {.name = "EIO on the read that takes what a tee saw",
       .open = holds(plain_pipe, "12 rest"),
       .take = takes::fail,
       .error = EIO},
      {.name = "EIO on the read that takes what a peek saw",
       .open = holds(stream, "12 rest"),
       .take = takes::fail,
       .error = EIO},
      {.name = "EIO on the read that takes a peeked message",
       .open = holds(seqpacket, "12 rest"),
       .take = takes::fail,
       .error = EIO},
      {.name = "peek offset off and fixed, sequenced-packet socket",
       .open = holds(seqpacket, "12 rest"),
       .value = "12",
       .fixed_peek_offsets = true},
      {.name = "input drained between the look and the take, pipe",
       .open = holds(plain_pipe, "12 rest"),
       .take = takes::drained,
       .value = "12"},
      {.name = "input drained between the look and the take, stream socket",
       .open = holds(stream, "12 rest"),
       .take = takes::drained,
       .value = "12"},
      {.name = "input drained between the look and the take, sequenced-packet "
               "socket",
       .open = holds(seqpacket, "12 rest"),
       .take = takes::drained,
       .value = "12"},
      {.name = "eventfd, whose reads take 8 bytes",
       .open =
           [] {
             const int fd = eventfd(0, EFD_CLOEXEC);
             // The count's bytes, in the machine's order, are "12\n".
             std::uint64_t count = 0;
             std::memcpy(&count, "12\n\0\0\0\0", sizeof count);
             EXPECT_EQ(write(fd, &count, sizeof count), 8);
             return channel{fd};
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
       .open = [] { return inotify_channel("12 first", "next"); },
       .value = "12",
       .rest = next_event_name,
       .expected_rest = "next"},
      // Pipes.
      {.name = "no private pipe for the copy",
       .open = holds(plain_pipe, "12 rest"),
       .failing = {.name = "pipe2", .error = EMFILE},
       .error = EMFILE,
       .left = "12 rest"},
      {.name = "tee fails",
       .open = holds(plain_pipe, "12 rest"),
       .failing = {.name = "tee", .error = ENOMEM},
       .error = ENOMEM,
       .left = "12 rest"},
      {.name = "the read of the copy fails",
       .open = holds(plain_pipe, "12 rest"),
       .failing = {.name = "read", .error = EIO},
       .error = EIO,
       .left = "12 rest"},
      {.name = "the copy ends before what tee put in it",
       .open = holds(plain_pipe, "12 rest"),
       .failing = {.name = "read", .error = 0},
       .error = EIO,
       .left = "12 rest"},
      {.name = "long token: the used bytes are spliced, not read",
       .open = plain_pipe,
       .fed = long_input,
       .value = "77",
       .left = "rest\n",
       .most_read = 1 << 16},
      {.name = "long token: no /dev/null, so the used bytes are read",
       .open = plain_pipe,
       .fed = long_input,
       .failing = {.name = "open", .error = ENOENT},
       .value = "77",
       .left = "rest\n"},
      {.name = "long token: /dev/null takes no splice, so they are read",
       .open = plain_pipe,
       .fed = long_input,
       .failing = {.name = "splice", .error = EINVAL},
       .value = "77",
       .left = "rest\n"},
      {.name = "long token: EIO on the splice",
       .open = plain_pipe,
       .fed = long_input,
       .take = takes::fail,
       .error = EIO},
      // What is left then depends on when the other reader came.
      {.name = "long token: another reader takes it before the splice",
       .open = plain_pipe,
       .fed = long_input,
       .take = takes::drained,
       .value = "77"},
      {.name = "poll fails on a non-blocking pipe",
       .open = [] { return pipe_channel(O_NONBLOCK); },
       .failing = {.name = "poll", .error = EINVAL},
       .error = EINVAL},
      // Sockets.
      {.name = "unconnected sequenced-packet socket",
       .open =
           [] {
             return channel{socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
           },
       .error = ENOTCONN},
      {.name = "the socket's type cannot be asked",
       .open = holds(stream, "12 rest"),
       .failing = {.name = "getsockopt", .error = ENOBUFS},
       .error = ENOBUFS,
       .left = "12 rest"},
      {.name = "the peek at a stream fails",
       .open = holds(stream, "12 rest"),
       .failing = {.name = "recv", .error = EIO},
       .error = EIO,
       .left = "12 rest"},
      {.name = "the peek at a message fails",
       .open = holds(seqpacket, "12 rest"),
       .failing = {.name = "recvmsg", .error = ENOBUFS},
       .error = ENOBUFS,
       .left = "12 rest"},
      {.name = "the walk along a long message fails",
       .open = holds(seqpacket, message),
       .failing = {.name = "recv", .error = EIO},
       .error = EIO,
       .left = message.c_str(),
       .may_be_missing = true},
      {.name = "the walk along a long message finds its end early",
       .open = holds(seqpacket, message),
       .failing = {.name = "recv", .error = 0},
       .error = EIO,
       .left = message.c_str(),
       .may_be_missing = true},
      {.name = "no peek offset on a message socket: its start is peeked",
       .open = holds(seqpacket, "12 rest"),
       .failing = {.name = "setsockopt", .error = EOPNOTSUPP},
       .value = "12",
       .left = ""},
      {.name = "the peek offset cannot be moved to a message's start",
       .open = holds(seqpacket, "12 rest"),
       .failing = {.name = "setsockopt", .error = ENOMEM, .after = 1},
       .error = ENOMEM,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "the peek offset cannot be put back after a message",
       .open = holds(seqpacket, "12 rest"),
       .failing = {.name = "setsockopt", .error = ENOMEM, .after = 2},
       .error = ENOMEM,
       .left = "",
       .may_be_missing = true},
      {.name = "the peek offset of a stream cannot be moved to its head",
       .open = holds(offset_on, "12 rest"),
       .failing = {.name = "setsockopt", .error = ENOMEM},
       .error = ENOMEM,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "the peek offset of a stream cannot be put back",
       .open = holds(offset_on, "12 rest"),
       .failing = {.name = "setsockopt", .error = ENOMEM, .after = 1},
       .error = ENOMEM,
       .left = "rest",
       .may_be_missing = true},
      // Files.
      {.name = "a file that cannot seek is read a byte at a time",
       .open = file("12 rest"),
       .failing = {.name = "lseek", .error = ESPIPE},
       .value = "12",
       .left = "rest"},
      {.name = "the file's flags cannot be asked",
       .open = file("12 rest"),
       .failing = {.name = "fcntl", .error = EBADF},
       .error = EBADF,
       .left = "12 rest"},
      {.name = "the offset cannot be moved back after the token",
       .open = file("12 rest"),
       .failing = {.name = "lseek", .error = EIO, .after = 1},
       .error = EIO,
       .left = ""},
      {.name = "O_DIRECT: the offset cannot be asked",
       .open = direct("12 rest"),
       .failing = {.name = "lseek", .error = EIO, .after = 1},
       .error = EIO,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "O_DIRECT: the aligned read fails",
       .open = direct("12 rest"),
       .failing = {.name = "pread", .error = EIO},
       .error = EIO,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "O_DIRECT: the offset cannot be set after the token",
       .open = direct("12 rest"),
       .failing = {.name = "lseek", .error = EIO, .after = 2},
       .error = EIO,
       .left = "12 rest",
       .may_be_missing = true},
      {.name = "O_DIRECT: a file whose size cannot be asked ends",
       .open = direct("12"),
       .failing = {.name = "fstat", .error = EIO, .after = 1},
       .value = "12",
       .left = "",
       .may_be_missing = true},
      // Read a unit at a time.
      {.name = "a refused one-byte read grows the next, which finds the end",
       .open = [] { return channel{open("/dev/null", O_RDONLY | O_CLOEXEC)}; },
       .failing = {.name = "read", .error = EINVAL},
       .reads = 2},
      // Terminals.
      {.name = "the rest of a raw terminal's line cannot be read",
       .open =
           [] {
             channel c = terminal_channel(line_mode::raw);
             if (c.writer >= 0) {
               write_all(c.writer, "12 rest\n");
             }
             return c;
           },
       .failing = {.name = "read", .error = EIO, .after = 3, .fd = -2},
       .error = EIO,
       .may_be_missing = true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::size_t descriptors = open_descriptors();
    channel c = r.open();
    if (c.reader < 0) {
      if (!r.may_be_missing) {
        ADD_FAILURE() << "cannot be made here";
      }
      continue;
    }
    fault_plan plan{.failures = false, .failing = r.failing};
    if (plan.failing.fd == -2) {
      plan.failing.fd = c.reader;
    }
    plan.fixed_peek_offsets = r.fixed_peek_offsets;
    if (r.take == takes::fail) {
      plan.failing_takes = c.reader;
    } else if (r.take == takes::drained) {
      plan.drained_before_take = c.reader;
    }
    std::thread feeder;
    if (!r.fed.empty()) {
      feeder = std::thread([&] {
        write_all(c.writer, r.fed);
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
    token_tail tail{};
    std::size_t read = 0;
    {
      const fault_injection injection(plan);
      EXPECT_EQ(read_token(c.reader, &tail), r.error) << std::strerror(r.error);
      EXPECT_EQ(injection.injected(), (r.failing.name != nullptr ? 1U : 0U) +
                                          (r.take == takes::fail ? 1U : 0U));
      read = injection.taken_from(c.reader);
      if (r.reads != 0) {
        EXPECT_EQ(injection.calls_of("read"), r.reads);
      }
    }
    if (later.joinable()) {
      later.join();
    }
    if (r.error == 0) {
      EXPECT_EQ(std::string(tail.bytes, static_cast<std::size_t>(tail.length))
                    .substr(std::max(tail.length, 2) - 2),
                r.value);
    }
    if (r.rest) {
      EXPECT_EQ(r.rest(c.reader), r.expected_rest);
    }
    EXPECT_LE(read, r.most_read);
    if (r.left != nullptr) {
      const std::string left = rest_of(c.reader, std::strlen(r.left));
      EXPECT_EQ(left.size(), std::strlen(r.left));
      EXPECT_TRUE(left == r.left) << "left \"" << left.substr(0, 100) << "\"";
    }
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
}
