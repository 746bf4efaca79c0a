// Every point mapping against the steps it must compute: the same mapping
// replayed from the library's exported building blocks (its mode's
// configuration calls in their order, the two transform evaluations, the
// zoom and placement arithmetic, the rotation, and for the sub-regions to
// fisheye the angles of the mapped point), without the checks, the logging
// and the rest of what the library does around them. The record the steps
// start from has only its fields before the grid tables cleared, a memset
// of under 200 bytes (see bench::steps_start).
//
// Per mapping it prints, at 1920 x 1080 on the default lens, medians of
// interleaved pairs (bench::run_pairs) of 8 x 64 points:
//   mapping ns  one call of the library's mapping;
//   steps ns    one replay of its steps: the floor no change inside the
//               mapping can go below without computing less (a cheaper
//               transform, a cheaper libm);
//   ratio       mapping / steps (median of the pairs' ratios): what the
//               library adds on top of what it must compute. Below 1 means
//               the mapping computes less than the building blocks do (the
//               exported configuration calls fill every field of their
//               angle records, tangents included, whether the mapping's
//               transforms read them or not).
// and last the mappings whose steps alone take more than 150 ns here.
//
// Before timing, each mapping's steps must give bit for bit the library's
// outputs (point and angles) on all 64 points; when they do not, the run
// stops with the first difference and exit status 1: the replay has gone
// stale against the library and its figures would mean nothing.
//
// Usage: dewarp_mapping_steps [pairs]      (default 301; pin it with taskset)
//        bench/dewarp_views/callgrind --steps
//            the same comparison in instructions under callgrind, with the
//            share of each spent inside libm; the script runs this program
//            with --instructions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/callgrind_part.h"
#include "common/dewarp_host.h"
#include "common/paired.h"
#include "mapping_cases.h"

namespace {

constexpr double kTargetNs = 150.0;

const bench::mapping_api kApi = bench::linked_mapping_api();

// Keeps the compiler from dropping a result nothing reads.
inline void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

bool same_bits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// The steps give exactly the library's outputs on every point, or the first
// point where they do not is reported.
bool matches(const bench::mapping& m, const std::vector<fpoint_t>& pts) {
  for (const fpoint_t& p : pts) {
    fpoint_t lib = {0.0f, 0.0f}, steps = {0.0f, 0.0f};
    pantilt_angle_t lib_angle = {0.0f, 0.0f}, steps_angle = {0.0f, 0.0f};
    if (m.call(kApi, &bench::kMappingRegion, &p, &lib, &lib_angle) != 0) {
      std::fprintf(stderr, "dewarp_mapping_steps: %s refused the point (%g, %g)\n", m.name, p.x, p.y);
      return false;
    }
    m.replay(kApi, &bench::kMappingRegion, &p, &steps, &steps_angle);
    if (!same_bits(&lib, &steps, sizeof lib) || !same_bits(&lib_angle, &steps_angle, sizeof lib_angle)) {
      std::fprintf(stderr,
                   "dewarp_mapping_steps: %s at (%.9g, %.9g): the library gives (%.9g, %.9g) angles (%.9g, "
                   "%.9g), its steps (%.9g, %.9g) angles (%.9g, %.9g); the steps no longer replay the "
                   "mapping\n",
                   m.name, p.x, p.y, lib.x, lib.y, lib_angle.pan, lib_angle.tilt, steps.x, steps.y,
                   steps_angle.pan, steps_angle.tilt);
      return false;
    }
  }
  return true;
}

int report_times(int pairs) {
  std::printf(
      "point mappings against their own steps at 1920x1080, %d interleaved pairs of batches of 64 points "
      "x 8;\nns per call (medians), ratio = mapping / steps (median of the pairs' ratios)\n",
      pairs);
  std::printf("  %-30s %10s %8s %7s\n", "mapping", "mapping ns", "steps ns", "ratio");
  const int reps = 8;
  std::string over;
  for (const bench::mapping& m : bench::kMappings) {
    const std::vector<fpoint_t> pts = bench::mapping_points(m);
    fpoint_t out;
    pantilt_angle_t angle;
    const bench::paired_result r = bench::run_pairs(
        [&] {
          for (const fpoint_t& p : pts) m.call(kApi, &bench::kMappingRegion, &p, &out, &angle);
          keep(&out);
        },
        [&] {
          for (const fpoint_t& p : pts) m.replay(kApi, &bench::kMappingRegion, &p, &out, &angle);
          keep(&out);
        },
        pairs, reps);
    const double n = (double)pts.size();
    const double steps_ns = r.b_seconds * 1e9 / n;
    std::printf("  %-30s %10.1f %8.1f %7.3f\n", m.name, r.a_seconds * 1e9 / n, steps_ns, r.ratio);
    if (steps_ns > kTargetNs) over += std::string(over.empty() ? "" : ", ") + m.name;
  }
  std::printf("steps alone above %.0f ns: %s\n", kTargetNs, over.empty() ? "none" : over.c_str());
  return 0;
}

// Each batch ends in a dump named after it, "mapping NAME N" or "steps NAME
// N" (bench::counted_part). Both run once beforehand, so that the dynamic
// linker's first resolution of a symbol is not counted.
int report_instructions() {
  if (const int missing = bench::callgrind_missing("bench/dewarp_views/callgrind --steps")) return missing;
  for (const bench::mapping& m : bench::kMappings) {
    const std::vector<fpoint_t> pts = bench::mapping_points(m);
    fpoint_t out;
    pantilt_angle_t angle;
    const std::string n = std::string(m.name) + " " + std::to_string(pts.size());
    for (const fpoint_t& p : pts) m.call(kApi, &bench::kMappingRegion, &p, &out, &angle);
    for (const fpoint_t& p : pts) m.replay(kApi, &bench::kMappingRegion, &p, &out, &angle);
    bench::counted_part("mapping " + n, [&] {
      for (const fpoint_t& p : pts) m.call(kApi, &bench::kMappingRegion, &p, &out, &angle);
    });
    bench::counted_part("steps " + n, [&] {
      for (const fpoint_t& p : pts) m.replay(kApi, &bench::kMappingRegion, &p, &out, &angle);
    });
    keep(&out);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool instructions = argc == 2 && std::strcmp(argv[1], "--instructions") == 0;
  const int pairs = argc == 2 && !instructions ? std::atoi(argv[1]) : 301;
  if (argc > 2 || pairs < 3) {
    std::fprintf(stderr, "usage: dewarp_mapping_steps [pairs, at least 3] | --instructions\n");
    return 2;
  }
  bench::init_lens();
  for (const bench::mapping& m : bench::kMappings)
    if (!matches(m, bench::mapping_points(m))) return 1;
  return instructions ? report_instructions() : report_times(pairs);
}
