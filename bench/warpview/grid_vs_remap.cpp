// One perspective view (1920x1080 unless given) of a 185-degree equidistant fisheye, made
// two ways in the same run: our warp grids (the library's wall normal view
// call) and the full per-pixel remap table a desktop program would compute
// with OpenCV's fisheye model for the same view. Also the time the software
// warp engine needs for one frame, beside OpenCV's remap of the same frame.
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "host_log.h"
#include "lens.h"
#include "scene.h"
#include "views.h"
#include "warp_engine.h"

using namespace warpkit;

namespace {

struct Timing {
  double median_ms, min_ms;
  int runs;
};

// Repeats until both a minimum count and a minimum time are reached, so that
// fast and slow candidates are measured with the same confidence.
Timing time_it(const std::function<void()>& fn, int min_runs, double min_seconds) {
  std::vector<double> ms;
  auto start = std::chrono::steady_clock::now();
  fn();  // warm caches and first-touch page faults
  while (static_cast<int>(ms.size()) < min_runs ||
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < min_seconds) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), static_cast<int>(ms.size())};
}

void row(const char* what, const Timing& t) {
  printf("  %-52s %10.3f ms median %10.3f ms min  (%d runs)\n", what, t.median_ms, t.min_ms, t.runs);
}

}  // namespace

// Usage: warpview_speed [WIDTHxHEIGHT]   (default 1920x1080)
int main(int argc, char** argv) {
  cv::setNumThreads(1);  // both sides single-threaded, as the camera's CPU would run ours
  LensParams lens;       // 185-degree equidistant, radius 1000, 2048x2048, centre (1024, 1024)
  dewarp_init_t init = to_init(lens);
  if (dewarp_init(&init) != 0) {
    fprintf(stderr, "dewarp_init failed: %s\n", last_log_error().c_str());
    return 1;
  }
  int W = 1920, H = 1080;
  if (argc > 1 && (sscanf(argv[1], "%dx%d", &W, &H) != 2 || W < 16 || H < 16 || W > 16384 || H > 16384)) {
    fprintf(stderr, "usage: %s [WIDTHxHEIGHT]\n", argv[0]);
    return 2;
  }
  ViewArgs args;
  args.region = {W, H, 0, 0, {1, 1}};

  VectorSet set;
  Timing grids = time_it([&] { make_view(Mode::WallNormal, args, &set); }, 50, 1.0);
  if (set.count < 1) {
    fprintf(stderr, "wall normal view failed: %s\n", last_log_error().c_str());
    return 1;
  }

  // The same view for OpenCV: equidistant fisheye (no distortion terms) with
  // the library's focal length, and a pinhole output camera of that focal
  // length centred on the output.
  const double f = g_focal_length;
  cv::Matx33d K(f, 0, lens.center_x, 0, f, lens.center_y, 0, 0, 1);
  cv::Matx33d P(f, 0, W / 2.0, 0, f, H / 2.0, 0, 0, 1);
  cv::Vec4d D(0, 0, 0, 0);
  cv::Mat map1, map2, fix1, fix2;
  Timing remap_f = time_it(
      [&] {
        cv::fisheye::initUndistortRectifyMap(K, D, cv::Matx33d::eye(), P, cv::Size(W, H), CV_32FC1, map1,
                                             map2);
      },
      10, 1.0);
  Timing remap_i = time_it(
      [&] {
        cv::fisheye::initUndistortRectifyMap(K, D, cv::Matx33d::eye(), P, cv::Size(W, H), CV_16SC2, fix1,
                                             fix2);
      },
      10, 1.0);

  // Check that both describe the same view: the OpenCV table against the
  // library's exact point mapping at a spread of pixels.
  double worst = 0;
  for (int y = 0; y < H; y += 97)
    for (int x = 0; x < W; x += 101) {
      fpoint_t fe;
      if (exact_to_fisheye(Mode::WallNormal, args, fpoint_t{static_cast<float>(x), static_cast<float>(y)},
                           &fe) != 0)
        continue;
      double dx = map1.at<float>(y, x) - (fe.x + lens.center_x),
             dy = map2.at<float>(y, x) - (fe.y + lens.center_y);
      worst = std::max(worst, std::hypot(dx, dy));
    }

  // One frame through the engine model and through OpenCV's remap.
  RgbImage src = render_scene(lens, Mount::Wall, 1);
  RgbImage out(W, H, 3);
  std::string err;
  Timing engine = time_it([&] { run_engine(src, set.v, set.count, &out, &err); }, 5, 2.0);
  cv::Mat csrc(src.height, src.width, CV_8UC3, src.data.data()), cdst;
  Timing cvremap = time_it([&] { cv::remap(csrc, cdst, map1, map2, cv::INTER_LINEAR); }, 10, 1.0);

  printf("%dx%d wall normal (perspective) view of a 185-degree equidistant fisheye, f = %.2f px\n", W, H, f);
  printf("view areas %d; OpenCV table vs library point mapping: %.3f px at most (same view)\n", set.count,
         worst);
  printf("making the view:\n");
  row("library warp grids (fisheye_wall_normal)", grids);
  row("OpenCV fisheye::initUndistortRectifyMap, CV_32FC1", remap_f);
  row("OpenCV fisheye::initUndistortRectifyMap, CV_16SC2", remap_i);
  printf("  ratio remap table / grids: %.1fx (CV_32FC1), %.1fx (CV_16SC2)\n",
         remap_f.median_ms / grids.median_ms, remap_i.median_ms / grids.median_ms);
  printf("applying it to one 8-bit RGB frame:\n");
  row("warp engine model (two passes, software)", engine);
  row("OpenCV remap, bilinear, CV_32FC1 maps", cvremap);
  dewarp_deinit();
  return 0;
}
