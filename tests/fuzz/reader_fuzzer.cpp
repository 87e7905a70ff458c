// SPDX-License-Identifier: MIT
// libFuzzer target: any bytes, read as a kind of descriptor, the bytes a
// writer puts on it and the writer's schedule, must give the value and
// leave for the next reader what the model of the reader's promises says:
// the rest, the descriptor's status flags, a socket's peek offset, and no
// descriptor of the reader's own left open.
//
// The input's first byte names the kind. The codes are fixed, so a new
// kind takes a new code and every saved input keeps its meaning; a byte
// that names no kind makes an input that is not run.
//
//   code  kind
//   0     file
//   1     memfd
//   2     pipe
//   3     non-blocking pipe
//   4     packet-mode pipe
//   5     stream socket
//   6     non-blocking stream socket
//   7     datagram socket
//   8     sequenced-packet socket
//   9     file opened O_DIRECT
//   10    non-blocking datagram socket
//   11    non-blocking sequenced-packet socket
//   12    stream socket with its peek offset set
//   13    datagram socket with its peek offset set
//   14    sequenced-packet socket with its peek offset set
//   15    raw terminal
//   16    master side of a pseudo-terminal
//   17    master side of a pseudo-terminal in packet mode
//   18    sequenced-packet socket of a family without peek offsets
//   19    datagram socket of a family without peek offsets
//   20    pipe while the system is out of open files
//   21    FIFO
//   22    canonical terminal
//   23    canonical terminal with EXTPROC
//   24    pipe grown by its writer
//   25    pipe shrunk by its writer
//
// Codes 18 to 20 are made by putting faults into the reader's calls
// (support/faults/faults.h): a family without peek offsets refuses SO_PEEK_OFF,
// and a system out of open files refuses the reader a pipe of its own.
// A pipe grown or shrunk is resized by its writer before the middle one
// of its writes. A canonical terminal, with or without EXTPROC, is typed
// into: at most 4095 bytes, each control byte and carriage return made a
// space, and a line feed at the end where there is none.
//
// The second byte is the start: the bytes an earlier reader took of a
// file (64 times the byte for O_DIRECT, so that reads start off a block),
// or the peek offset an earlier reader left on a socket. Each later byte
// is one of the writer's operations, in its top three bits:
//
//   bits  operation      the other five bits, n
//   000   bytes          n + 1 bytes follow, written as they are
//   001   a run          of class n & 7 (digits, space, tab, line feed,
//                        letter, \r\v\f, nines, high bytes); the next byte
//                        m gives its length, (m + 1) << {0, 6, 12, 14}[n >> 3]
//   010   end the piece  as one write, or message; an empty one where n is
//                        odd
//   011   pause          until the reader has taken what is queued
//   100   resize         a pipe to 4096 << (n % 9) bytes; at a master side,
//                        stop and restart the slave side's output
//   101   interrupt      the reader's call with a signal
//   110   sleep          50 n microseconds
//   111   one byte       of a small alphabet of digits, white space and
//                        others
//
// build/<preset>/tests/reader_input_text FILE... prints inputs as text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/reader_check/reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string mismatch = check_reader(data, size).mismatch;
  if (!mismatch.empty()) {
    std::fprintf(stderr, "mismatch: %s\n", mismatch.c_str());
    std::abort();
  }
  return 0;
}
