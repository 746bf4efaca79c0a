// The library's wall-normal point mappings beside OpenCV's fisheye point
// functions for the same geometry: a 185-degree equidistant lens (OpenCV's
// fisheye model with no distortion terms is the equidistant law), a
// 1920 x 1080 perspective view along the optical axis at the library's focal
// length. Fisheye to view is cv::fisheye::undistortPoints with the view's
// camera matrix; view to fisheye is cv::fisheye::distortPoints of the view
// point's normalised coordinates.
//
// Each side maps the same 64 points, one call per point (as the main
// application maps a detection box or a PTZ target) and, for OpenCV, also
// all 64 in one call (its best case). The two run in interleaved pairs; the
// table prints the median ns per point and the median of the per-pair
// ratios library / OpenCV (below 1: the library is faster), and the largest
// distance between the two results, which shows that both compute the same
// mapping.
//
// Usage: dewarp_mapping_vs_opencv [pairs]   (default 201)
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

volatile float g_sink;

void print_row(const char* what, const bench::paired_result& r, int points, double max_diff) {
  std::printf("  %-44s %9.1f %9.1f %8.2f %10.4f\n", what, r.a_seconds * 1e9 / points,
              r.b_seconds * 1e9 / points, r.ratio, max_diff);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 201;
  cv::setNumThreads(1);
  bench::init_lens(PROJECTION_EQUIDISTANT);
  const warp_region_t region = {kW, kH, 0, 0, {1, 1}};
  const double f = g_focal_length;
  const bench::OpenCvCamera cam = bench::opencv_camera();
  const cv::Matx33d &K = cam.K, &P = cam.P;
  const cv::Vec4d& D = cam.D;

  // Output points across the view, and fisheye points inside the
  // 90-degree circle that the view shows.
  std::vector<fpoint_t> out_pts, fish_pts;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      out_pts.push_back({240.0f * i + 120.0f, 135.0f * j + 60.0f});
      fish_pts.push_back({-350.0f + 100.0f * i, -250.0f + 70.0f * j});
    }
  const int n = (int)out_pts.size();
  std::vector<cv::Point2d> cv_fish(n), cv_norm(n), cv_res(n);
  for (int i = 0; i < n; ++i) {
    cv_fish[i] = {fish_pts[i].x + kCentre, fish_pts[i].y + kCentre};
    cv_norm[i] = {(out_pts[i].x - kW / 2.0) / f, (out_pts[i].y - kH / 2.0) / f};
  }

  // Agreement of the two, point by point.
  double diff_to_view = 0, diff_to_fisheye = 0;
  cv::fisheye::undistortPoints(cv_fish, cv_res, K, D, cv::noArray(), P);
  for (int i = 0; i < n; ++i) {
    fpoint_t o;
    if (point_mapping_fisheye_to_wall_normal(&region, &fish_pts[i], &o) != 0) return 1;
    diff_to_view = std::max(diff_to_view, std::hypot(o.x - cv_res[i].x, o.y - cv_res[i].y));
  }
  cv::fisheye::distortPoints(cv_norm, cv_res, K, D);
  for (int i = 0; i < n; ++i) {
    fpoint_t o;
    if (point_mapping_wall_normal_to_fisheye(&region, &out_pts[i], &o) != 0) return 1;
    diff_to_fisheye =
        std::max(diff_to_fisheye, std::hypot(o.x + kCentre - cv_res[i].x, o.y + kCentre - cv_res[i].y));
  }

  auto ours_to_view = [&] {
    fpoint_t o;
    for (const fpoint_t& p : fish_pts) point_mapping_fisheye_to_wall_normal(&region, &p, &o);
    g_sink = o.x;
  };
  auto ours_to_fisheye = [&] {
    fpoint_t o;
    for (const fpoint_t& p : out_pts) point_mapping_wall_normal_to_fisheye(&region, &p, &o);
    g_sink = o.x;
  };
  std::vector<cv::Point2d> one_in(1), one_out(1);
  auto cv_to_view_each = [&] {
    for (int i = 0; i < n; ++i) {
      one_in[0] = cv_fish[i];
      cv::fisheye::undistortPoints(one_in, one_out, K, D, cv::noArray(), P);
    }
    g_sink = (float)one_out[0].x;
  };
  auto cv_to_fisheye_each = [&] {
    for (int i = 0; i < n; ++i) {
      one_in[0] = cv_norm[i];
      cv::fisheye::distortPoints(one_in, one_out, K, D);
    }
    g_sink = (float)one_out[0].x;
  };
  auto cv_to_view_all = [&] {
    cv::fisheye::undistortPoints(cv_fish, cv_res, K, D, cv::noArray(), P);
    g_sink = (float)cv_res[0].x;
  };
  auto cv_to_fisheye_all = [&] {
    cv::fisheye::distortPoints(cv_norm, cv_res, K, D);
    g_sink = (float)cv_res[0].x;
  };

  std::printf(
      "wall normal point mappings, 185-degree equidistant lens, %dx%d view, %d points,\n"
      "one thread, %d interleaved pairs; ns per point (medians), ratio = library / OpenCV\n",
      kW, kH, n, pairs);
  std::printf("  %-44s %9s %9s %8s %10s\n", "", "library", "OpenCV", "ratio", "max diff px");
  print_row("fisheye to view, OpenCV one call per point",
            bench::run_pairs(ours_to_view, cv_to_view_each, pairs), n, diff_to_view);
  print_row("fisheye to view, OpenCV all points at once",
            bench::run_pairs(ours_to_view, cv_to_view_all, pairs), n, diff_to_view);
  print_row("view to fisheye, OpenCV one call per point",
            bench::run_pairs(ours_to_fisheye, cv_to_fisheye_each, pairs), n, diff_to_fisheye);
  print_row("view to fisheye, OpenCV all points at once",
            bench::run_pairs(ours_to_fisheye, cv_to_fisheye_all, pairs), n, diff_to_fisheye);
  dewarp_deinit();
  return 0;
}
