// SPDX-License-Identifier: MIT
// The scan alone, in cache: scan_token over one 64 KiB buffer, the size of a
// read, with each loop this processor can run, for both of its searches:
// white space passed to its end, and a token looked through for its end.
// Its throughput is the bytes it looks at per second, which Google
// Benchmark reports; bench/run prints it in bytes per nanosecond.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>

#include "scan.h"

namespace {

// Aligned as the readers' buffer is, at whose start most reads' scans
// start.
alignas(4096) char buffer[std::size_t{1} << 16];

// `byte` over the whole buffer: the scan never finds what it looks for.
void BM_scan(benchmark::State &state, scan_loop loop, char byte) {
  if (!use_scan_loop(loop)) {
    state.SkipWithError("this processor lacks the loop");
    return;
  }
  std::fill(std::begin(buffer), std::end(buffer), byte);
  // A token is looked through from its first byte, white space from
  // before the token: each search is the whole buffer.
  const bool in_token = byte != ' ';
  token_tail tail{};
  for (auto _ : state) {
    token_scan scan = {&tail, in_token, false};
    benchmark::DoNotOptimize(scan_token(&scan, buffer, sizeof buffer));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sizeof buffer));
}
BENCHMARK_CAPTURE(BM_scan, portable_white_space, scan_loop::portable, ' ');
BENCHMARK_CAPTURE(BM_scan, portable_token, scan_loop::portable, '7');
BENCHMARK_CAPTURE(BM_scan, avx2_white_space, scan_loop::avx2, ' ');
BENCHMARK_CAPTURE(BM_scan, avx2_token, scan_loop::avx2, '7');

} // namespace

BENCHMARK_MAIN();
