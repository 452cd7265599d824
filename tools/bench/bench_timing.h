// Timing for the benchmarks: the best of a few runs, so a busy machine does
// not hide a difference.
#pragma once

#include <algorithm>
#include <chrono>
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

}  // namespace tovrin::bench
