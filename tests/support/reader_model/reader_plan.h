// SPDX-License-Identifier: MIT
// The one table of the kinds of descriptor the reader is checked on, and
// the plan of a run on one of them: where it starts and what its writer
// does. The kinds-by-shapes suite makes plans of its shapes; the reader
// fuzzer decodes its input as one. The byte code of each kind is fixed, so
// that a kind added later leaves every saved input meaning what it meant;
// tests/fuzz/reader_fuzzer.cpp has the table.
#ifndef TESSIVAR_TESTS_READER_PLAN_H
#define TESSIVAR_TESTS_READER_PLAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input.h"
#include "support/reader_model/reader_model.h"

// How a kind of descriptor is made and fed.
enum class family {
  file,
  direct_file, // opened O_DIRECT
  memfd,
  pipe,
  fifo,
  packet_pipe, // O_DIRECT: a packet to each write, of a page at most
  stream_socket,
  datagram_socket, // no end of input but the empty message sent last
  seqpacket_socket,
  canonical_terminal, // the slave side, fed through the master side
  extproc_terminal,   // the same, its line editing done elsewhere
  raw_terminal,
  terminal_master,        // fed through the raw slave side
  packet_terminal_master, // the same in packet mode
};

// What the system refuses the reader, through the fault injection of
// support/faults.h: what a real kernel does only in some families, or when
// it is out of files.
enum class refusal {
  none,
  peek_offsets, // the socket's family has none
  open_files,   // the whole system has reached its limit (ENFILE)
};

struct kind_traits {
  std::uint8_t code; // the plan's first byte
  const char *name;
  family made;
  input_kind seen_as; // what kind_of must name it
  bool nonblocking = false;
  bool peek_offset_set = false; // by an earlier reader, before the run
  refusal refused = refusal::none;
  // A pipe's size as made, 0 for the system's; and the size its writer
  // gives it once half the writes are done, 0 for none: the reader must
  // not trust the size it saw first.
  int pipe_size = 0;
  int resized_to = 0;
};

// The kind the byte `code` names, or nullptr where it names none.
const kind_traits *kind_of_code(std::uint8_t code);

// Every kind, in the order of their codes.
const std::vector<kind_traits> &every_kind();

// How the writer ends a family's input once it has written it all.
enum class input_end {
  none,          // a file holds all its bytes from the start
  close,         // its writing end closed
  empty_message, // an empty message: a datagram socket has no end else
  // Closed only where the read waits for the end: a sequenced-packet
  // socket's end reads as an empty message does, and a terminal's hang-up
  // drops what is queued.
  close_if_waited_for,
  hang_up_if_waited_for, // the same, once all that was typed is taken in
};

// What the writer's resize step does.
enum class resize_step {
  none,
  pipe, // F_SETPIPE_SZ, which the kernel may refuse while the pipe holds more
  // The slave side's output stopped and started again: in packet mode the
  // master side hears of each as a status report, with no data.
  stop_output,
};

// What the model and the harness know of a family; one row each, in the
// order of the enum.
struct family_traits {
  family made;
  unit_kind unit; // what the reader takes whole: a byte, message, packet, line
  // A file holds all its bytes from the start, and its start is where an
  // earlier reader left it.
  bool file = false;
  bool messages = false; // each write kept as a message, sent and received
  // A terminal's slave side typed into in lines: no line longer than 4095
  // bytes arrives whole, and no line reaches the reader before its end.
  // Its line discipline acts on control bytes and turns carriage returns
  // into line feeds, so a plan for it carries neither.
  bool typed = false;
  bool terminal = false; // either side of a pseudo-terminal: shorter plans
  bool bytewise = false; // read a byte at a time
  // Each read of what is left starts with a status byte.
  bool status_bytes = false;
  // The reader's end has no end of input while the writer's is open: what
  // is left ends where nothing more comes for a while.
  bool ends_quietly = false;
  input_end end = input_end::close;
  resize_step resize = resize_step::none;
  // The most bytes it holds while its reader lags: with EXTPROC a terminal
  // sees no line ends, and past 4095 bytes queued drops what comes.
  std::size_t most_held = SIZE_MAX;
};

const family_traits &traits_of(family f);

// The bytes a plan for a typed family carries at most, and `piece` with
// every byte that its line discipline would act on made a space.
constexpr std::size_t most_typed_bytes = 4095;
std::string typeable(std::string piece);

// What the writer does, in order.
struct step {
  enum { write, pause, resize, interrupt, sleep } what = write;
  std::string bytes{}; // for a write: one message, where the kind keeps them
  int amount = 0;      // a pipe's new size, or microseconds of sleep
  // A resize of a terminal's master side stops and restarts the slave
  // side's output instead, which packet mode reports.
};

struct plan {
  const kind_traits *kind = nullptr;
  // Of a file, the bytes an earlier reader took; of a socket whose peek
  // offset is set, that offset.
  std::size_t start = 0;
  std::vector<step> steps;
};

// The input as a plan: its first byte names the kind, its second the start,
// and each later byte is an operation in its top three bits and an
// argument in the other five. A plan of no kind has a null `kind`. A write
// to a kind of messages longer than a socket's send buffer takes, or than
// a typed kind holds, is cut; a typed kind's last line is ended.
plan decode(const std::uint8_t *data, std::size_t size);

// The units the kind hands out, in order, as the model takes them: each
// message (and the empty message that ends a datagram socket's input),
// each packet, or all the bytes as one.
std::vector<std::string> units_handed_out(const plan &p);

// The plan as text a person can read, a step a line.
std::string plan_text(const plan &p);

#endif
