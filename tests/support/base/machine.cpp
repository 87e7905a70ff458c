// SPDX-License-Identifier: MIT
#include "support/base/machine.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/base/descriptors.h"

bool peek_offsets_settable() {
  static const bool settable = [] {
    descriptor_ends ends;
    // Asks for no larger send buffer, so that a refusal of that option is not taken for one of the
    // peek offset.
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
  // The static is set on the first call and its answer kept for the process. Any failure of
  // make_terminal counts as no.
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

namespace {

// Separated by spaces, as CMake joins them.
std::vector<std::string> words_of(const char *command) {
  std::vector<std::string> words;
  std::istringstream emulator(command);
  // Splits at white space alone, with no quoting, so a path that holds a space becomes two words.
  for (std::string word; emulator >> word;) {
    words.push_back(word);
  }
  return words;
}

} // namespace

std::vector<std::string> build_emulator_words() {
  return words_of(TESSIVAR_EMULATOR);
}

std::vector<std::string> emulator_words() {
  const char *chosen = std::getenv("TESSIVAR_EMULATOR");
  // A variable set but empty gives no words and so overrides the build's emulator.
  return chosen != nullptr ? words_of(chosen) : build_emulator_words();
}

bool under_emulation() { return !emulator_words().empty(); }
