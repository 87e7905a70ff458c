// SPDX-License-Identifier: MIT
#include "support/reader_harness/reader_run.h"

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

#include "support/base/descriptors.h"
#include "support/base/text.h"
#include "support/faults/faults.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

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

} // namespace

void feed_failed(fed_descriptor *d, const char *what, int error) {
  if (error != 0 && d->feed_error == 0) {
    d->feed_failure = what;
    d->feed_error = error;
  }
}

void feed_bytes(fed_descriptor *d, const std::string &bytes) {
  feed_failed(d, "write", write_whole(d->ends.writer, bytes));
}

void feed_message(fed_descriptor *d, const std::string &bytes) {
  ssize_t sent;
  while ((sent = send(d->ends.writer, bytes.data(), bytes.size(), 0)) < 0 &&
         errno == EINTR) {
  }
  feed_failed(d, "send", sent < 0 ? errno : 0);
}

void close_writing_end(fed_descriptor *d) {
  if (d->ends.writer >= 0) {
    d->input_ended = true;
    close(d->ends.writer);
    d->ends.writer = -1;
  }
}

read_harness::read_harness(const std::function<int(descriptor_ends *)> &make)
    : make_error_(make(&d_.ends)), writer_(d_.ends.writer) {
  install_interrupt();
  d_.reading_thread = pthread_self();
}

read_harness::~read_harness() {
  join();
  close_ends(&d_.ends);
}

void read_harness::feed(std::function<void(fed_descriptor *)> feed) {
  d_.writer_done = false;
  feeder_ = std::thread([this, feed = std::move(feed)] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    feed(&d_);
    d_.writer_done = true;
  });
}

read_outcome read_harness::read(const fault_plan &faults, int errno_before) {
  read_outcome out;
  // The faults touch read_token's own calls alone, not those that free
  // descriptor 0 or list what is open.
  with_descriptor_zero_free([&] {
    const std::set<int> before = open_descriptors();
    {
      const fault_injection injection(faults);
      errno = errno_before;
      out.error = read_token(d_.ends.reader, &out.tail);
      out.calls = injection.calls();
      out.calls_by_name = injection.calls_by_name();
      out.injected = injection.injected();
      out.taken = injection.taken_from(d_.ends.reader);
    }
    // The writing end is the feeder's to close meanwhile.
    out.descriptors_changed = changed_since(before, writer_);
  });
  d_.reader_done = true;
  return out;
}

std::string read_harness::bytes_left(rest_rule rule) {
  rule.ends_quietly = [this, quiet = std::move(rule.ends_quietly)] {
    return d_.writer_done && quiet();
  };
  return rest_of(d_.ends.reader, rule);
}

std::vector<std::string> read_harness::messages_left() const {
  std::string buffer(std::size_t{1} << 20, '\0');
  std::vector<std::string> rest;
  for (;;) {
    const bool done = d_.writer_done;
    const ssize_t n =
        recv(d_.ends.reader, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) {
      if (done) {
        return rest;
      }
      readable(d_.ends.reader, milliseconds(10));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 || (n == 0 && d_.input_ended)) {
      return rest;
    }
    rest.emplace_back(buffer, 0, static_cast<std::size_t>(n));
  }
}

void read_harness::join() {
  if (feeder_.joinable()) {
    feeder_.join();
  }
}

namespace {

int queued_on(int fd) {
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 ? queued : 0;
}

// Waits until the reader has taken what is queued, or has finished, or a
// while has passed.
void until_drained(const fed_descriptor &d) {
  const auto give_up = steady_clock::now() + std::chrono::seconds(2);
  while (!d.reader_done && steady_clock::now() < give_up &&
         queued_on(d.ends.reader) > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// The same, for a terminal's slave side, which counts only what it has
// taken in: nothing queued for a while, all that was typed taken in first,
// so that none of it is lost to the hang-up that follows.
void until_drained_for_a_while(const fed_descriptor &d) {
  const auto give_up = steady_clock::now() + std::chrono::seconds(5);
  auto quiet_since = steady_clock::now();
  while (!d.reader_done && steady_clock::now() < give_up &&
         steady_clock::now() - quiet_since < milliseconds(20)) {
    take_in_typed(d.ends.reader);
    if (queued_on(d.ends.reader) > 0) {
      quiet_since = steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void take_step(const family_traits &f, const step &s, fed_descriptor *d) {
  switch (s.what) {
  case step::write:
    if (f.messages) {
      feed_message(d, s.bytes);
    } else if (!f.file) {
      feed_bytes(d, s.bytes);
    }
    break;
  case step::pause:
    if (!f.file) {
      until_drained(*d);
    }
    break;
  case step::resize:
    if (f.resize == resize_step::pipe) {
      // The kernel may refuse a size below what the pipe holds (EBUSY):
      // the plan asks, and the reader must cope with either answer.
      static_cast<void>(resize_pipe(d->ends.writer, s.amount));
    } else if (f.resize == resize_step::stop_output) {
      tcflow(d->ends.writer, TCOOFF);
      tcflow(d->ends.writer, TCOON);
    }
    break;
  case step::interrupt:
    if (!d->reader_done) {
      pthread_kill(d->reading_thread, SIGUSR1);
    }
    break;
  case step::sleep:
    std::this_thread::sleep_for(std::chrono::microseconds(s.amount));
    break;
  }
}

// The end of input, where the kind has one and the read waits for it.
void end_input(const family_traits &f, const reader_promise &promise,
               fed_descriptor *d) {
  switch (f.end) {
  case input_end::none:
    return;
  case input_end::close:
    close_writing_end(d);
    return;
  case input_end::empty_message:
    feed_message(d, "");
    return;
  case input_end::close_if_waited_for:
    if (promise.needs_end) {
      close_writing_end(d);
    }
    return;
  case input_end::hang_up_if_waited_for:
    if (promise.needs_end) {
      until_drained_for_a_while(*d);
      close_writing_end(d);
    }
    return;
  }
}

// A pipe cannot shrink below what it holds until that is read, which the
// reader, or the collection of the rest after it, is doing.
void run_writer(const plan &p, const reader_promise &promise,
                fed_descriptor *d) {
  const family_traits &f = traits_of(p.kind->made);
  const auto writes = static_cast<std::size_t>(
      std::count_if(p.steps.begin(), p.steps.end(),
                    [](const step &s) { return s.what == step::write; }));
  std::size_t written = 0;
  for (const step &s : p.steps) {
    if (s.what == step::write) {
      if (p.kind->resized_to != 0 && written == writes / 2) {
        feed_failed(d, "resize midway",
                    resize_pipe(d->ends.writer, p.kind->resized_to,
                                std::chrono::seconds(5)));
      }
      ++written;
    }
    take_step(f, s, d);
  }
  end_input(f, promise, d);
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

// The plan's descriptor, as the kind and the options have it before the
// read.
int make_for(const plan &p, const reader_options &options,
             descriptor_ends *ends) {
  if (const int error = make(p, ends); error != 0) {
    return error;
  }
  int error = 0;
  if (p.kind->nonblocking || options.nonblocking) {
    error = make_nonblocking(ends->reader);
  }
  if (error == 0 && p.kind->peek_offset_set) {
    error = set_peek_offset(ends->reader, static_cast<int>(p.start));
  }
  if (error != 0) {
    close_ends(ends);
  }
  return error;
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
  const descriptor_zero_held zero;
  reader_run run;
  read_harness harness(
      [&](descriptor_ends *ends) { return make_for(p, options, ends); });
  run.make_error = harness.make_error();
  if (run.make_error != 0) {
    return run;
  }
  const family_traits &f = traits_of(p.kind->made);
  const int reader = harness.descriptor().ends.reader;
  run.kind_error = kind_of(reader, &run.seen_as);
  run.flags_before = fcntl(reader, F_GETFL);
  harness.feed([&](fed_descriptor *d) { run_writer(p, promise, d); });
  run.read = harness.read(faults_for(*p.kind, options.faults));
  run.flags_after = fcntl(reader, F_GETFL);
  run.peek_offset_after = peek_offset(reader);
  if (f.messages) {
    run.rest = harness.messages_left();
  } else {
    run.rest = {
        harness.bytes_left({.expected = joined(promise.rest).size(),
                            .status_bytes = f.status_bytes,
                            .ends_quietly = [&] { return f.ends_quietly; }})};
  }
  harness.join();
  run.feed_failure = harness.descriptor().feed_failure;
  run.feed_error = harness.descriptor().feed_error;
  return run;
}
