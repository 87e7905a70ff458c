// SPDX-License-Identifier: MIT
#include "reader_run.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "descriptors.h"
#include "faults.h"
#include "text.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The writer's side of the descriptor, and what the reader and the writer
// tell each other.
struct channel_state {
  descriptor_ends ends;
  int resize_error = 0; // of the resize the kind makes midway
  pthread_t reading_thread{};
  std::atomic<bool> reader_done{false};
  std::atomic<bool> writer_done{false};
  std::atomic<bool> input_ended{false}; // the writer has closed its end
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

int queued_on(int fd) {
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 ? queued : 0;
}

// Waits until the reader has taken what is queued, or has finished, or a
// while has passed.
void until_drained(const channel_state &c) {
  const auto give_up = steady_clock::now() + std::chrono::seconds(2);
  while (!c.reader_done && steady_clock::now() < give_up &&
         queued_on(c.ends.reader) > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// The same, for a terminal's slave side, which counts only what it has
// taken in: nothing queued for a while, all that was typed taken in first,
// so that none of it is lost to the hang-up that follows.
void until_drained_for_a_while(const channel_state &c) {
  const auto give_up = steady_clock::now() + std::chrono::seconds(5);
  auto quiet_since = steady_clock::now();
  while (!c.reader_done && steady_clock::now() < give_up &&
         steady_clock::now() - quiet_since < milliseconds(20)) {
    take_in_typed(c.ends.reader);
    if (queued_on(c.ends.reader) > 0) {
      quiet_since = steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void write_piece(const plan &p, const channel_state &c,
                 const std::string &bytes) {
  if (!has_messages(p.kind->made)) {
    write_whole(c.ends.writer, bytes);
    return;
  }
  while (send(c.ends.writer, bytes.data(), bytes.size(), 0) < 0 &&
         errno == EINTR) {
  }
}

// The resize the kind makes midway. A pipe cannot shrink below what it
// holds until that is read, which the reader, or the collection of the
// rest after it, is doing.
int resize_midway(int writer, int size) {
  const auto give_up = steady_clock::now() + std::chrono::seconds(5);
  while (fcntl(writer, F_SETPIPE_SZ, size) < 0) {
    if (errno != EBUSY || steady_clock::now() > give_up) {
      return errno;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  return fcntl(writer, F_GETPIPE_SZ) == size ? 0 : EINVAL;
}

void take_step(const plan &p, const step &s, const channel_state &c) {
  const family f = p.kind->made;
  switch (s.what) {
  case step::write:
    if (!is_file(f)) {
      write_piece(p, c, s.bytes);
    }
    break;
  case step::pause:
    if (!is_file(f)) {
      until_drained(c);
    }
    break;
  case step::resize:
    if (f == family::pipe || f == family::packet_pipe) {
      fcntl(c.ends.writer, F_SETPIPE_SZ, s.amount);
    } else if (f == family::terminal_master ||
               f == family::packet_terminal_master) {
      // The slave side's output stopped and started again: in packet mode
      // the master side hears of each as a status report, with no data.
      tcflow(c.ends.writer, TCOOFF);
      tcflow(c.ends.writer, TCOON);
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

// Told before the end is made, so that no read of 0 after it is taken
// for an empty message.
void close_writer(channel_state *c) {
  if (c->ends.writer >= 0) {
    c->input_ended = true;
    close(c->ends.writer);
    c->ends.writer = -1;
  }
}

// The end of input, where the kind has one and the read waits for it.
void end_input(const plan &p, const reader_promise &promise, channel_state *c) {
  switch (p.kind->made) {
  case family::datagram_socket:
    send(c->ends.writer, "", 0, 0);
    return;
  case family::seqpacket_socket:
    // Its end reads as an empty message does: only where nothing stays.
    if (promise.needs_end) {
      close_writer(c);
    }
    return;
  case family::canonical_terminal:
  case family::extproc_terminal:
  case family::raw_terminal:
    if (promise.needs_end) {
      until_drained_for_a_while(*c);
      close_writer(c);
    }
    return;
  default:
    if (!is_file(p.kind->made)) {
      close_writer(c);
    }
    return;
  }
}

void run_writer(const plan &p, const reader_promise &promise,
                channel_state *c) {
  const auto writes = static_cast<std::size_t>(
      std::count_if(p.steps.begin(), p.steps.end(),
                    [](const step &s) { return s.what == step::write; }));
  std::size_t written = 0;
  for (const step &s : p.steps) {
    if (s.what == step::write) {
      if (p.kind->resized_to != 0 && written == writes / 2) {
        c->resize_error = resize_midway(c->ends.writer, p.kind->resized_to);
      }
      ++written;
    }
    take_step(p, s, *c);
  }
  end_input(p, promise, c);
  c->writer_done = true;
}

// The descriptor to read and the end that feeds it. A file holds all of
// its bytes from the start.
int make(const plan &p, descriptor_ends *ends) {
  const kind_traits &k = *p.kind;
  const std::vector<std::string> units = units_handed_out(p);
  const std::string bytes = units.empty() ? std::string() : units[0];
  switch (k.made) {
  case family::file:
  case family::direct_file:
    return make_file(bytes, std::min(p.start, bytes.size()),
                     k.made == family::direct_file, ends);
  case family::memfd:
    return make_memfd(bytes, std::min(p.start, bytes.size()), ends);
  case family::pipe:
    return make_pipe(0, ends, k.pipe_size);
  case family::fifo:
    return make_fifo(ends);
  case family::packet_pipe:
    return make_pipe(O_DIRECT, ends);
  case family::stream_socket:
    return make_socket_pair(SOCK_STREAM, ends);
  case family::datagram_socket:
    return make_socket_pair(SOCK_DGRAM, ends);
  case family::seqpacket_socket:
    return make_socket_pair(SOCK_SEQPACKET, ends);
  case family::canonical_terminal:
    return make_terminal(line_mode::canonical, ends);
  case family::extproc_terminal:
    return make_terminal(line_mode::extproc, ends);
  case family::raw_terminal:
    return make_terminal(line_mode::raw, ends);
  case family::terminal_master:
  case family::packet_terminal_master:
    return make_terminal_master(k.made == family::packet_terminal_master, ends);
  }
  return EINVAL;
}

// The bytes that a read of the reader's end gets from now to the end of
// input, or to a hang-up. A terminal's slave side has no end of input
// unless it hangs up, so once the writer has finished and `expected` bytes
// have come, a short quiet ends them.
std::string bytes_left(const plan &p, const channel_state &c,
                       std::size_t expected) {
  const bool packets = p.kind->made == family::packet_terminal_master;
  const bool endless =
      is_typed(p.kind->made) || p.kind->made == family::raw_terminal;
  std::string buffer(std::size_t{1} << 20, '\0');
  std::string rest;
  auto last = steady_clock::now();
  for (;;) {
    if (!readable(c.ends.reader, milliseconds(10))) {
      const auto quiet = steady_clock::now() - last;
      if (!endless && quiet > std::chrono::seconds(10)) {
        return rest + "<no end of input>";
      }
      if (endless && c.writer_done &&
          quiet > (rest.size() >= expected ? milliseconds(20)
                                           : milliseconds(5000))) {
        return rest;
      }
      continue;
    }
    const ssize_t n = read(c.ends.reader, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (n <= 0) {
      return rest;
    }
    // Each read of a packet-mode master side starts with a status byte.
    const std::size_t skip = packets ? 1 : 0;
    rest.append(buffer, skip, static_cast<std::size_t>(n) - skip);
    last = steady_clock::now();
  }
}

// Each message left, empty ones included, until the writer has finished
// and none is queued; the end of a sequenced-packet socket's input, which
// its writer makes only where no message stays, ends them too.
std::vector<std::string> messages_left(const channel_state &c) {
  std::string buffer(std::size_t{1} << 20, '\0');
  std::vector<std::string> rest;
  for (;;) {
    const bool done = c.writer_done;
    const ssize_t n =
        recv(c.ends.reader, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) {
      if (done) {
        return rest;
      }
      readable(c.ends.reader, milliseconds(10));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 || (n == 0 && c.input_ended)) {
      return rest;
    }
    rest.emplace_back(buffer, 0, static_cast<std::size_t>(n));
  }
}

// The descriptors open now that were not in `before`, each with what it
// is open on. The listing may catch a descriptor that some other part of
// the process holds for a moment, closed again even before its target is
// read; one the reader left open stays, so what is gone or open on
// something else a while later is left out.
std::vector<std::string> opened_since(const std::set<int> &before) {
  std::vector<std::pair<int, std::string>> seen;
  for (const int fd : open_descriptors()) {
    if (!before.contains(fd)) {
      if (std::string target = open_on(fd); !target.empty()) {
        seen.emplace_back(fd, std::move(target));
      }
    }
  }
  if (!seen.empty()) {
    std::this_thread::sleep_for(milliseconds(100));
  }
  std::vector<std::string> left;
  for (const auto &[fd, target] : seen) {
    if (open_on(fd) == target) {
      left.push_back(std::to_string(fd) + " (" + target + ")");
    }
  }
  return left;
}

// Reads the token with descriptor 0 free, and gives back the descriptors
// the read left open that were not before it.
std::vector<std::string> read_with_zero_free(int fd, token_tail *tail,
                                             int *error) {
  std::vector<std::string> left;
  with_descriptor_zero_free([&] {
    const std::set<int> before = open_descriptors();
    *error = read_token(fd, tail);
    left = opened_since(before);
  });
  return left;
}

// The faults asked for, and what the system refuses the reader, as the
// kind says.
fault_plan faults_for(const kind_traits &k, fault_plan plan) {
  plan.no_peek_offsets =
      plan.no_peek_offsets || k.refused == refusal::peek_offsets;
  if (k.refused == refusal::open_files) {
    plan.failing = {.name = "pipe2", .error = ENFILE, .times = SIZE_MAX};
  }
  return plan;
}

int peek_offset(int fd) {
  int offset = -1;
  return peek_offset_of(fd, &offset) == 0 ? offset : -1;
}

} // namespace

reader_run run_plan(const plan &p, const reader_promise &promise,
                    const reader_options &options) {
  install_interrupt();
  const descriptor_zero_held zero;
  reader_run run;
  channel_state c;
  if (make(p, &c.ends) != 0 ||
      ((p.kind->nonblocking || options.nonblocking) &&
       make_nonblocking(c.ends.reader) != 0) ||
      (p.kind->peek_offset_set &&
       set_peek_offset(c.ends.reader, static_cast<int>(p.start)) != 0)) {
    close_ends(&c.ends);
    return run;
  }
  run.made = true;
  run.kind_error = kind_of(c.ends.reader, &run.seen_as);
  run.flags_before = fcntl(c.ends.reader, F_GETFL);
  c.reading_thread = pthread_self();
  std::thread writer([&] { run_writer(p, promise, &c); });
  {
    // On the reading thread alone, for the read alone.
    const fault_injection faults(faults_for(*p.kind, options.faults));
    run.left_open = read_with_zero_free(c.ends.reader, &run.tail, &run.error);
    run.calls = faults.calls();
    run.injected = faults.injected();
  }
  c.reader_done = true;
  run.flags_after = fcntl(c.ends.reader, F_GETFL);
  run.peek_offset_after = peek_offset(c.ends.reader);
  if (has_messages(p.kind->made)) {
    run.rest = messages_left(c);
  } else {
    // The reads of what is left are not aligned for O_DIRECT.
    fcntl(c.ends.reader, F_SETFL, run.flags_after & ~O_DIRECT);
    run.rest = {bytes_left(p, c, joined(promise.rest).size())};
  }
  writer.join();
  run.resize_error = c.resize_error;
  close_ends(&c.ends);
  return run;
}
