// SPDX-License-Identifier: MIT
#include "machine.h"

#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>

bool peek_offsets_settable() {
  static const bool settable = [] {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
      return false;
    }
    const int zero = 0;
    const bool set =
        setsockopt(fds[0], SOL_SOCKET, SO_PEEK_OFF, &zero, sizeof zero) == 0;
    close(fds[0]);
    close(fds[1]);
    return set;
  }();
  return settable;
}

bool pseudo_terminals_here() {
  static const bool here = [] {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      return false;
    }
    close(master);
    close(slave);
    return true;
  }();
  return here;
}

bool under_emulation() {
  std::istringstream emulator(TESSIVAR_EMULATOR);
  std::string word;
  return static_cast<bool>(emulator >> word);
}
