#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }
}

void make_pipe(int fds[2]) { check(pipe2(fds, O_CLOEXEC) == 0, "pipe2"); }

// Makes `fd` the child's descriptor `target`, or closes `target` when `fd`
// is -1. Every `fd` is above 2 (see keep_standard_descriptors_open).
void place(int fd, int target) {
  if (fd < 0) {
    close(target);
  } else {
    dup2(fd, target);
  }
}

// A test run with a standard descriptor closed would get its pipes on 0, 1
// or 2, where the child's own standard descriptors must go.
void keep_standard_descriptors_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      check(open("/dev/null", O_RDWR) == fd, "open /dev/null");
    }
  }
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const std::string &path, int in_fd, int out_fd,
                             int err_fd) {
  // The test process ignores SIGPIPE; an ignored signal would survive exec.
  signal(SIGPIPE, SIG_DFL);
  place(in_fd, 0);
  place(out_fd, 1);
  place(err_fd, 2);
  execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
  _exit(127);
}

} // namespace

input_source from_text(std::string text) {
  return [text = std::move(text),
          at = std::size_t{0}](char *buffer, std::size_t size) mutable {
    const std::size_t n = std::min(size, text.size() - at);
    text.copy(buffer, n, at);
    at += n;
    return n;
  };
}

run_result run_program(const std::string &path, const run_options &options) {
  signal(SIGPIPE, SIG_IGN);
  keep_standard_descriptors_open();
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2];
  if (options.in == stdin_kind::pipe) {
    make_pipe(in);
  }
  int child_out = -1;
  if (options.out == stdout_kind::dev_full) {
    child_out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    check(child_out >= 0, "open /dev/full");
  } else if (options.out != stdout_kind::closed) {
    make_pipe(out);
    child_out = out[1];
  }
  make_pipe(err);

  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    exec_child(path, in[0], child_out, err[1]);
  }
  for (int fd : {in[0], child_out, err[1]}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  if (options.out == stdout_kind::reader_gone) {
    close(out[0]);
    out[0] = -1;
  }

  run_result result;
  std::vector<char> chunk(1 << 16);
  std::size_t pending = 0; // bytes of chunk not yet written to the child
  std::size_t offset = 0;
  int to_child = in[1];
  if (to_child >= 0) {
    check(fcntl(to_child, F_SETFL, O_NONBLOCK) == 0, "fcntl");
  }
  std::string *sinks[] = {&result.out, &result.err};
  int from_child[] = {out[0], err[0]};
  while (to_child >= 0 || from_child[0] >= 0 || from_child[1] >= 0) {
    pollfd fds[3];
    fds[0] = {to_child, POLLOUT, 0};
    fds[1] = {from_child[0], POLLIN, 0};
    fds[2] = {from_child[1], POLLIN, 0};
    check(poll(fds, 3, -1) >= 0 || errno == EINTR, "poll");
    if (to_child >= 0 && fds[0].revents != 0) {
      if (pending == 0 && options.input) {
        pending = options.input(chunk.data(), chunk.size());
        offset = 0;
      }
      ssize_t n =
          pending == 0 ? 0 : write(to_child, chunk.data() + offset, pending);
      // The end of input, or a child that stopped reading, ends the feed.
      if (pending == 0 || (n < 0 && errno == EPIPE)) {
        close(to_child);
        to_child = -1;
      } else if (n > 0) {
        offset += static_cast<std::size_t>(n);
        pending -= static_cast<std::size_t>(n);
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (from_child[i] >= 0 && fds[i + 1].revents != 0) {
        char buffer[4096];
        const ssize_t n = read(from_child[i], buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
          close(from_child[i]);
          from_child[i] = -1;
        }
      }
    }
  }

  int status = 0;
  rusage usage{};
  check(wait4(pid, &status, 0, &usage) == pid, "wait4");
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}
