// Runs the built program as a child process, the way a shell would, and
// collects everything it wrote.
#ifndef TESSIVAR_TESTS_PROCESS_H
#define TESSIVAR_TESTS_PROCESS_H

#include <cstddef>
#include <functional>
#include <string>

// Fills `buffer` with up to `size` bytes of input and returns how many; 0
// ends the input.
using input_source = std::function<std::size_t(char *buffer, std::size_t size)>;

// All of `text`, then end of input.
input_source from_text(std::string text);

enum class stdin_kind { pipe, closed };
enum class stdout_kind {
  pipe,        // captured
  dev_full,    // every write fails with ENOSPC
  closed,      // descriptor 1 not open at all
  reader_gone, // a pipe whose reading end is already closed
};

struct run_options {
  input_source input{}; // with stdin_kind::pipe; none means empty input
  stdin_kind in = stdin_kind::pipe;
  stdout_kind out = stdout_kind::pipe;
};

struct run_result {
  std::string out;
  std::string err;
  int exit_code = -1;   // -1 unless it exited
  int signal = 0;       // the signal that ended it, or 0
  long max_rss_kib = 0; // peak resident memory of the child
};

run_result run_program(const std::string &path, const run_options &options);

#endif
