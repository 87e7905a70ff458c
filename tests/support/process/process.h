// SPDX-License-Identifier: MIT
// Runs the built program as a child process, the way a shell would, and
// collects everything it wrote.
#ifndef TESSIVAR_TESTS_PROCESS_H
#define TESSIVAR_TESTS_PROCESS_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Fills `buffer` with up to `size` bytes of input and returns how many; 0
// ends the input.
using input_source = std::function<std::size_t(char *buffer, std::size_t size)>;

// All of `text`, then end of input.
input_source from_text(std::string text);

enum class stdin_kind {
  pipe, // fed from run_options::input
  closed,
  given, // run_options::in_fd, which stays the caller's to read on from
};
enum class stdout_kind {
  pipe,          // captured
  dev_full,      // every write fails with ENOSPC
  closed,        // descriptor 1 not open at all
  reader_gone,   // a pipe whose reading end is already closed
  full_pipe,     // captured, but non-blocking and full when the child starts
  file,          // captured through a regular file
  messages,      // captured through a sequenced-packet socket, a write to a
                 // message, so that run_result::out_writes counts them
  fifo,          // captured through a named pipe
  stream_socket, // captured through a stream socket
  full_socket,   // captured, but a non-blocking stream socket, full when the
                 // child starts
  timed_socket,  // captured, but a blocking stream socket with a send
                 // timeout, full when the child starts
  terminal,      // captured from the master side of a raw pseudo-terminal
  dev_null,      // every write taken, nothing kept
};

struct run_options {
  input_source input{}; // with stdin_kind::pipe; none means empty input
  stdin_kind in = stdin_kind::pipe;
  int in_fd = -1;                 // with stdin_kind::given
  bool nonblocking_input = false; // the child's end of the input pipe
  stdout_kind out = stdout_kind::pipe;
  // The child's whole environment; empty means this process's own.
  std::vector<std::string> environment{};
  // Runs in the child just before exec, for limits and signal dispositions.
  std::function<void()> in_child{};
  // Runs in the parent once the child has started, before its input is fed
  // and its output collected: the feeding end of the input pipe (or -1) and
  // the reading end of the output pipe (or -1).
  std::function<void(pid_t pid, int to_child, int from_child)> while_running{};
};

struct run_result {
  std::string out;
  std::string err;
  int exit_code = -1;    // -1 unless it exited
  int signal = 0;        // the signal that ended it, or 0
  long max_rss_kib = 0;  // peak resident memory of the child
  int out_writes = 0;    // with stdout_kind::messages
  long write_calls = -1; // the write calls the child made, all descriptors
                         // together, or -1 where the kernel does not count
};

// Output is collected while the input is fed, so neither side can fill a
// pipe and wait for the other.
run_result run_program(const std::string &path, const run_options &options);

// The program the suites run: the one named by the environment variable
// TESSIVAR_PROGRAM when it is set (an installed one, say), else `built`.
std::string program_under_test(const std::string &built);

// The words that start the program at `path`: in a cross build the
// emulator's first, then the path.
std::vector<std::string> program_command(const std::string &path);

// The scheduler state letter of a process ('S' while it sleeps in a call
// such as read, 'R' while it runs), or '?' once it is gone.
char process_state(pid_t pid);

#endif
