// SPDX-License-Identifier: MIT
// Putting test inputs together.
#ifndef TESSIVAR_TESTS_TEXT_H
#define TESSIVAR_TESTS_TEXT_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The pieces joined into one string. (Chains of operator+ on temporaries set
// off a false -Wrestrict warning in g++ 12.)
template <typename... Pieces> std::string concat(const Pieces &...pieces) {
  std::string all;
  (all.append(pieces), ...);
  return all;
}

// An input as the pieces in which it is written.
using pieces = std::vector<std::string>;

// All the pieces, in order, as one string.
inline std::string joined(const std::vector<std::string> &pieces) {
  std::string all;
  for (const std::string &piece : pieces) {
    all += piece;
  }
  return all;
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

// The path and the bytes of each file in each of the `folders` under
// `root`, leaving out hidden ones (the .gitkeep of an empty folder).
inline std::vector<std::pair<std::string, std::string>>
files_in(const std::string &root, const std::vector<std::string> &folders) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string &folder : folders) {
    for (const auto &entry : std::filesystem::directory_iterator(
             std::filesystem::path(root) / folder)) {
      if (!entry.path().filename().string().starts_with(".")) {
        files.emplace_back(entry.path().string(),
                           file_text(entry.path().string()));
      }
    }
  }
  return files;
}

#endif
