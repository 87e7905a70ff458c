// SPDX-License-Identifier: MIT
// Putting test inputs together.
#ifndef TESSIVAR_TESTS_TEXT_H
#define TESSIVAR_TESTS_TEXT_H

#include <string>

// The pieces joined into one string. (Chains of operator+ on temporaries set
// off a false -Wrestrict warning in g++ 12.)
template <typename... Pieces> std::string concat(const Pieces &...pieces) {
  std::string joined;
  (joined.append(pieces), ...);
  return joined;
}

#endif
