// SPDX-License-Identifier: MIT
// Putting test inputs together.
#ifndef TESSIVAR_TESTS_TEXT_H
#define TESSIVAR_TESTS_TEXT_H

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

// The pieces joined into one string. (Chains of operator+ on temporaries set
// off a false -Wrestrict warning in g++ 12.)
template <typename... Pieces> std::string concat(const Pieces &...pieces) {
  std::string joined;
  (joined.append(pieces), ...);
  return joined;
}

// The whole of the file at `path`; throws if it cannot be read.
inline std::string file_text(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

#endif
