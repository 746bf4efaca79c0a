// Two builds of the library side by side in one process: every point
// mapping of one against the same mapping of the other, in interleaved
// pairs of short batches, with medians over the pairs. On a busy machine
// this sees a change of a few per cent that separate runs bury in noise:
// both builds meet the same moments of load, and a batch that a context
// switch lands in is an outlier the median ignores.
//
// Usage: dewarp_mapping_pairs A/libdewarp.so B/libdewarp.so [pairs]
// (pin it with taskset). Prints ns per call of A and B and the median ratio
// B / A for each mapping.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/paired.h"
#include "loaded_library.h"
#include "mapping_cases.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: dewarp_mapping_pairs A/libdewarp.so B/libdewarp.so [pairs]\n");
    return 2;
  }
  const int pairs = argc > 3 ? std::max(3, std::atoi(argv[3])) : 301;
  bench::loaded_library a, b;
  if (!bench::load_library("dewarp_mapping_pairs", argv[1], &a) ||
      !bench::load_library("dewarp_mapping_pairs", argv[2], &b))
    return 1;
  if (a.api.wall_normal_to_fisheye == b.api.wall_normal_to_fisheye) {
    std::fprintf(stderr, "dewarp_mapping_pairs: both paths loaded one library\n");
    return 1;
  }
  std::printf(
      "point mappings at 1920x1080, %d interleaved pairs of batches of 64 points x 8;\n"
      "ns per call (medians), ratio = B / A (median of the pairs' ratios)\n"
      "  A: %s\n  B: %s\n",
      pairs, argv[1], argv[2]);
  std::printf("  %-30s %8s %8s %7s\n", "mapping", "A ns", "B ns", "B / A");
  const int reps = 8;
  for (const bench::mapping& m : bench::kMappings) {
    const std::vector<fpoint_t> pts = bench::mapping_points(m);
    fpoint_t out;
    int rc = 0;
    auto batch = [&](const bench::mapping_api& api) {
      for (const fpoint_t& p : pts) rc |= m.call(api, &bench::kMappingRegion, &p, &out);
    };
    const bench::paired_result r =
        bench::run_pairs([&] { batch(b.api); }, [&] { batch(a.api); }, pairs, reps);
    if (rc != 0) {
      std::fprintf(stderr, "dewarp_mapping_pairs: %s failed\n", m.name);
      return 1;
    }
    const double n = (double)pts.size();
    std::printf("  %-30s %8.1f %8.1f %7.3f\n", m.name, r.b_seconds * 1e9 / n, r.a_seconds * 1e9 / n, r.ratio);
  }
  return 0;
}
