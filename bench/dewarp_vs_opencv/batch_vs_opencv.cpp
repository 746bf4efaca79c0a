// The library's batch point mappings beside OpenCV's batch point calls, per
// point, for batches of 64 and 4096 points: each of the eighteen batch
// mappings against cv::fisheye::distortPoints (view to fisheye) or
// cv::fisheye::undistortPoints (fisheye to view) given the same number of
// points of the same lens (185-degree equidistant, which is OpenCV's fisheye
// model with no distortion terms). Only the wall normal view is the same
// geometry as OpenCV's; for the other views OpenCV's call is the reference
// cost of mapping a batch through a fisheye lens, the work a host would
// otherwise hand to it.
//
// The view points lie on a grid over each view; the fisheye points are
// those view points mapped to the fisheye by the mode itself, so every
// point is one the mapping accepts. Columns: ns per point (medians of
// interleaved pairs), ratio = library / OpenCV (at most 1: the library is as
// fast or faster).
//
// Usage: dewarp_batch_vs_opencv [pairs]   (default 101)
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/dewarp_host.h"
#include "common/paired.h"
#include "dewarp.h"
#include "opencv_camera.h"

namespace {

using bench::kCentre;
using bench::kH;
using bench::kW;
const fpoint_t kWallRoi = {250.0f, -150.0f};
const fpoint_t kCeilRoi = {300.0f, 200.0f};
const fpoint_t kDeskRoi = {-200.0f, 250.0f};

volatile float g_sink;

using batch_fn = int32_t (*)(const warp_region_t*, const fpoint_t*, fpoint_t*, int32_t, int32_t*);

// Each mode's two batch calls with the benchmark's fixed view parameters.
struct mode_pair {
  const char* name;
  batch_fn to_fisheye;
  batch_fn to_view;
};

#define BATCH(call, ...)                                                              \
  [](const warp_region_t* r, const fpoint_t* i, fpoint_t* o, int32_t n, int32_t* s) { \
    return call(__VA_ARGS__);                                                         \
  }

const mode_pair kModes[] = {
    {"wall normal", BATCH(point_mapping_wall_normal_to_fisheye_batch, r, i, o, n, s),
     BATCH(point_mapping_fisheye_to_wall_normal_batch, r, i, o, n, s)},
    {"wall panorama", BATCH(point_mapping_wall_panorama_to_fisheye_batch, r, i, o, 160.0f, n, s),
     BATCH(point_mapping_fisheye_to_wall_panorama_batch, r, i, o, 160.0f, n, s)},
    {"wall subregion",
     BATCH(point_mapping_wall_subregion_to_fisheye_batch, r, &kWallRoi, i, o, nullptr, n, s),
     BATCH(point_mapping_fisheye_to_wall_subregion_batch, r, &kWallRoi, i, o, n, s)},
    {"ceiling normal",
     BATCH(point_mapping_ceiling_normal_to_fisheye_batch, r, ORIENT_NORTH, i, o, 90.0f, n, s),
     BATCH(point_mapping_fisheye_to_ceiling_normal_batch, r, ORIENT_NORTH, i, o, 90.0f, n, s)},
    {"ceiling panorama",
     BATCH(point_mapping_ceiling_panorama_to_fisheye_batch, r, ORIENT_NORTH, i, o, 90.0f, 120.0f, n, s),
     BATCH(point_mapping_fisheye_to_ceiling_panorama_batch, r, ORIENT_NORTH, i, o, 90.0f, 120.0f, n, s)},
    {"ceiling subregion",
     BATCH(point_mapping_ceiling_subregion_to_fisheye_batch, r, &kCeilRoi, i, o, nullptr, n, s),
     BATCH(point_mapping_fisheye_to_ceiling_subregion_batch, r, &kCeilRoi, i, o, n, s)},
    {"desktop normal",
     BATCH(point_mapping_desktop_normal_to_fisheye_batch, r, ORIENT_SOUTH, i, o, 90.0f, n, s),
     BATCH(point_mapping_fisheye_to_desktop_normal_batch, r, ORIENT_SOUTH, i, o, 90.0f, n, s)},
    {"desktop panorama",
     BATCH(point_mapping_desktop_panorama_to_fisheye_batch, r, ORIENT_SOUTH, i, o, 90.0f, 120.0f, n, s),
     BATCH(point_mapping_fisheye_to_desktop_panorama_batch, r, ORIENT_SOUTH, i, o, 90.0f, 120.0f, n, s)},
    {"desktop subregion",
     BATCH(point_mapping_desktop_subregion_to_fisheye_batch, r, &kDeskRoi, i, o, nullptr, n, s),
     BATCH(point_mapping_fisheye_to_desktop_subregion_batch, r, &kDeskRoi, i, o, n, s)},
};

// n view points on a grid over the view.
std::vector<fpoint_t> view_grid(int n) {
  int cols = 1;
  while (cols * cols < n) ++cols;
  std::vector<fpoint_t> p;
  for (int k = 0; k < n; ++k) {
    const int i = k % cols, j = k / cols;
    p.push_back({(i + 0.5f) * kW / cols, (j + 0.5f) * kH / ((n + cols - 1) / cols)});
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 101;
  cv::setNumThreads(1);
  bench::init_lens(PROJECTION_EQUIDISTANT);
  const warp_region_t region = {kW, kH, 0, 0, {1, 1}};
  const double f = g_focal_length;
  const bench::OpenCvCamera cam = bench::opencv_camera();
  const cv::Matx33d &K = cam.K, &P = cam.P;
  const cv::Vec4d& D = cam.D;

  std::printf(
      "batch point mappings against OpenCV's batch calls, 185-degree equidistant lens, %dx%d views,\n"
      "one thread, %d interleaved pairs; ns per point (medians), ratio = library / OpenCV\n",
      kW, kH, pairs);
  std::printf("  %-20s %-14s %6s %9s %9s %7s\n", "mode", "direction", "points", "library", "OpenCV", "ratio");
  double worst = 0;
  for (int n : {64, 4096}) {
    const std::vector<fpoint_t> view = view_grid(n);
    std::vector<cv::Point2d> cv_norm(n), cv_res(n);
    for (int i = 0; i < n; ++i) cv_norm[i] = {(view[i].x - kW / 2.0) / f, (view[i].y - kH / 2.0) / f};
    const int reps = std::max(1, 16384 / n);
    for (const mode_pair& m : kModes) {
      std::vector<fpoint_t> fish(n), back(n);
      std::vector<int32_t> status(n);
      if (m.to_fisheye(&region, view.data(), fish.data(), n, status.data()) != n) {
        std::fprintf(stderr, "%s: not every view point maps to the fisheye\n", m.name);
        return 1;
      }
      std::vector<cv::Point2d> cv_fish(n);
      for (int i = 0; i < n; ++i) cv_fish[i] = {fish[i].x + kCentre, fish[i].y + kCentre};

      auto ours_to_fisheye = [&] {
        m.to_fisheye(&region, view.data(), back.data(), n, status.data());
        g_sink = back[0].x;
      };
      auto cv_to_fisheye = [&] {
        cv::fisheye::distortPoints(cv_norm, cv_res, K, D);
        g_sink = (float)cv_res[0].x;
      };
      auto ours_to_view = [&] {
        m.to_view(&region, fish.data(), back.data(), n, status.data());
        g_sink = back[0].x;
      };
      auto cv_to_view = [&] {
        cv::fisheye::undistortPoints(cv_fish, cv_res, K, D, cv::noArray(), P);
        g_sink = (float)cv_res[0].x;
      };
      const bench::paired_result a = bench::run_pairs(ours_to_fisheye, cv_to_fisheye, pairs, reps);
      const bench::paired_result b = bench::run_pairs(ours_to_view, cv_to_view, pairs, reps);
      std::printf("  %-20s %-14s %6d %9.1f %9.1f %7.2f\n", m.name, "view->fisheye", n, a.a_seconds * 1e9 / n,
                  a.b_seconds * 1e9 / n, a.ratio);
      std::printf("  %-20s %-14s %6d %9.1f %9.1f %7.2f\n", m.name, "fisheye->view", n, b.a_seconds * 1e9 / n,
                  b.b_seconds * 1e9 / n, b.ratio);
      worst = std::max({worst, a.ratio, b.ratio});
    }
  }
  std::printf("largest ratio: %.2f (goal: at most 1)\n", worst);
  dewarp_deinit();
  return 0;
}
