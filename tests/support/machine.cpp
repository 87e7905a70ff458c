// SPDX-License-Identifier: MIT
#include "machine.h"

#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "descriptors.h"

// Probes the machine by making a descriptor pair or a terminal once and keeping the answer in a
// static, so later calls make no further system calls.
bool peek_offsets_settable() {
  static const bool settable = [] {
    descriptor_ends ends;
    if (make_socket_pair(SOCK_SEQPACKET, &ends, false) != 0) {
      return false;
    }
    const bool set = set_peek_offset(ends.reader, 0) == 0;
    close_ends(&ends);
    return set;
  }();
  return settable;
}

bool pseudo_terminals_here() {
  static const bool here = [] {
    descriptor_ends ends;
    if (make_terminal(line_mode::canonical, &ends) != 0) {
      return false;
    }
    close_ends(&ends);
    return true;
  }();
  return here;
}

bool under_emulation() {
  std::istringstream emulator(TESSIVAR_EMULATOR);
  std::string word;
  // Extraction fails on a setting of nothing but spaces, which then counts as no emulator.
  return static_cast<bool>(emulator >> word);
}
