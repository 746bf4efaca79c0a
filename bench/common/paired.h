// Side-by-side timing for the comparison benchmarks: two candidates run in
// interleaved pairs (the order swapped every other pair), so that a busier
// moment of the machine hits both alike, and the figures are medians over
// the pairs: of each candidate's time and of the per-pair ratio.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct paired_result {
  double a_seconds;  // median time of one run of a
  double b_seconds;  // median time of one run of b
  double ratio;      // median of the per-pair ratios a / b
  int pairs;
};

// Times `pairs` pairs of a() and b(); each side is repeated `reps` times per
// measurement so that short calls stay well above the clock's resolution.
template <typename A, typename B>
paired_result run_pairs(A&& a, B&& b, int pairs, int reps = 1) {
  using clock = std::chrono::steady_clock;
  auto time = [reps](auto& fn) {
    const auto t0 = clock::now();
    for (int i = 0; i < reps; ++i) fn();
    return std::chrono::duration<double>(clock::now() - t0).count() / reps;
  };
  a();  // first touch of code and data outside the pairs
  b();
  std::vector<double> ta, tb, ratio;
  for (int i = 0; i < pairs; ++i) {
    double x, y;
    if (i % 2 == 0) {
      x = time(a);
      y = time(b);
    } else {
      y = time(b);
      x = time(a);
    }
    ta.push_back(x);
    tb.push_back(y);
    ratio.push_back(y > 0.0 ? x / y : 0.0);
  }
  return {median(ta), median(tb), median(ratio), pairs};
}

}  // namespace bench
