// SPDX-License-Identifier: MIT
#include "support/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <utility>

#include "support/base/descriptors.h"
#include "support/base/machine.h"
#include "support/base/temporary.h"

namespace {

// Throws, naming `what` and errno, where `ok` is false.
void check(bool ok, const char *what) { check_made(ok ? 0 : errno, what); }

// The two ends of a new descriptor pair, made by `make`, which must
// succeed.
template <typename Make> descriptor_ends made(const char *what, Make make) {
  descriptor_ends ends;
  check_made(make(&ends), what);
  return ends;
}

descriptor_ends new_pipe() {
  return made("pipe2", [](descriptor_ends *e) { return make_pipe(0, e); });
}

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

} // namespace

std::vector<std::string> program_command(const std::string &path) {
  const char *chosen = std::getenv("TESSIVAR_PROGRAM");
  std::vector<std::string> command = chosen != nullptr && path == chosen
                                         ? emulator_words()
                                         : build_emulator_words();
  command.push_back(path);
  return command;
}

std::string program_under_test(const std::string &built) {
  const char *chosen = std::getenv("TESSIVAR_PROGRAM");
  return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

input_source from_text(std::string text) {
  return [text = std::move(text),
          at = std::size_t{0}](char *buffer, std::size_t size) mutable {
    const std::size_t n = std::min(size, text.size() - at);
    text.copy(buffer, n, at);
    at += n;
    return n;
  };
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

namespace {

// The parent's ends of a started child's standard descriptors; -1 where
// there is none.
struct child {
  pid_t pid = -1;
  int to_child = -1; // the feeding end of its input pipe
  int from_out = -1; // the reading end of its output
  int from_err = -1; // the reading end of its standard error
  int out_file = -1; // its output, when that goes to a file
};

// The descriptor the child gets as standard input, and the parent's
// feeding end of it (or -1).
int child_input(const run_options &options, int *to_child) {
  if (options.in == stdin_kind::given) {
    return options.in_fd;
  }
  if (options.in == stdin_kind::closed) {
    return -1;
  }
  const descriptor_ends in = new_pipe();
  if (options.nonblocking_input) {
    check(fcntl(in.reader, F_SETFL, O_NONBLOCK) == 0, "fcntl");
  }
  *to_child = in.writer;
  return in.reader;
}

// The descriptor the child gets as standard output; `c` receives the
// parent's end of it.
int child_output(const run_options &options, child &c) {
  descriptor_ends out;
  switch (options.out) {
  case stdout_kind::dev_full:
  case stdout_kind::dev_null: {
    const char *name =
        options.out == stdout_kind::dev_full ? "/dev/full" : "/dev/null";
    const int fd = open(name, O_WRONLY | O_CLOEXEC);
    check(fd >= 0, name);
    return fd;
  }
  case stdout_kind::closed:
    return -1;
  case stdout_kind::file:
    c.out_file = temporary_file();
    return c.out_file;
  case stdout_kind::full_pipe:
    out = made("a full pipe", make_full_pipe);
    break;
  case stdout_kind::messages:
  case stdout_kind::stream_socket:
    out = made("a socket pair", [&](descriptor_ends *e) {
      return make_socket_pair(
          options.out == stdout_kind::messages ? SOCK_SEQPACKET : SOCK_STREAM,
          e, false);
    });
    break;
  case stdout_kind::full_socket:
  case stdout_kind::timed_socket:
    out = made("a full socket", [&](descriptor_ends *e) {
      return make_full_socket(options.out == stdout_kind::timed_socket, e);
    });
    break;
  case stdout_kind::fifo:
    out = made("a named pipe", make_fifo);
    break;
  case stdout_kind::terminal:
    // The master side is read: what the raw slave side is given arrives
    // there unchanged.
    out = made("a pseudo-terminal", [](descriptor_ends *e) {
      return make_terminal_master(false, e);
    });
    break;
  case stdout_kind::pipe:
  case stdout_kind::reader_gone:
    out = new_pipe();
    break;
  }
  if (options.out == stdout_kind::reader_gone) {
    close(out.reader);
  } else {
    c.from_out = out.reader;
  }
  return out.writer;
}

child start(const std::string &path, const run_options &options) {
  signal(SIGPIPE, SIG_IGN);
  keep_standard_descriptors_open();
  child c;
  const int child_in = child_input(options, &c.to_child);
  const int child_out = child_output(options, c);
  const descriptor_ends err = new_pipe();
  c.from_err = err.reader;

  std::vector<std::string> environment_text = options.environment;
  std::vector<char *> environment(environment_text.size() + 1, nullptr);
  std::transform(environment_text.begin(), environment_text.end(),
                 environment.begin(),
                 [](std::string &variable) { return variable.data(); });

  c.pid = fork();
  check(c.pid >= 0, "fork");
  if (c.pid == 0) {
    exec_child(path, child_in, child_out, err.writer, options,
               options.environment.empty() ? environ : environment.data());
  }
  for (const int fd : {child_in, child_out, err.writer}) {
    if (fd >= 0 && fd != c.out_file && fd != options.in_fd) {
      close(fd);
    }
  }
  return c;
}

// Input waiting to be written to the child.
struct feed {
  input_source source;
  std::vector<char> chunk = std::vector<char>(1 << 16);
  std::size_t offset = 0;
  std::size_t pending = 0;
};

// Writes what the child can take now; closes `to_child` at the end of the
// input or once the child has stopped reading.
void feed_some(feed &f, int &to_child) {
  if (f.pending == 0 && f.source) {
    f.pending = f.source(f.chunk.data(), f.chunk.size());
    f.offset = 0;
  }
  const ssize_t n = f.pending == 0
                        ? 0
                        : write(to_child, f.chunk.data() + f.offset, f.pending);
  if (f.pending == 0 || (n < 0 && errno == EPIPE)) {
    close(to_child);
    to_child = -1;
  } else if (n > 0) {
    f.offset += static_cast<std::size_t>(n);
    f.pending -= static_cast<std::size_t>(n);
  }
}

// Appends what `from` has to `sink`; closes it at its end. Returns whether
// a read took something.
bool collect_some(int &from, std::string &sink) {
  // Room for the longest message: a shorter read would cut it.
  static char buffer[1 << 16];
  const ssize_t n = read(from, buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  close(from);
  from = -1;
  return false;
}

// Feeds the input and collects the output at once, so that neither side can
// fill a pipe and wait for the other.
void exchange(child &c, const run_options &options, run_result &result) {
  feed f{options.input};
  if (c.to_child >= 0) {
    check(fcntl(c.to_child, F_SETFL, O_NONBLOCK) == 0, "fcntl");
  }
  while (c.to_child >= 0 || c.from_out >= 0 || c.from_err >= 0) {
    pollfd fds[3] = {{c.to_child, POLLOUT, 0},
                     {c.from_out, POLLIN, 0},
                     {c.from_err, POLLIN, 0}};
    check(poll(fds, 3, -1) >= 0 || errno == EINTR, "poll");
    if (c.to_child >= 0 && fds[0].revents != 0) {
      feed_some(f, c.to_child);
    }
    if (c.from_out >= 0 && fds[1].revents != 0 &&
        collect_some(c.from_out, result.out)) {
      ++result.out_writes;
    }
    if (c.from_err >= 0 && fds[2].revents != 0) {
      collect_some(c.from_err, result.err);
    }
  }
}

// What the kernel counted of a child that has ended but is not yet reaped.
long write_calls_of(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string name; io >> name;) {
    long value = 0;
    io >> value;
    if (name == "syscw:") {
      return value;
    }
  }
  return -1;
}

void wait_for(const child &c, run_result &result) {
  siginfo_t ended{};
  check(waitid(P_PID, static_cast<id_t>(c.pid), &ended, WEXITED | WNOWAIT) == 0,
        "waitid");
  result.write_calls = write_calls_of(c.pid);
  int status = 0;
  rusage usage{};
  check(wait4(c.pid, &status, 0, &usage) == c.pid, "wait4");
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.max_rss_kib = usage.ru_maxrss;
  if (c.out_file >= 0) {
    result.out = contents_of(c.out_file);
    close(c.out_file);
  }
}

} // namespace

run_result run_program(const std::string &path, const run_options &options) {
  child c = start(path, options);
  if (options.while_running) {
    options.while_running(c.pid, c.to_child, c.from_out);
  }
  run_result result;
  exchange(c, options, result);
  wait_for(c, result);
  return result;
}
