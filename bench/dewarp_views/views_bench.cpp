// Cost of every view call for a 1920 x 1080, a 3840 x 2160 and a 7680 x 4320 region and of
// every point mapping, on the default lens (185 degrees, equidistant, 2048 x
// 2048 pre-main buffer, centre in the middle).
//
// Each view is set against its own view-transform evaluations: the same
// pipeline is first run from the exported building blocks with counting
// transforms, which records every evaluation the call makes ("evals"); then
// the view call and a replay of exactly those evaluations run in interleaved
// pairs, and the table gives the medians of both times and of the per-pair
// ratio view / evaluations. The goal is a ratio of at most 1.2 (everything
// around the transforms costs less than a fifth of them), and a view call at
// 7680 x 4320 at most 1.3 times its cost at 1920 x 1080.
//
// The counting transforms stand in for the record's own, so the counted run
// takes the pipeline's general path. The ceiling and desktop panoramas' view
// call recognises its transform and takes its vertical table from one radius
// per row and one cosine per column; its "evals" are the per-point ones that
// the general path makes, which the call itself no longer does.
//
// --instructions runs the same comparison once per view under callgrind
// (bench/dewarp_views/callgrind drives it and prints the table): instruction
// counts, free of the machine's noise. --pairs N sets the number of pairs
// (default 101); --no-views leaves out the stack and view reports, for
// timing the point mappings alone; other arguments go to the point-mapping
// benchmarks.
//
// Before the benchmarks, the stack each view call uses is measured on a
// thread whose stack is painted with a pattern, and printed.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/callgrind_part.h"
#include "common/dewarp_host.h"
#include "common/paired.h"
#include "dewarp.h"
#include "mapping_cases.h"

namespace {

// The caller's memory for up to four areas.
struct caller_memory {
  warp_vector_t vec[4];
  int16_t tables[8][WARP_MAP_TABLE_BYTES / 2];
  caller_memory() { reset(); }
  // The no-transform view clears the first record's map addresses; the
  // caller sets them again before the next view.
  void reset() {
    memset(vec, 0, sizeof vec);
    for (int i = 0; i < 4; ++i) {
      vec[i].hor_map.addr = tables[2 * i];
      vec[i].ver_map.addr = tables[2 * i + 1];
    }
  }
};

const fpoint_t kWallRoi = {250.0f, -150.0f};
const fpoint_t kCeilRoi = {300.0f, 200.0f};
const fpoint_t kDeskRoi = {-200.0f, 250.0f};
const pantilt_angle_t kWallAngle = {30.0f, -20.0f};
const pantilt_angle_t kCeilAngle = {40.0f, -60.0f};   // splits in two
const pantilt_angle_t kDeskAngle = {-140.0f, 60.0f};  // splits in two

enum view_id {
  V_NO_TRANSFORM,
  V_WALL_NORMAL,
  V_WALL_PANORAMA,
  V_WALL_SUB_ROI,
  V_WALL_SUB_ANGLE,
  V_CEIL_NORMAL,
  V_CEIL_PANORAMA,
  V_CEIL_SUB_ROI,
  V_CEIL_SUB_ANGLE,
  V_DESK_NORMAL,
  V_DESK_PANORAMA,
  V_DESK_SUB_ROI,
  V_DESK_SUB_ANGLE,
  V_COUNT
};

const char* const kViewName[V_COUNT] = {
    "no_transform",           "wall_normal",           "wall_panorama",
    "wall_subregion_roi",     "wall_subregion_angle",  "ceiling_normal",
    "ceiling_panorama",       "ceiling_subregion_roi", "ceiling_subregion_angle",
    "desktop_normal",         "desktop_panorama",      "desktop_subregion_roi",
    "desktop_subregion_angle"};

int run_view(int id, const warp_region_t* r, warp_vector_t* v) {
  switch (id) {
    case V_NO_TRANSFORM: {
      const roi_rect_t roi = {r->output_width < 2048 ? r->output_width : 2048,
                              r->output_height < 2048 ? r->output_height : 2048, 0, 0};
      return fisheye_no_transform(r, &roi, v);
    }
    case V_WALL_NORMAL:
      return fisheye_wall_normal(r, v);
    case V_WALL_PANORAMA:
      return fisheye_wall_panorama(r, v, 180.0f);
    case V_WALL_SUB_ROI:
      return fisheye_wall_subregion_roi(r, &kWallRoi, v, nullptr);
    case V_WALL_SUB_ANGLE:
      return fisheye_wall_subregion_angle(r, &kWallAngle, v, nullptr);
    case V_CEIL_NORMAL:
      return fisheye_ceiling_normal(r, ORIENT_NORTH, v, 90.0f);
    case V_CEIL_PANORAMA:
      return fisheye_ceiling_panorama(r, ORIENT_NORTH, v, 90.0f, 180.0f);
    case V_CEIL_SUB_ROI:
      return fisheye_ceiling_subregion_roi(r, &kCeilRoi, v, nullptr);
    case V_CEIL_SUB_ANGLE:
      return fisheye_ceiling_subregion_angle(r, &kCeilAngle, v, nullptr);
    case V_DESK_NORMAL:
      return fisheye_desktop_normal(r, ORIENT_NORTH, v, 90.0f);
    case V_DESK_PANORAMA:
      return fisheye_desktop_panorama(r, ORIENT_NORTH, v, 90.0f, 180.0f);
    case V_DESK_SUB_ROI:
      return fisheye_desktop_subregion_roi(r, &kDeskRoi, v, nullptr);
    case V_DESK_SUB_ANGLE:
      return fisheye_desktop_subregion_angle(r, &kDeskAngle, v, nullptr);
  }
  return -1;
}

// ---- counting the transform evaluations of one view ----

long g_evals;
view_transform_t g_to_view, g_to_fisheye;

// Every evaluation of the counted run, to replay the same evaluations alone:
// the cost of a view's evaluations depends on where in the image they fall.
struct recorded_eval {
  view_transform_t fn;
  fpoint_t p;
  view_params_t params;
  bool want_x, want_y;
};
std::vector<recorded_eval> g_record;

void counting_to_view(float* x, float* y, fpoint_t p, const view_params_t* params) {
  ++g_evals;
  g_record.push_back({g_to_view, p, *params, x != nullptr, y != nullptr});
  g_to_view(x, y, p, params);
}

void counting_to_fisheye(float* x, float* y, fpoint_t p, const view_params_t* params) {
  ++g_evals;
  g_record.push_back({g_to_fisheye, p, *params, x != nullptr, y != nullptr});
  g_to_fisheye(x, y, p, params);
}

// The recorded evaluations alone, as the view made them.
__attribute__((noinline)) void replay(const std::vector<recorded_eval>& rec) {
  float sink = 0.0f;
  for (const recorded_eval& e : rec) {
    float x = 0.0f, y = 0.0f;
    e.fn(e.want_x ? &x : nullptr, e.want_y ? &y : nullptr, e.p, &e.params);
    sink += x + y;
  }
  benchmark::DoNotOptimize(sink);
}

long run_counted(warp_config_t* cfg, warp_vector_t* v) {
  g_to_view = cfg->to_view;
  g_to_fisheye = cfg->to_fisheye;
  cfg->to_view = counting_to_view;
  cfg->to_fisheye = counting_to_fisheye;
  config_fisheye_vectors(cfg);
  config_input(cfg);
  if (config_fisheye_grid(cfg) < 0) return -1;
  create_fisheye_vector(v, cfg);
  return 0;
}

long count_sub(warp_config_t* cfg, const warp_region_t* r, pantilt_angle_t angle, int ceiling,
               warp_vector_t* v) {
  config_output(cfg, r, &r->zoom, &r->zoom);
  config_ceilsub_split(cfg, &angle, ceiling);
  config_fisheye_vectors(cfg);
  const int n = cfg->area_rows * cfg->area_cols;
  warp_config_t first = *cfg;
  first.area_cols = 1;
  for (int i = 0; i < n && i < 2; ++i) {
    *cfg = first;
    if (i == 1) {
      cfg->output_offset_x += cfg->output_width;
      cfg->roi_to_left_ratio = 0.0f;
    }
    pantilt_angle_t local = angle;
    config_ceilsub_rotate(cfg, &local, ceiling);
    config_ceilsub(cfg, &local);
    g_to_view = cfg->to_view;
    g_to_fisheye = cfg->to_fisheye;
    cfg->to_view = counting_to_view;
    cfg->to_fisheye = counting_to_fisheye;
    config_input(cfg);
    if (config_fisheye_grid(cfg) < 0) return -1;
    create_fisheye_vector(&v[i], cfg);
  }
  return 0;
}

long count_evals(int id, const warp_region_t* r) {
  static caller_memory mem;
  static warp_config_t cfg;
  g_evals = 0;
  g_record.clear();
  pantilt_angle_t a;
  fpoint_t c;
  switch (id) {
    case V_NO_TRANSFORM:
      return 0;
    case V_WALL_NORMAL:
      config_output(&cfg, r, &r->zoom, &r->zoom);
      config_wallnor(&cfg);
      break;
    case V_WALL_PANORAMA:
      config_output(&cfg, r, &r->zoom, nullptr);
      config_wallpanor(&cfg, 180.0f);
      break;
    case V_WALL_SUB_ROI:
    case V_WALL_SUB_ANGLE:
      if (id == V_WALL_SUB_ROI) {
        c = kWallRoi;
        config_wallsub_roi2angle(&c, &a);
      } else {
        a = kWallAngle;
        config_wallsub_angle2roi(&a, &c);
      }
      config_output(&cfg, r, &r->zoom, &r->zoom);
      config_wallsub(&cfg, &c, &a);
      break;
    case V_CEIL_NORMAL:
    case V_DESK_NORMAL:
      config_output(&cfg, r, &r->zoom, &r->zoom);
      if (id == V_CEIL_NORMAL) {
        config_ceil_rotate(&cfg, ORIENT_NORTH);
        config_ceilnor(&cfg, fisheye_config.ceiling_normal, 90.0f);
      } else {
        config_desk_rotate(&cfg, ORIENT_NORTH);
        config_desknor(&cfg, 90.0f);
      }
      break;
    case V_CEIL_PANORAMA:
    case V_DESK_PANORAMA:
      config_output(&cfg, r, &r->zoom, nullptr);
      if (id == V_CEIL_PANORAMA) {
        config_ceil_rotate(&cfg, ORIENT_NORTH);
        config_ceilpanor(&cfg, fisheye_config.ceiling_panorama, 90.0f, 180.0f);
      } else {
        config_desk_rotate(&cfg, ORIENT_NORTH);
        config_deskpanor(&cfg, 90.0f, 180.0f);
      }
      g_evals = 1;  // the width of the panorama
      break;
    case V_CEIL_SUB_ROI:
      config_ceilsub_roi2angle(&kCeilRoi, &a);
      return count_sub(&cfg, r, a, 1, mem.vec) < 0 ? -1 : g_evals;
    case V_CEIL_SUB_ANGLE:
      return count_sub(&cfg, r, kCeilAngle, 1, mem.vec) < 0 ? -1 : g_evals;
    case V_DESK_SUB_ROI:
      config_desksub_roi2angle(&kDeskRoi, &a);
      return count_sub(&cfg, r, a, 0, mem.vec) < 0 ? -1 : g_evals;
    case V_DESK_SUB_ANGLE:
      return count_sub(&cfg, r, kDeskAngle, 0, mem.vec) < 0 ? -1 : g_evals;
  }
  const long base = g_evals;
  g_evals = 0;
  if (run_counted(&cfg, mem.vec) < 0) return -1;
  return base + g_evals;
}

const warp_region_t kRegions[] = {
    {1920, 1080, 0, 0, {1, 1}}, {3840, 2160, 0, 0, {1, 1}}, {7680, 4320, 0, 0, {1, 1}}};

const char* const kRegionName[] = {"1080p", "4k", "8k"};

__attribute__((noinline)) int one_view(int id, const warp_region_t* r, caller_memory* mem) {
  const int n = run_view(id, r, mem->vec);
  benchmark::DoNotOptimize(n);
  benchmark::ClobberMemory();
  // The no-transform view clears the first record's map addresses; the
  // caller sets them again before the next view.
  if (id == V_NO_TRANSFORM) mem->reset();
  return n;
}

// Every view at both sizes, with its evaluations counted and recorded.
template <typename Fn>
void for_each_view(Fn&& fn) {
  for (int size = 0; size < 3; ++size)
    for (int id = 0; id < V_COUNT; ++id) {
      const warp_region_t region = kRegions[size];
      const long evals = count_evals(id, &region);
      const std::vector<recorded_eval> rec = g_record;
      fn(id, size, region, evals, rec);
    }
}

// The view calls against their evaluations, in interleaved pairs.
void report_views(int pairs) {
  bench::init_lens();
  std::printf(
      "view calls against their own transform evaluations, %d interleaved pairs each;\n"
      "times are medians, ratio = view / evaluations (median of the pairs' ratios)\n",
      pairs);
  std::printf("  %-26s %-6s %5s %7s %11s %11s %7s\n", "view", "size", "areas", "evals", "view us", "evals us",
              "ratio");
  caller_memory mem;
  for_each_view(
      [&](int id, int size, const warp_region_t& region, long evals, const std::vector<recorded_eval>& rec) {
        const int n = one_view(id, &region, &mem);
        if (n <= 0) {
          std::printf("  %-26s %-6s the view call failed\n", kViewName[id], kRegionName[size]);
          return;
        }
        if (evals <= 0) {
          const bench::paired_result t =
              bench::run_pairs([&] { one_view(id, &region, &mem); }, [] {}, pairs, 1000);
          std::printf("  %-26s %-6s %5d %7ld %11.3f %11s %7s\n", kViewName[id], kRegionName[size], n, evals,
                      t.a_seconds * 1e6, "-", "-");
          return;
        }
        const bench::paired_result t =
            bench::run_pairs([&] { one_view(id, &region, &mem); }, [&] { replay(rec); }, pairs);
        std::printf("  %-26s %-6s %5d %7ld %11.1f %11.1f %7.2f\n", kViewName[id], kRegionName[size], n, evals,
                    t.a_seconds * 1e6, t.b_seconds * 1e6, t.ratio);
      });
  std::printf("\n");
  std::fflush(stdout);
}

// ---- point mappings ----

using bench::kMappings;
using bench::mapping;
using bench::mapping_points;

// The library this benchmark is linked against.
const bench::mapping_api kApi = bench::linked_mapping_api();

void mapping_bench(benchmark::State& state) {
  bench::init_lens();
  const mapping& m = kMappings[state.range(0)];
  const warp_region_t region = kRegions[0];
  const std::vector<fpoint_t> pts = mapping_points(m);
  fpoint_t out;
  size_t k = 0;
  int rc = 0;
  for (auto _ : state) {
    rc |= m.call(kApi, &region, &pts[k++ & 63], &out);
    benchmark::DoNotOptimize(out);
  }
  if (rc != 0) state.SkipWithError("a mapping failed");
  state.SetLabel(m.name);
}

BENCHMARK(mapping_bench)
    ->DenseRange(0, (int)(sizeof kMappings / sizeof kMappings[0]) - 1)
    ->Unit(benchmark::kNanosecond);

// ---- stack use ----

constexpr size_t kStackSize = 1 << 20;
constexpr unsigned char kPaint = 0xA5;

struct stack_job {
  int id;
  warp_region_t region;
  caller_memory* mem;
  int result;
};

void* stack_thread(void* arg) {
  stack_job* job = (stack_job*)arg;
  // id -1: an empty thread, the baseline of the thread's own start.
  job->result = job->id < 0 ? 1 : run_view(job->id, &job->region, job->mem->vec);
  return nullptr;
}

// Bytes of the painted stack the call touched (with the thread's own start,
// a few hundred bytes).
size_t measure_stack(int id, const warp_region_t& region) {
  void* stack = nullptr;
  if (posix_memalign(&stack, 4096, kStackSize) != 0) std::abort();
  memset(stack, kPaint, kStackSize);
  static caller_memory mem;
  mem.reset();
  stack_job job = {id, region, &mem, 0};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, kStackSize);
  pthread_t t;
  if (pthread_create(&t, &attr, stack_thread, &job) != 0) std::abort();
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  const unsigned char* p = (const unsigned char*)stack;
  size_t untouched = 0;
  while (untouched < kStackSize && p[untouched] == kPaint) ++untouched;
  free(stack);
  return job.result > 0 ? kStackSize - untouched : 0;
}

void report_stack() {
  bench::init_lens();
  // Resolve every symbol once beforehand, so that the dynamic linker's
  // lazy binding does not count as the views' stack.
  {
    static caller_memory warm;
    for (int id = 0; id < V_COUNT; ++id) {
      warm.reset();
      run_view(id, &kRegions[0], warm.vec);
    }
  }
  std::printf("stack use per view call (bytes, 1920x1080, silent log functions):\n");
  std::printf("  %-26s %7zu\n", "(empty thread)", measure_stack(-1, kRegions[0]));
  size_t deepest = 0;
  for (int id = 0; id < V_COUNT; ++id) {
    const size_t used = measure_stack(id, kRegions[0]);
    if (used > deepest) deepest = used;
    std::printf("  %-26s %7zu\n", kViewName[id], used);
  }
  std::printf("  %-26s %7zu\n", "deepest", deepest);
  std::printf("sizeof(warp_config_t) = %zu\n\n", sizeof(warp_config_t));
  std::fflush(stdout);
}

// ---- instruction counts (under callgrind) ----

// Each measured part ends in a dump named after it (bench::counted_part).
// Every call is made once beforehand, so that the dynamic linker's first
// resolution of a symbol is not counted.
int report_instructions() {
  if (const int missing = bench::callgrind_missing("bench/dewarp_views/callgrind")) return missing;
  bench::init_lens();
  caller_memory mem;
  for_each_view(
      [&](int id, int size, const warp_region_t& region, long evals, const std::vector<recorded_eval>& rec) {
        one_view(id, &region, &mem);
        replay(rec);
        const std::string name =
            std::string(kViewName[id]) + " " + kRegionName[size] + " " + std::to_string(evals);
        bench::counted_part("view " + name, [&] { one_view(id, &region, &mem); });
        if (evals > 0) bench::counted_part("evals " + name, [&] { replay(rec); });
      });
  for (const mapping& m : kMappings) {
    const std::vector<fpoint_t> pts = mapping_points(m);
    fpoint_t out;
    for (const fpoint_t& p : pts) m.call(kApi, &kRegions[0], &p, &out);
    bench::counted_part("mapping " + std::string(m.name) + " " + std::to_string(pts.size()), [&] {
      for (const fpoint_t& p : pts) m.call(kApi, &kRegions[0], &p, &out);
    });
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 101;
  bool views = true;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--instructions") == 0) return report_instructions();
    if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
      pairs = std::max(3, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--no-views") == 0)
      views = false;
    else
      rest.push_back(argv[i]);
  }
  int rest_count = (int)rest.size();
  if (views) {
    report_stack();
    report_views(pairs);
  }
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
