// SPDX-License-Identifier: MIT
// The scan of input bytes for the one token the program takes: what a token
// is, kept apart from how the bytes are read.
#ifndef TESSIVAR_APP_SCAN_H
#define TESSIVAR_APP_SCAN_H

#include <cstddef>
#include <cstdint>

#include "big_int.h"

// The end of a token: its value never depends on more than its last
// BIG_INT_DIGITS bytes, so that is all that is kept of a token of any length.
// Twice that much room lets the kept bytes be shifted down once for every
// BIG_INT_DIGITS bytes appended, rather than on every short read.
struct token_tail {
  char bytes[2 * BIG_INT_DIGITS];
  std::int32_t length;
};

// Where the reading of a token stands, as the bytes of the input are handed
// to scan_token in the order they arrive.
struct token_scan {
  token_tail *tail;
  bool in_token; // the white space before the token has been passed
  bool ended;    // the white space byte after the token has been seen
};

// The loops that look through the input for the ends of a token: the
// portable one, and on x86-64 one of AVX2's own instructions. The scan takes
// the AVX2 one where the processor has it and the kernel saves its
// registers, and asks only when the first span long enough to gain from it
// arrives, so that a run on a short input never asks; the answer is kept.
enum class scan_loop { portable, avx2 };

// Makes every later scan use `loop`, in place of the scan's own choice, so
// that each loop can be run on any machine that has it. Returns false, and
// changes nothing, for a loop that this build or this processor lacks.
bool use_scan_loop(scan_loop loop);

// The loop that scans use from now on: the one given to use_scan_loop, or
// else the scan's own choice, made now if it was not made yet.
scan_loop scan_loop_in_use();

// What an x86-64 processor reports that decides whether the AVX2 loop can
// run: CPUID leaf 1's ECX and leaf 7's EBX (0 where there is no such leaf),
// and the way to read the XCR0 register, which faults unless leaf 1 has
// OSXSAVE.
struct processor_report {
  std::uint32_t leaf1_ecx;
  std::uint32_t leaf7_ebx;
  std::uint32_t (*read_xcr0)();
};

// Whether AVX2 is there to use, as the processor's manual has a program
// check: the processor has AVX2 (leaf 7) and AVX (leaf 1), and the kernel
// saves the SSE and AVX registers at each switch (OSXSAVE, then those two
// state bits of XCR0). Reads XCR0 only where leaf 1 has OSXSAVE.
bool avx2_usable(const processor_report &report);

// Looks at the next `count` bytes of input. Returns how many of them the
// token uses: all of them until it ends, then the bytes up to and including
// the one that ended it. Must not be called once the token has ended.
std::size_t scan_token(token_scan *scan, const char *bytes, std::size_t count);

#endif
