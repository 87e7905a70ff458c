// SPDX-License-Identifier: MIT
#include "support/reader_model/reader_plan.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// Long runs are cheap to ask for, but a run stays within a few MiB; a
// terminal is read a byte at a time, so it gets less.
constexpr std::size_t most_bytes = std::size_t{12} << 20;
constexpr std::size_t most_terminal_bytes = std::size_t{64} << 10;
// Within a socket's send buffer, and longer than the reader's buffer.
constexpr std::size_t most_message = 100000;

using ik = input_kind;

// Rows are filled by position, so one that sets a late field writes out those before it: the pipe
// grown by its writer spells two `false` and `refusal::none` to reach its sizes. kind_of_code
// takes the first match, so a repeated code would hide the later row.
const std::vector<kind_traits> kinds = {
    {0, "file", family::file, ik::file},
    {1, "memfd", family::memfd, ik::file},
    {2, "pipe", family::pipe, ik::pipe},
    {3, "non-blocking pipe", family::pipe, ik::pipe, true},
    {4, "packet-mode pipe", family::packet_pipe, ik::pipe},
    {5, "stream socket", family::stream_socket, ik::stream_socket},
    {6, "non-blocking stream socket", family::stream_socket, ik::stream_socket,
     true},
    {7, "datagram socket", family::datagram_socket, ik::message_socket},
    {8, "sequenced-packet socket", family::seqpacket_socket,
     ik::message_socket},
    {9, "file opened O_DIRECT", family::direct_file, ik::direct_file},
    {10, "non-blocking datagram socket", family::datagram_socket,
     ik::message_socket, true},
    {11, "non-blocking sequenced-packet socket", family::seqpacket_socket,
     ik::message_socket, true},
    {12, "stream socket with its peek offset set", family::stream_socket,
     ik::stream_socket, false, true},
    {13, "datagram socket with its peek offset set", family::datagram_socket,
     ik::message_socket, false, true},
    {14, "sequenced-packet socket with its peek offset set",
     family::seqpacket_socket, ik::message_socket, false, true},
    {15, "raw terminal", family::raw_terminal, ik::raw_terminal},
    {16, "master side of a pseudo-terminal", family::terminal_master,
     ik::terminal_master},
    {17, "master side of a pseudo-terminal in packet mode",
     family::packet_terminal_master, ik::terminal_master},
    {18, "sequenced-packet socket of a family without peek offsets",
     family::seqpacket_socket, ik::message_socket, false, false,
     refusal::peek_offsets},
    {19, "datagram socket of a family without peek offsets",
     family::datagram_socket, ik::message_socket, false, false,
     refusal::peek_offsets},
    {20, "pipe while the system is out of open files", family::pipe, ik::pipe,
     false, false, refusal::open_files},
    {21, "FIFO", family::fifo, ik::pipe},
    {22, "canonical terminal", family::canonical_terminal, ik::terminal},
    {23, "canonical terminal with EXTPROC", family::extproc_terminal,
     ik::raw_terminal},
    {24, "pipe grown by its writer", family::pipe, ik::pipe, false, false,
     refusal::none, 4096, 1 << 20},
    {25, "pipe shrunk by its writer", family::pipe, ik::pipe, false, false,
     refusal::none, 1 << 20, 4096},
};

using fe = input_end;
using rs = resize_step;
using uk = unit_kind;

// A field left out keeps its default from family_traits: a row that names no end, such as those of
// pipes and terminal masters, ends by closing the writer. traits_of indexes this table by the
// enum's value and throws on a row out of place.
const family_traits families[] = {
    {.made = family::file, .unit = uk::byte, .file = true, .end = fe::none},
    {.made = family::direct_file,
     .unit = uk::byte,
     .file = true,
     .end = fe::none},
    {.made = family::memfd, .unit = uk::byte, .file = true, .end = fe::none},
    {.made = family::pipe, .unit = uk::byte, .resize = rs::pipe},
    {.made = family::fifo, .unit = uk::byte},
    {.made = family::packet_pipe, .unit = uk::packet, .resize = rs::pipe},
    {.made = family::stream_socket, .unit = uk::byte},
    {.made = family::datagram_socket,
     .unit = uk::message,
     .messages = true,
     .end = fe::empty_message},
    {.made = family::seqpacket_socket,
     .unit = uk::message,
     .messages = true,
     .end = fe::close_if_waited_for},
    {.made = family::canonical_terminal,
     .unit = uk::line,
     .typed = true,
     .terminal = true,
     .ends_quietly = true,
     .end = fe::hang_up_if_waited_for},
    {.made = family::extproc_terminal,
     .unit = uk::line,
     .typed = true,
     .terminal = true,
     .bytewise = true,
     .ends_quietly = true,
     .end = fe::hang_up_if_waited_for,
     .most_held = most_typed_bytes},
    {.made = family::raw_terminal,
     .unit = uk::line,
     .terminal = true,
     .bytewise = true,
     .ends_quietly = true,
     .end = fe::hang_up_if_waited_for},
    {.made = family::terminal_master,
     .unit = uk::byte,
     .terminal = true,
     .bytewise = true,
     .resize = rs::stop_output},
    {.made = family::packet_terminal_master,
     .unit = uk::byte,
     .terminal = true,
     .bytewise = true,
     .status_bytes = true,
     .resize = rs::stop_output},
};

// `length` bytes of one class: digits, each of the six white space bytes,
// a letter, or a high byte.
std::string run_of(unsigned what, std::size_t length) {
  // Only the low three bits of `what` count. decode passes its whole argument, whose upper two
  // bits it uses itself to scale the length.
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

// The start the second byte gives: O_DIRECT files reach past a few
// blocks, so that reads start off the alignment.
std::size_t start_of(const kind_traits &k, std::uint8_t byte) {
  // Byte 9 means 576 for a direct file and 9 for any other family; the greatest start is 255 * 64
  // = 16320.
  return k.made == family::direct_file ? std::size_t{byte} * 64 : byte;
}

// Bytes shown as C would write them, at most `most` of them.
std::string escaped(const std::string &bytes, std::size_t most) {
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < std::min(bytes.size(), most); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
    case '\n':
      text += "\\n";
      break;
    case '\t':
      text += "\\t";
      break;
    case '\r':
      text += "\\r";
      break;
    case '\\':
      text += "\\\\";
      break;
    case '"':
      text += "\\\"";
      break;
    default:
      if (c >= 0x20 && c < 0x7f) {
        text += static_cast<char>(c);
      } else {
        text.append("\\x").append(1, hex[c >> 4]).append(1, hex[c & 15]);
      }
    }
  }
  // `most` counts bytes of the input, not characters of the text, which can be four times as long.
  // Exactly `most` bytes show whole, with no dots.
  if (bytes.size() > most) {
    text += "...";
  }
  return text;
}

// The bytes a plan for the family writes at most. A typed one keeps a
// byte for the line feed that ends its last line.
std::size_t most_written(family f) {
  // Asked first because the typed families are terminals too: the other way round they would get
  // 65536 bytes in place of 4094.
  if (traits_of(f).typed) {
    return most_typed_bytes - 1;
  }
  return traits_of(f).terminal ? most_terminal_bytes : most_bytes;
}

// `piece` as one write, or as messages that each fit the send buffer.
void push_writes(plan *p, const std::string &piece) {
  // Outside the message families the limit is the piece's own size, so one write takes it all. A
  // message piece of 250000 bytes becomes writes of 100000, 100000 and 50000.
  const std::size_t most =
      traits_of(p->kind->made).messages ? most_message : piece.size();
  std::size_t at = 0;
  // The body runs before the test so that an empty piece still gives one write, of no bytes: that
  // is how a plan sends an empty message.
  do {
    p->steps.push_back({.what = step::write, .bytes = piece.substr(at, most)});
    at += most;
  } while (at < piece.size());
}

} // namespace

const kind_traits *kind_of_code(std::uint8_t code) {
  const auto found =
      std::find_if(kinds.begin(), kinds.end(),
                   [=](const kind_traits &k) { return k.code == code; });
  return found == kinds.end() ? nullptr : &*found;
}

const std::vector<kind_traits> &every_kind() { return kinds; }

const family_traits &traits_of(family f) {
  // Checks the number of rows only, and counts on packet_terminal_master being the enum's last
  // value; a family added after it has to be named here. The order is checked at each call, by the
  // row's own `made`.
  static_assert(std::size(families) ==
                    static_cast<std::size_t>(family::packet_terminal_master) +
                        1,
                "a row for each family");
  const family_traits &t = families[static_cast<std::size_t>(f)];
  return t.made == f ? t : throw std::logic_error("families out of order");
}

std::string typeable(std::string piece) {
  for (char &c : piece) {
    // Compared as unsigned, or a high byte such as 0xff could count as below 0x20 and be lost. One
    // byte replaces one, so the length stays as decode counted it.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f') ||
        byte == 0x7f) {
      c = ' ';
    }
  }
  return piece;
}

plan decode(const std::uint8_t *data, std::size_t size) {
  plan p;
  if (size == 0 || (p.kind = kind_of_code(data[0])) == nullptr) {
    return {};
  }
  std::size_t at = 1;
  if (at < size) {
    p.start = start_of(*p.kind, data[at++]);
  }
  const family f = p.kind->made;
  const bool typed = traits_of(f).typed;
  const std::size_t most = most_written(f);
  std::string piece;
  // Counted over the whole plan, not for each piece: once `most` is reached, later bytes are
  // dropped while pauses, resizes and other steps are still decoded.
  std::size_t total = 0;
  // The last byte added, kept apart because `piece` is emptied whenever it becomes a write.
  char last = '\0';
  const auto add = [&](const std::string &bytes) {
    // Never more than what is left, so `most - total` cannot wrap below zero. With nothing left
    // `n` is 0, and neither the piece nor `last` changes.
    const std::size_t n = std::min(most - total, bytes.size());
    piece.append(typed ? typeable(bytes.substr(0, n)) : bytes.substr(0, n));
    total += n;
    last = n > 0 ? piece.back() : last;
  };
  // Ends the piece; an empty one only where asked for, as an empty
  // message.
  const auto end_piece = [&](bool even_empty) {
    if (!piece.empty() || even_empty) {
      push_writes(&p, piece);
      piece.clear();
    }
  };
  // Indexed by the argument's upper two bits. With the length byte the runs go from 1 to 256
  // bytes, 64 to 16384, 4 KiB to 1 MiB, and 16 KiB to 4 MiB; three of the longest fill a plan of
  // 12 MiB.
  static constexpr int shifts[4] = {0, 6, 12, 14};
  while (at < size) {
    // The byte 0x85 is operation 4 with argument 5: a resize to 4096 << 5 = 131072.
    const unsigned operation = data[at] >> 5;
    const unsigned argument = data[at] & 31U;
    ++at;
    switch (operation) {
    case 0: {
      // Arguments 0 to 31 stand for 1 to 32 bytes copied from the input, or fewer where it ends.
      // They are then skipped, so that they are not read as operations.
      const std::size_t n = std::min<std::size_t>(argument + 1, size - at);
      add(std::string(reinterpret_cast<const char *>(data + at), n));
      at += n;
      break;
    }
    case 1: {
      // A length byte missing at the end counts as 0. The bytes 0x2b 0x01 give class 3 and shift
      // 6: (1 + 1) << 6 = 128 line feeds.
      const std::size_t n = at < size ? data[at++] : 0;
      add(run_of(argument, (n + 1) << shifts[argument >> 3]));
      break;
    }
    case 2:
      end_piece((argument & 1U) != 0);
      break;
    case 3:
      // The bytes gathered so far become a write first, here and before each other step that is
      // not a write, so that the steps keep the input's order.
      end_piece(false);
      p.steps.push_back({.what = step::pause});
      break;
    case 4:
      end_piece(false);
      // Nine sizes, from 4096 to 1048576; argument 9 comes round to 4096 again.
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
      // Five bits reach exactly the 32 entries. The count is given because one entry is a zero
      // byte, which a C string would lose.
      add(std::string(1, singles[argument]));
      break;
    }
  }
  // A plan with no typed bytes gets a line feed as well, since `last` starts as a zero byte. After
  // a full 4094 bytes this one makes 4095.
  if (typed && last != '\n') {
    piece += '\n';
  }
  end_piece(false);
  return p;
}

std::vector<std::string> units_handed_out(const plan &p) {
  std::vector<std::string> writes;
  for (const step &s : p.steps) {
    if (s.what == step::write) {
      writes.push_back(s.bytes);
    }
  }
  // The plan must have a kind: unlike plan_text, this does not look for a null one.
  const family_traits &f = traits_of(p.kind->made);
  // Datagrams "a" and "b" come out as three units, the third empty. A sequenced-packet socket gets
  // no such unit, since its row names another end.
  if (f.end == input_end::empty_message) {
    writes.emplace_back();
  }
  return units_of(f.unit, writes);
}

std::string plan_text(const plan &p) {
  if (p.kind == nullptr) {
    return "no kind: nothing is read\n";
  }
  std::string text = std::string(p.kind->name)
                         .append(", start ")
                         .append(std::to_string(p.start))
                         .append("\n");
  for (const step &s : p.steps) {
    switch (s.what) {
    case step::write:
      text.append("write ")
          .append(std::to_string(s.bytes.size()))
          .append(" bytes \"")
          .append(escaped(s.bytes, 60))
          .append("\"\n");
      break;
    case step::pause:
      text += "pause until the reader has taken what is queued\n";
      break;
    case step::resize:
      text.append("resize a pipe to ")
          .append(std::to_string(s.amount))
          .append(" bytes, or stop and restart a terminal's output\n");
      break;
    case step::interrupt:
      text += "interrupt the reader\n";
      break;
    case step::sleep:
      text.append("sleep ").append(std::to_string(s.amount)).append(" us\n");
      break;
    }
  }
  return text;
}
