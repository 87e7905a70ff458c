// SPDX-License-Identifier: MIT
// Each operation at lengths 1, 20 and 80 beside GMP's counterpart, and the
// program's whole job (the sixteen steps with every line written) on big_int
// and on GMP side by side.
//
// Lines go to standard output, which main points at /dev/null so that both
// jobs write to the same sink; the results are shown on standard error.

// Before gmp.h, which declares mpz_out_str only when stdio's FILE is known.
#include <cstdio>

#include <benchmark/benchmark.h>
#include <gmp.h>

#include <iostream>
#include <random>
#include <string>

#include "big_int.h"
#include "chain.h"

namespace {

// A number of exactly `length` digits, the top one non-zero.
std::string number_text(int length) {
  std::mt19937 random(static_cast<unsigned>(length));
  std::string text;
  for (int i = 0; i < length; ++i) {
    text += static_cast<char>((i == 0 ? '1' : '0') +
                              static_cast<int>(random() % (i == 0 ? 9 : 10)));
  }
  return text;
}

big_int number(int length) {
  const std::string text = number_text(length);
  big_int record;
  strtobig_int(text.data(), length, &record);
  return record;
}

void lengths(benchmark::internal::Benchmark *b) { b->Arg(1)->Arg(20)->Arg(80); }
void job_lengths(benchmark::internal::Benchmark *b) {
  b->Arg(3)->Arg(20)->Arg(74);
}

void BM_reset_big_int(benchmark::State &state) {
  big_int record = number(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    reset_big_int(&record, -1);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_reset_big_int)->Apply(lengths);

void BM_set_big_int_length(benchmark::State &state) {
  big_int record = number(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(record);
    set_big_int_length(&record);
  }
}
BENCHMARK(BM_set_big_int_length)->Apply(lengths);

void BM_copy_big_int(benchmark::State &state) {
  const big_int source = number(static_cast<int>(state.range(0)));
  big_int copy;
  for (auto _ : state) {
    copy_big_int(&source, &copy);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_copy_big_int)->Apply(lengths);

void BM_strtobig_int(benchmark::State &state) {
  const std::string text = number_text(static_cast<int>(state.range(0)));
  big_int record;
  for (auto _ : state) {
    benchmark::DoNotOptimize(strtobig_int(
        text.data(), static_cast<std::int32_t>(text.size()), &record));
  }
}
BENCHMARK(BM_strtobig_int)->Apply(lengths);

void BM_print_big_int(benchmark::State &state) {
  const big_int record = number(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    print_big_int(&record);
  }
}
BENCHMARK(BM_print_big_int)->Apply(lengths);

void BM_multiply(benchmark::State &state) {
  const big_int source = number(static_cast<int>(state.range(0)));
  big_int result;
  for (auto _ : state) {
    multiply(&source, 7, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_multiply)->Apply(lengths);

void BM_divide(benchmark::State &state) {
  const big_int source = number(static_cast<int>(state.range(0)));
  big_int result;
  for (auto _ : state) {
    divide(&source, 7, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_divide)->Apply(lengths);

// GMP's counterpart of an operation, on a number of the same length: `value`
// holds it, `other` is a second integer to write, `text` its decimal digits.
template <typename Operation>
void BM_gmp_peer(benchmark::State &state, Operation operation) {
  const std::string text = number_text(static_cast<int>(state.range(0)));
  mpz_t value;
  mpz_t other;
  mpz_init_set_str(value, text.c_str(), 10);
  mpz_init(other);
  for (auto _ : state) {
    operation(value, other, text);
    benchmark::ClobberMemory();
  }
  mpz_clear(other);
  mpz_clear(value);
}
BENCHMARK_CAPTURE(BM_gmp_peer, reset_big_int,
                  [](mpz_srcptr, mpz_ptr other, const std::string &) {
                    mpz_set_ui(other, 0);
                  })
    ->Apply(lengths);
BENCHMARK_CAPTURE(BM_gmp_peer, set_big_int_length,
                  [](mpz_srcptr value, mpz_ptr, const std::string &) {
                    benchmark::DoNotOptimize(mpz_sizeinbase(value, 10));
                  })
    ->Apply(lengths);
BENCHMARK_CAPTURE(BM_gmp_peer, copy_big_int,
                  [](mpz_srcptr value, mpz_ptr other, const std::string &) {
                    mpz_set(other, value);
                  })
    ->Apply(lengths);
BENCHMARK_CAPTURE(BM_gmp_peer, strtobig_int,
                  [](mpz_srcptr, mpz_ptr other, const std::string &text) {
                    mpz_set_str(other, text.c_str(), 10);
                  })
    ->Apply(lengths);
BENCHMARK_CAPTURE(BM_gmp_peer, print_big_int,
                  [](mpz_srcptr value, mpz_ptr, const std::string &) {
                    mpz_out_str(stdout, 10, value);
                  })
    ->Apply(lengths);
BENCHMARK_CAPTURE(BM_gmp_peer, multiply,
                  [](mpz_srcptr value, mpz_ptr other, const std::string &) {
                    mpz_mul_ui(other, value, 7);
                  })
    ->Apply(lengths);
BENCHMARK_CAPTURE(BM_gmp_peer, divide,
                  [](mpz_srcptr value, mpz_ptr other, const std::string &) {
                    mpz_tdiv_q_ui(other, value, 7);
                  })
    ->Apply(lengths);

// The driver's own code for the sixteen lines.
void BM_job_big_int(benchmark::State &state) {
  const big_int input = number(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    print_chain(&input, stdout);
  }
}
BENCHMARK(BM_job_big_int)->Apply(job_lengths);

// One line as GMP writes it, with the middle written as print_chain does.
void print_gmp_line(const mpz_t left, char operation, unsigned long k,
                    const mpz_t right) {
  const char middle[] = {' ', operation, ' ', static_cast<char>('0' + k),
                         ' ', '=',       ' '};
  mpz_out_str(stdout, 10, left);
  std::fwrite(middle, 1, sizeof middle, stdout);
  mpz_out_str(stdout, 10, right);
  std::fwrite("\n", 1, 1, stdout);
}

// The same lines as GMP computes and writes them.
void BM_job_gmp(benchmark::State &state) {
  mpz_t input;
  mpz_t current;
  mpz_t result;
  mpz_init_set_str(input, number_text(static_cast<int>(state.range(0))).c_str(),
                   10);
  mpz_init(current);
  mpz_init(result);
  for (auto _ : state) {
    mpz_set(current, input);
    for (unsigned long k = 2; k <= 9; ++k) {
      mpz_mul_ui(result, current, k);
      print_gmp_line(current, '*', k, result);
      mpz_swap(current, result);
    }
    for (unsigned long k = 9; k >= 2; --k) {
      mpz_tdiv_q_ui(result, current, k);
      print_gmp_line(current, '/', k, result);
      mpz_swap(current, result);
    }
  }
  mpz_clear(result);
  mpz_clear(current);
  mpz_clear(input);
}
BENCHMARK(BM_job_gmp)->Apply(job_lengths);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::perror("/dev/null");
    return 1;
  }
  benchmark::ConsoleReporter display;
  display.SetOutputStream(&std::cerr);
  display.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&display);
  benchmark::Shutdown();
  return 0;
}
