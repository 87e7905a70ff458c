// SPDX-License-Identifier: MIT
// Many seeded random chains, each checked step by step against GMP.
//
// TESSIVAR_CHAINS sets how many chains run (default 100000) and
// TESSIVAR_SEED the seed (default: a fresh one, printed on a mismatch).
#include <gmp.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/base/text.h"
#include "support/oracle/chain_check.h"
#include "support/records/record.h"

namespace {

// The environment variable `name` as a whole number of at least `least`,
// or `otherwise` where it is not set. Anything else, such as "abc", "-5"
// (which strtoull would take as 2^64 - 5) or a number too large, is
// refused, so that a mistyped setting never runs no chains, or for ever.
unsigned long long setting(const char *name, unsigned long long otherwise,
                           unsigned long long least) {
  const char *const text = std::getenv(name);
  if (text == nullptr) {
    return otherwise;
  }
  const std::string given(text);
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  const bool digits = !given.empty() && given.find_first_not_of("0123456789") ==
                                            std::string::npos;
  if (!digits || errno == ERANGE || value < least) {
    throw std::invalid_argument(concat(name, "=", given,
                                       " is not a whole number of at least ",
                                       std::to_string(least)));
  }
  return value;
}

// Inputs drawn where arithmetic faults hide: every length, leading zeros,
// nines, powers of ten, the edges of overflow and text around the digits.
class input_generator {
public:
  explicit input_generator(unsigned long long seed) : random_(seed) {
    // Just below and above the largest input whose products by 2, 2*3, ...
    // up to 2*3*...*9 still fit in 80 digits.
    mpz_t limit;
    mpz_init(limit);
    mpz_ui_pow_ui(limit, 10, 80);
    mpz_sub_ui(limit, limit, 1);
    for (unsigned long factorial = 1, k = 2; k <= 9; ++k) {
      factorial *= k;
      mpz_t edge;
      mpz_init(edge);
      mpz_tdiv_q_ui(edge, limit, factorial);
      edges_.push_back(to_text(edge));
      mpz_clear(edge);
    }
    mpz_clear(limit);
  }

  std::string next() {
    const int length = pick(0, 80);
    switch (pick(0, 6)) {
    case 0:
      return digits(length);
    case 1:
      return concat(std::string(pick(0, length), '0'), digits(length));
    case 2:
      return std::string(length, '9');
    case 3:
      return length == 0 ? "" : concat("1", std::string(length - 1, '0'));
    case 4:
      return near_edge();
    case 5: {
      // Some non-digit bytes, then a run of digits that may exceed 80.
      std::string prefix;
      for (int n = pick(0, 4); n > 0; --n) {
        prefix += static_cast<char>(pick(0, 255));
      }
      return concat(prefix, digits(pick(0, 120)));
    }
    default:
      return digits(pick(70, 80));
    }
  }

private:
  int pick(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
  }

  std::string digits(int length) {
    std::string run;
    for (int i = 0; i < length; ++i) {
      run += static_cast<char>('0' + pick(0, 9));
    }
    return run;
  }

  std::string near_edge() {
    mpz_t value;
    mpz_init_set_str(value, edges_[pick(0, 7)].c_str(), 10);
    const int offset = pick(-1000, 1000);
    if (offset < 0) {
      mpz_sub_ui(value, value, static_cast<unsigned long>(-offset));
    } else {
      mpz_add_ui(value, value, static_cast<unsigned long>(offset));
    }
    std::string edge = to_text(value);
    mpz_clear(value);
    return edge;
  }

  static std::string to_text(const mpz_t value) {
    std::string decimal(mpz_sizeinbase(value, 10) + 1, '\0');
    mpz_get_str(decimal.data(), 10, value);
    decimal.resize(decimal.find('\0'));
    return decimal;
  }

  std::mt19937_64 random_;
  std::vector<std::string> edges_;
};

TEST(Differential, RandomChainsMatchGmp) {
  const unsigned long long seed =
      setting("TESSIVAR_SEED", std::random_device{}(), 0);
  const unsigned long long chains = setting("TESSIVAR_CHAINS", 100000, 1);
  input_generator inputs(seed);
  for (unsigned long long n = 0; n < chains; ++n) {
    const std::string input = inputs.next();
    const std::string mismatch = check_chain(input);
    ASSERT_EQ(mismatch, "") << "chain " << n << " of seed " << seed
                            << " (rerun with TESSIVAR_SEED=" << seed
                            << "), input \"" << input << "\"";
  }
  RecordProperty("chains", std::to_string(chains));
  std::printf("compared %llu chains of 16 steps, seed %llu\n", chains, seed);
}

// The fuzzer's seed corpus, and every input it ever found to fail.
TEST(Differential, FuzzInputsMatchGmp) {
  const auto inputs = files_in(TESSIVAR_FUZZ_INPUTS, {"corpus", "regressions"});
  for (const auto &[path, input] : inputs) {
    EXPECT_EQ(check_chain(input), "") << path;
  }
  EXPECT_GT(inputs.size(), 0U);
}

} // namespace
