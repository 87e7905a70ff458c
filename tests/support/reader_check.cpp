// SPDX-License-Identifier: MIT
#include "reader_check.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "input.h"
#include "process.h"
#include "record.h"

namespace {

enum class kind {
  file,
  memfd,
  pipe,
  nonblocking_pipe,
  packet_pipe,
  stream_socket,
  nonblocking_stream_socket,
  datagram_socket,
  seqpacket_socket,
};
constexpr int kind_count = 9;
const char *const kind_names[kind_count] = {"file",
                                            "memfd",
                                            "pipe",
                                            "non-blocking pipe",
                                            "packet-mode pipe",
                                            "stream socket",
                                            "non-blocking stream socket",
                                            "datagram socket",
                                            "sequenced-packet socket"};

bool is_file(kind k) { return k == kind::file || k == kind::memfd; }
bool is_pipe(kind k) {
  return k == kind::pipe || k == kind::nonblocking_pipe ||
         k == kind::packet_pipe;
}
bool has_messages(kind k) {
  return k == kind::datagram_socket || k == kind::seqpacket_socket;
}

// What the writer does, in order.
struct step {
  enum { write, pause, resize, interrupt, sleep } what = write;
  std::string bytes{}; // for a write: a message, where the kind keeps them
  int amount = 0;      // a pipe's new size, or microseconds of sleep
};

struct plan {
  kind k = kind::file;
  std::size_t offset = 0; // of a file: bytes an earlier reader took
  std::vector<step> steps;
};

// Long runs are cheap to ask for, but a run stays within a few MiB.
constexpr std::size_t most_bytes = std::size_t{12} << 20;
// Within a socket's send buffer, and longer than the reader's 64 KiB.
constexpr std::size_t most_message = 100000;
constexpr std::size_t packet_size = 4096;

// `length` bytes of one class: digits, each of the six white space bytes,
// a letter, or a high byte.
std::string run_of(unsigned what, std::size_t length) {
  std::string run(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    switch (what & 7) {
    case 0:
      run[i] = static_cast<char>('0' + i % 10);
      break;
    case 1:
      run[i] = ' ';
      break;
    case 2:
      run[i] = '\t';
      break;
    case 3:
      run[i] = '\n';
      break;
    case 4:
      run[i] = 'a';
      break;
    case 5:
      run[i] = "\r\v\f"[i % 3];
      break;
    case 6:
      run[i] = '9';
      break;
    default:
      run[i] = '\xff';
      break;
    }
  }
  return run;
}

// One byte of a small alphabet, for short tokens and separators.
constexpr char singles[32] = {'0', '1', '2',  '3',  '4',  '5',    '6',  '7',
                              '8', '9', ' ',  '\t', '\n', '\v',   '\f', '\r',
                              'a', 'x', '-',  '+',  '\0', '\xff', '.',  '9',
                              '0', ' ', '\n', '7',  '8',  '3',    ' ',  '5'};

// The input as a plan: its first byte names the kind, its second a file's
// starting offset, and each later byte is an operation in its top three
// bits and an argument in the other five.
plan decode(const std::uint8_t *data, std::size_t size) {
  plan p;
  std::size_t at = 0;
  if (at < size) {
    p.k = static_cast<kind>(data[at++] % kind_count);
  }
  if (at < size) {
    p.offset = data[at++];
  }
  std::string piece;
  std::size_t total = 0;
  const auto add = [&](const std::string &bytes) {
    const std::size_t room = most_bytes - total;
    piece.append(bytes, 0, std::min(room, bytes.size()));
    total += std::min(room, bytes.size());
  };
  // Ends the piece as one write; an empty one only where asked for, as an
  // empty message.
  const auto end_piece = [&](bool even_empty) {
    if (!piece.empty() || even_empty) {
      p.steps.push_back({.what = step::write, .bytes = piece});
      piece.clear();
    }
  };
  static constexpr int shifts[4] = {0, 6, 12, 14};
  while (at < size) {
    const unsigned operation = data[at] >> 5;
    const unsigned argument = data[at] & 31U;
    ++at;
    switch (operation) {
    case 0: {
      const std::size_t n = std::min<std::size_t>(argument + 1, size - at);
      add(std::string(reinterpret_cast<const char *>(data + at), n));
      at += n;
      break;
    }
    case 1: {
      const std::size_t n = at < size ? data[at++] : 0;
      add(run_of(argument, (n + 1) << shifts[argument >> 3]));
      break;
    }
    case 2:
      end_piece((argument & 1U) != 0);
      break;
    case 3:
      end_piece(false);
      p.steps.push_back({.what = step::pause});
      break;
    case 4:
      end_piece(false);
      p.steps.push_back({.what = step::resize,
                         .amount = static_cast<int>(4096U << (argument % 9))});
      break;
    case 5:
      end_piece(false);
      p.steps.push_back({.what = step::interrupt});
      break;
    case 6:
      end_piece(false);
      p.steps.push_back(
          {.what = step::sleep, .amount = static_cast<int>(argument * 50)});
      break;
    default:
      add(std::string(1, singles[argument]));
      break;
    }
  }
  end_piece(false);
  return p;
}

// The units the kind hands out, in order: each message of a socket (a
// long write split into several), each packet of a packet-mode pipe, and
// one unit of all the bytes otherwise.
std::vector<std::string> units_of(const plan &p) {
  std::vector<std::string> units;
  for (const step &s : p.steps) {
    if (s.what != step::write) {
      continue;
    }
    if (has_messages(p.k) || p.k == kind::packet_pipe) {
      const std::size_t most =
          p.k == kind::packet_pipe ? packet_size : most_message;
      if (s.bytes.empty() && p.k != kind::packet_pipe) {
        units.emplace_back();
      }
      for (std::size_t at = 0; at < s.bytes.size(); at += most) {
        units.push_back(s.bytes.substr(at, most));
      }
    } else {
      if (units.empty()) {
        units.emplace_back();
      }
      units[0] += s.bytes;
    }
  }
  // A datagram socket has no end of input but an empty message, which the
  // writer sends last.
  if (p.k == kind::datagram_socket) {
    units.emplace_back();
  }
  return units;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct expectation {
  int error = 0;
  std::string token;
  std::vector<std::string> rest; // the units left, or the bytes as one
};

// How much of a message one look reaches where the socket has no peek
// offset to walk it with (as under an emulator that does not pass the
// option on): the reader's buffer.
constexpr std::size_t one_look = std::size_t{1} << 16;

// Walks `unit` from `start` to `seen` as the token's scan does. Returns
// where the white space byte that ends the token is, or npos.
std::size_t token_end(const std::string &unit, std::size_t start,
                      std::size_t seen, bool *in_token, std::string *token) {
  for (std::size_t i = start; i < seen; ++i) {
    if (is_space(unit[i])) {
      if (*in_token) {
        return i;
      }
      continue;
    }
    *in_token = true;
    *token += unit[i];
  }
  return std::string::npos;
}

std::vector<std::string> from(const std::vector<std::string> &units,
                              std::size_t u) {
  return {units.begin() + static_cast<std::ptrdiff_t>(u), units.end()};
}

// What the README promises: white space skipped, the token up to the next
// white space byte or the end of input, and nothing after that byte taken,
// except the rest of the unit that holds it. An empty message is the end
// of input, and stays. Without a peek offset, a message whose first look
// does not end the token is too long to look at, and stays with the rest.
expectation model(const plan &p, const std::vector<std::string> &units) {
  expectation e;
  bool in_token = false;
  const bool units_go_whole = has_messages(p.k) || p.k == kind::packet_pipe;
  for (std::size_t u = 0; u < units.size(); ++u) {
    const std::string &unit = units[u];
    if (unit.empty() && has_messages(p.k)) {
      e.rest = from(units, u);
      return e;
    }
    const std::size_t start = is_file(p.k) && u == 0 ? p.offset : 0;
    const std::size_t seen = has_messages(p.k) && !peek_offsets_settable()
                                 ? std::min(unit.size(), one_look)
                                 : unit.size();
    const std::size_t end = token_end(unit, start, seen, &in_token, &e.token);
    if (end != std::string::npos) {
      e.rest = units_go_whole ? from(units, u + 1)
                              : std::vector{unit.substr(end + 1)};
      return e;
    }
    if (seen < unit.size()) {
      e.error = EMSGSIZE;
      e.rest = from(units, u);
      return e;
    }
  }
  return e;
}

// The writer's side of the descriptor, and what the reader and the writer
// tell each other.
struct channel_state {
  int reader = -1;
  int writer = -1;
  pthread_t reading_thread{};
  std::atomic<bool> reader_done{false};
  std::atomic<bool> writer_done{false};
};

void ignore(int /*signal*/) {}

// A signal whose handler is installed without SA_RESTART, so that a call
// it interrupts fails with EINTR.
void install_interrupt() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = ignore;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(SIGUSR1, &action, nullptr) == 0;
  }();
  static_cast<void>(installed);
}

void write_fully(int fd, const char *bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

// Waits until the reader has taken what is queued, or has finished, or a
// while has passed.
void until_drained(const channel_state &c) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int queued = 1;
  while (!c.reader_done && std::chrono::steady_clock::now() < give_up &&
         ioctl(c.reader, FIONREAD, &queued) == 0 && queued > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// One piece as the kind takes it: messages of at most most_message bytes
// on a socket that keeps them, otherwise all the bytes.
void write_piece(const plan &p, const channel_state &c,
                 const std::string &bytes) {
  if (!has_messages(p.k)) {
    write_fully(c.writer, bytes.data(), bytes.size());
    return;
  }
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(most_message, bytes.size() - at);
    while (send(c.writer, bytes.data() + at, n, 0) < 0 && errno == EINTR) {
    }
    at += n;
  } while (at < bytes.size());
}

void take_step(const plan &p, const step &s, const channel_state &c) {
  switch (s.what) {
  case step::write:
    if (!is_file(p.k)) {
      write_piece(p, c, s.bytes);
    }
    break;
  case step::pause:
    if (!is_file(p.k)) {
      until_drained(c);
    }
    break;
  case step::resize:
    if (is_pipe(p.k)) {
      fcntl(c.writer, F_SETPIPE_SZ, s.amount);
    }
    break;
  case step::interrupt:
    if (!c.reader_done) {
      pthread_kill(c.reading_thread, SIGUSR1);
    }
    break;
  case step::sleep:
    std::this_thread::sleep_for(std::chrono::microseconds(s.amount));
    break;
  }
}

void run_writer(const plan &p, channel_state *c) {
  for (const step &s : p.steps) {
    take_step(p, s, *c);
  }
  if (p.k == kind::datagram_socket) {
    send(c->writer, "", 0, 0);
  }
  c->writer_done = true;
  // The end of input, where the kind has one.
  if (p.k != kind::datagram_socket && c->writer >= 0) {
    close(c->writer);
    c->writer = -1;
  }
}

// The descriptor to read, and for the kinds that are fed, the end that the
// writer feeds. A file holds all of its bytes from the start.
bool open_channel(const plan &p, const std::vector<std::string> &units,
                  channel_state *c) {
  int fds[2] = {-1, -1};
  switch (p.k) {
  case kind::file:
  case kind::memfd: {
    const int fd = p.k == kind::file
                       ? temporary_file()
                       : memfd_create("tessivar-reader", MFD_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    const std::string bytes = units.empty() ? std::string() : units[0];
    write_fully(fd, bytes.data(), bytes.size());
    lseek(fd, static_cast<off_t>(std::min(p.offset, bytes.size())), SEEK_SET);
    c->reader = fd;
    return true;
  }
  case kind::pipe:
  case kind::nonblocking_pipe:
  case kind::packet_pipe:
    if (pipe2(fds, O_CLOEXEC | (p.k == kind::packet_pipe ? O_DIRECT : 0)) !=
        0) {
      return false;
    }
    break;
  default: {
    const int type = p.k == kind::datagram_socket    ? SOCK_DGRAM
                     : p.k == kind::seqpacket_socket ? SOCK_SEQPACKET
                                                     : SOCK_STREAM;
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) {
      return false;
    }
    const int room = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    break;
  }
  }
  if (p.k == kind::nonblocking_pipe || p.k == kind::nonblocking_stream_socket) {
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  }
  c->reader = fds[0];
  c->writer = fds[1];
  return true;
}

// Waits for `fd` to be readable, up to `milliseconds`; interrupted waits go
// on.
bool readable(int fd, int milliseconds) {
  pollfd ready = {fd, POLLIN, 0};
  for (;;) {
    const int n = poll(&ready, 1, milliseconds);
    if (n >= 0 || errno != EINTR) {
      return n > 0;
    }
  }
}

// All that the next reader gets of a kind without messages: the bytes to
// the end of input.
std::vector<std::string> bytes_left(channel_state *c) {
  std::string buffer(std::size_t{1} << 20, '\0');
  std::string rest;
  for (;;) {
    if (!readable(c->reader, 10000)) {
      rest += "<no end of input>";
      break;
    }
    const ssize_t n = read(c->reader, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    rest.append(buffer, 0, static_cast<std::size_t>(n));
  }
  return {rest};
}

// Whether a read of 0 from a message socket is its end rather than an
// empty message: a sequenced-packet socket whose writer has closed reads 0
// at the end, and only bytes still queued tell the two apart.
bool at_end(const plan &p, const channel_state &c, bool writer_done) {
  int queued = 0;
  return p.k == kind::seqpacket_socket && writer_done &&
         (ioctl(c.reader, FIONREAD, &queued) != 0 || queued == 0);
}

// Each message left, until the writer has finished and none is queued.
std::vector<std::string> messages_left(const plan &p, channel_state *c) {
  std::string buffer(std::size_t{1} << 20, '\0');
  std::vector<std::string> rest;
  for (;;) {
    const bool done = c->writer_done;
    if (!readable(c->reader, done ? 0 : 10)) {
      if (done) {
        break;
      }
      continue;
    }
    const ssize_t n = recv(c->reader, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (n < 0 || (n == 0 && at_end(p, *c, done))) {
      break;
    }
    rest.emplace_back(buffer, 0, static_cast<std::size_t>(n));
  }
  return rest;
}

std::string shown(const std::vector<std::string> &units) {
  std::string text;
  for (const std::string &unit : units) {
    text.append("[").append(std::to_string(unit.size())).append(" bytes");
    if (!unit.empty()) {
      text.append(": \"").append(unit, 0, 24).append("\"");
    }
    text.append("]");
  }
  return text.empty() ? "nothing" : text;
}

} // namespace

std::string check_reader(const std::uint8_t *data, std::size_t size) {
  install_interrupt();
  const plan p = decode(data, size);
  const std::vector<std::string> units = units_of(p);
  expectation expected = model(p, units);
  // An empty message left after the last bytes cannot be told from the end
  // of input, so empty units are not compared.
  const auto without_empty = [](std::vector<std::string> *units) {
    std::erase_if(*units, [](const std::string &unit) { return unit.empty(); });
  };
  // A packet-mode pipe's later packets are compared as the bytes they
  // hold: a read of the rest takes them one at a time or several.
  if (!has_messages(p.k) && expected.rest.size() > 1) {
    std::string bytes;
    for (const std::string &unit : expected.rest) {
      bytes += unit;
    }
    expected.rest.assign(1, bytes);
  }
  without_empty(&expected.rest);

  channel_state c;
  if (!open_channel(p, units, &c)) {
    return "";
  }
  c.reading_thread = pthread_self();
  std::thread writer([&] { run_writer(p, &c); });
  token_tail tail{};
  const int error = read_token(c.reader, &tail);
  c.reader_done = true;
  std::vector<std::string> rest =
      has_messages(p.k) ? messages_left(p, &c) : bytes_left(&c);
  writer.join();
  without_empty(&rest);
  close(c.reader);
  if (c.writer >= 0) {
    close(c.writer);
  }

  big_int got;
  strtobig_int(tail.bytes, tail.length, &got);
  const big_int wanted = record_of(expected.token);
  std::string mismatch;
  if (error != expected.error) {
    mismatch.append("status ").append(std::strerror(error)).append("; ");
  }
  // A failed read has no value to show.
  if (expected.error == 0 && digits_of(got) != digits_of(wanted)) {
    mismatch.append("value ").append(digits_of(got)).append(", not ");
    mismatch.append(digits_of(wanted)).append("; ");
  }
  if (rest != expected.rest) {
    mismatch.append("left ").append(shown(rest)).append(", not ");
    mismatch.append(shown(expected.rest)).append("; ");
  }
  if (mismatch.empty()) {
    return "";
  }
  return std::string(kind_names[static_cast<int>(p.k)])
      .append(": ")
      .append(mismatch);
}
