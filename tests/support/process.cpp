// SPDX-License-Identifier: MIT
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

// A pipe whose writing end is non-blocking and already full.
void make_full_pipe(int fds[2]) {
  make_pipe(fds);
  check(fcntl(fds[1], F_SETFL, O_NONBLOCK) == 0, "fcntl");
  const std::string block(4096, 'f');
  while (write(fds[1], block.data(), block.size()) > 0) {
  }
  // A pipe with less room than a whole block takes single bytes still.
  while (write(fds[1], "f", 1) > 0) {
  }
  check(errno == EAGAIN, "filling a pipe");
}

// The test process is single-threaded, so the child may run any code
// between fork and exec.
[[noreturn]] void exec_child(const std::string &path, int in_fd, int out_fd,
                             int err_fd, const run_options &options,
                             char *const *environment) {
  // The test process ignores SIGPIPE; an ignored signal would survive exec.
  signal(SIGPIPE, SIG_DFL);
  place(in_fd, 0);
  place(out_fd, 1);
  place(err_fd, 2);
  if (options.in_child) {
    options.in_child();
  }
  std::vector<std::string> command = program_command(path);
  std::vector<char *> argv(command.size() + 1, nullptr);
  std::transform(command.begin(), command.end(), argv.begin(),
                 [](std::string &word) { return word.data(); });
  execve(argv[0], argv.data(), environment);
  _exit(127);
}

// Everything the descriptor still has for us: the output that went to a
// regular file.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = pread(fd, buffer, sizeof buffer,
                    static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

} // namespace

std::vector<std::string> program_command(const std::string &path) {
  // The emulator's words, separated by spaces.
  std::vector<std::string> command;
  std::istringstream emulator(TESSIVAR_EMULATOR);
  for (std::string word; emulator >> word;) {
    command.push_back(word);
  }
  command.push_back(path);
  return command;
}

std::string program_under_test(const std::string &built) {
  const char *chosen = std::getenv("TESSIVAR_PROGRAM");
  return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

bool under_emulation() { return program_command("").size() > 1; }

input_source from_text(std::string text) {
  return [text = std::move(text),
          at = std::size_t{0}](char *buffer, std::size_t size) mutable {
    const std::size_t n = std::min(size, text.size() - at);
    text.copy(buffer, n, at);
    at += n;
    return n;
  };
}

std::string temporary_directory() {
  const char *folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

int temporary_file() {
  std::string name = temporary_directory() + "/tessivar-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  check(fd >= 0, "mkostemp");
  unlink(name.c_str());
  return fd;
}

char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the command name, which is in parentheses and may
  // hold spaces itself.
  const std::size_t close = line.rfind(") ");
  return close == std::string::npos || close + 2 >= line.size()
             ? '?'
             : line[close + 2];
}

run_result run_program(const std::string &path, const run_options &options) {
  signal(SIGPIPE, SIG_IGN);
  keep_standard_descriptors_open();
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2];
  int child_in = -1;
  if (options.in == stdin_kind::pipe) {
    make_pipe(in);
    child_in = in[0];
    if (options.nonblocking_input) {
      check(fcntl(child_in, F_SETFL, O_NONBLOCK) == 0, "fcntl");
    }
  } else if (options.in == stdin_kind::given) {
    child_in = options.in_fd;
  }
  int child_out = -1;
  int out_file = -1;
  switch (options.out) {
  case stdout_kind::dev_full:
    child_out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    check(child_out >= 0, "open /dev/full");
    break;
  case stdout_kind::closed:
    break;
  case stdout_kind::file: {
    out_file = temporary_file();
    child_out = out_file;
    break;
  }
  case stdout_kind::full_pipe:
    make_full_pipe(out);
    child_out = out[1];
    break;
  case stdout_kind::messages:
    check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out) == 0,
          "socketpair");
    child_out = out[1];
    break;
  default:
    make_pipe(out);
    child_out = out[1];
  }
  make_pipe(err);

  std::vector<std::string> environment_text = options.environment;
  std::vector<char *> environment(environment_text.size() + 1, nullptr);
  std::transform(environment_text.begin(), environment_text.end(),
                 environment.begin(),
                 [](std::string &variable) { return variable.data(); });

  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    exec_child(path, child_in, child_out, err[1], options,
               options.environment.empty() ? environ : environment.data());
  }
  for (int fd : {in[0], child_out, err[1]}) {
    if (fd >= 0 && fd != out_file) {
      close(fd);
    }
  }
  if (options.out == stdout_kind::reader_gone) {
    close(out[0]);
    out[0] = -1;
  }
  if (options.while_running) {
    options.while_running(pid, in[1], out[0]);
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
        // Room for the longest message: a shorter read would cut it.
        char buffer[1 << 16];
        const ssize_t n = read(from_child[i], buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
          result.out_writes += i == 0 ? 1 : 0;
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
  if (out_file >= 0) {
    result.out = read_all(out_file);
    close(out_file);
  }
  return result;
}
