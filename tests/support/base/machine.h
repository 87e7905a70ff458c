// SPDX-License-Identifier: MIT
// What this machine offers the tests: checks made once, so that a test
// that needs what is missing is skipped with the reason.
#ifndef TESSIVAR_TESTS_MACHINE_H
#define TESSIVAR_TESTS_MACHINE_H

#include <string>
#include <vector>

// The command of the emulator the program under test runs under, a word
// each: the environment's TESSIVAR_EMULATOR where it is set, for a
// program of another processor that TESSIVAR_PROGRAM names (by its full
// path, as the emulator must be); else the cross build's; none in a
// native build.
std::vector<std::string> emulator_words();

// The cross build's alone, which the programs of the build run under.
std::vector<std::string> build_emulator_words();

// Whether programs run under an emulator, which is then the process that
// limits and measurements see.
bool under_emulation();

// Whether a pseudo-terminal can be opened here: a chroot or a mount
// namespace may have no devpts.
bool pseudo_terminals_here();

// Whether sockets here let their peek offset be set: an emulator may not
// pass the option on, and then the program cannot walk a long message.
bool peek_offsets_settable();

#endif
