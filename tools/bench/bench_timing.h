// Timing for the benchmarks: the best of a few runs, so a busy machine does
// not hide a difference, and one line of throughput for what was measured.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>

namespace tovrin::bench {

inline double best_seconds(const std::function<void()>& run, int runs = 3) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// The same, each run after an untimed `prepare` (a fresh database, say).
inline double best_seconds(const std::function<void()>& prepare, const std::function<void()>& run, int runs = 3) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    prepare();
    best = std::min(best, best_seconds(run, 1));
  }
  return best;
}

// What was measured, MB/s of `bytes` handled, and the seconds.
inline void report_throughput(const char* what, std::size_t bytes, double seconds) {
  std::printf("%-40s %9.1f MB/s  (%.3f s)\n", what, static_cast<double>(bytes) / 1e6 / seconds, seconds);
}

}  // namespace tovrin::bench
