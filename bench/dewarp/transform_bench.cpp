// ns per call of each lens projection pointer and each view transform, for
// each lens model, over a spread of points across the image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdarg>
#include <vector>

#include "common/dewarp_host.h"
#include "dewarp.h"

namespace {

// 256 fisheye points in the upper half of the 90-degree circle, where
// every view of the set sees them.
std::vector<fpoint_t> sample_points() {
  std::vector<fpoint_t> pts;
  // The radius belongs to the lens now set up, so both callers run init_lens before asking for
  // points.
  const float r = g_radius_pi_div_2;
  for (int i = 0; i < 256; ++i) {
    // The low four bits of i pick the angle, from 0.05 pi (9 degrees, i % 16 = 0) to 0.95 pi (171
    // degrees, i % 16 = 15), so no point lies on the horizontal axis.
    const float a = 3.14159f * (0.05f + 0.9f * (float)(i % 16) / 15.0f);
    // The high bits pick the distance, from 0.05 r for i = 0..15 to 0.90 r for i = 240..255, which
    // keeps clear of both the centre and the 90-degree edge.
    const float d = r * (0.05f + 0.85f * (float)(i / 16) / 15.0f);
    // Image y grows downwards here, hence the minus sign for the upper half.
    pts.push_back({d * std::cos(a), -d * std::sin(a)});
  }
  return pts;
}

// The anchor is kept on the vertical axis; its height depends on the lens, so the caller works it
// out after the lens is set up.
view_params_t params_for(float tilt, float pan, float anchor_y) {
  view_params_t p = {};
  get_angle_math_by_degree(&p.tilt, tilt);
  get_angle_math_by_degree(&p.pan, pan);
  p.anchor = {0.0f, anchor_y};
  return p;
}

// Indexed by the benchmark argument, which is also the projection mode given to init_lens: the
// order here must follow the mode values 0, 1 and 2.
const char* const kModelName[] = {"equidistant", "stereographic", "lookup_table"};

// The switch runs inside the timed loop, so its small cost and that of fetching a point are part
// of each figure. The lens is set up before the loop and is not timed.
void projection_bench(benchmark::State& state, int which) {
  bench::init_lens((uint32_t)state.range(0));
  const std::vector<fpoint_t> pts = sample_points();
  float x, y, r, a;
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the 256 points; it works only while their number is that power
    // of two.
    const fpoint_t p = pts[i++ & 255];
    switch (which) {
      case 0:
        // Scales a pixel coordinate down to the size of an angle in radians; points left of the
        // centre give negative ones.
        benchmark::DoNotOptimize(fisheye_radius_func(p.x * 0.001f));
        break;
      case 1:
        // Sample points have negative y, so the sign change hands over a positive radius.
        benchmark::DoNotOptimize(fisheye_incident_angle_func(-p.y));
        break;
      case 2:
        benchmark::DoNotOptimize(fisheye_focal_length_func(1000.0f, 3.2288f));
        break;
      case 3:
        fisheye_to_perspective_func(&x, &y, &r, p);
        break;
      case 4:
        perspective_to_fisheye_func(&x, &y, &r, p);
        break;
      case 5:
        fisheye_to_world_func(&x, &y, &r, &a, p);
        break;
      case 6:
        world_to_fisheye_func(&x, &y, &r, {p.x * 0.5f, p.y * 0.5f}, 0);
        break;
    }
    // Makes the results count as used, so the compiler cannot drop the stores.
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
  }
  state.SetLabel(kModelName[state.range(0)]);
  dewarp_deinit();
}

// Both directions are needed even though one is timed: the inverse is fed with what to_view makes
// of the sample points.
void transform_bench(benchmark::State& state, view_transform_t to_view, view_transform_t to_fisheye,
                     float tilt, float pan, bool forward) {
  bench::init_lens((uint32_t)state.range(0));
  const std::vector<fpoint_t> pts = sample_points();
  // The lens's image radius for the tilt angle, so it differs between models and must be computed
  // after init_lens.
  const float anchor_y = fisheye_radius_func(degree_to_radian(tilt));
  const view_params_t params = params_for(tilt, pan, anchor_y);
  // View points to map back: the images of the sample points.
  std::vector<fpoint_t> view_pts;
  // Runs outside the timed loop, and for the forward case too, where its result goes unused.
  for (const fpoint_t& p : pts) {
    fpoint_t v;
    to_view(&v.x, &v.y, p, &params);
    view_pts.push_back(v);
  }
  const std::vector<fpoint_t>& in = forward ? pts : view_pts;
  const view_transform_t t = forward ? to_view : to_fisheye;
  float x, y;
  size_t i = 0;
  for (auto _ : state) {
    t(&x, &y, in[i++ & 255], &params);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
  }
  state.SetLabel(kModelName[state.range(0)]);
  dewarp_deinit();
}

// Chained onto a registration, this runs it once per lens model: the 7 projection and 12 transform
// captures below give 57 benchmarks.
#define MODELS ->Arg(0)->Arg(1)->Arg(2)

// The second argument is only the name shown in the results; the last one picks the case in
// projection_bench's switch, so the two must be kept in step by hand.
BENCHMARK_CAPTURE(projection_bench, fisheye_radius_func, 0) MODELS;
BENCHMARK_CAPTURE(projection_bench, fisheye_incident_angle_func, 1) MODELS;
BENCHMARK_CAPTURE(projection_bench, fisheye_focal_length_func, 2) MODELS;
BENCHMARK_CAPTURE(projection_bench, fisheye_to_perspective_func, 3) MODELS;
BENCHMARK_CAPTURE(projection_bench, perspective_to_fisheye_func, 4) MODELS;
BENCHMARK_CAPTURE(projection_bench, fisheye_to_world_func, 5) MODELS;
BENCHMARK_CAPTURE(projection_bench, world_to_fisheye_func, 6) MODELS;

// Each view is registered twice with the same pair, to_view first, and the same angles; only the
// final flag selects which of the two is timed.
BENCHMARK_CAPTURE(transform_bench, fisheye_to_wallnor, fisheye_to_wallnor, wallnor_to_fisheye, 0.0f, 0.0f,
                  true)
MODELS;
BENCHMARK_CAPTURE(transform_bench, wallnor_to_fisheye, fisheye_to_wallnor, wallnor_to_fisheye, 0.0f, 0.0f,
                  false)
MODELS;
BENCHMARK_CAPTURE(transform_bench, fisheye_to_wallpanor, fisheye_to_wallpanor, wallpanor_to_fisheye, 0.0f,
                  0.0f, true)
MODELS;
BENCHMARK_CAPTURE(transform_bench, wallpanor_to_fisheye, fisheye_to_wallpanor, wallpanor_to_fisheye, 0.0f,
                  0.0f, false)
MODELS;
BENCHMARK_CAPTURE(transform_bench, fisheye_to_wallsub, fisheye_to_wallsub, wallsub_to_fisheye, 20.0f, 30.0f,
                  true)
MODELS;
BENCHMARK_CAPTURE(transform_bench, wallsub_to_fisheye, fisheye_to_wallsub, wallsub_to_fisheye, 20.0f, 30.0f,
                  false)
MODELS;
BENCHMARK_CAPTURE(transform_bench, fisheye_to_ceilnor, fisheye_to_ceilnor, ceilnor_to_fisheye, -90.0f, 0.0f,
                  true)
MODELS;
BENCHMARK_CAPTURE(transform_bench, ceilnor_to_fisheye, fisheye_to_ceilnor, ceilnor_to_fisheye, -90.0f, 0.0f,
                  false)
MODELS;
BENCHMARK_CAPTURE(transform_bench, fisheye_to_ceilsub, fisheye_to_ceilsub, ceilsub_to_fisheye, -60.0f, 40.0f,
                  true)
MODELS;
BENCHMARK_CAPTURE(transform_bench, ceilsub_to_fisheye, fisheye_to_ceilsub, ceilsub_to_fisheye, -60.0f, 40.0f,
                  false)
MODELS;
BENCHMARK_CAPTURE(transform_bench, fisheye_to_ceilpanor, fisheye_to_ceilpanor, ceilpanor_to_fisheye, -90.0f,
                  0.0f, true)
MODELS;
BENCHMARK_CAPTURE(transform_bench, ceilpanor_to_fisheye, fisheye_to_ceilpanor, ceilpanor_to_fisheye, -90.0f,
                  0.0f, false)
MODELS;

}  // namespace

BENCHMARK_MAIN();
