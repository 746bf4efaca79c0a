// The warp engine model against OpenCV's remap on the same frame, side by
// side: one 1920x1080 8-bit RGB frame, one thread, remap with the
// fixed-point maps (CV_16SC2 + CV_16UC1) that a desktop program would
// precompute for speed. The two run alternately in one loop, so a slower or
// busier moment of the machine hits both; the figure is the median of the
// per-pair ratios engine / remap (below 1: the engine is faster). In the
// same loop the engine runs with its portable loops instead of the AVX2
// ones (what hosts without AVX2 run). A second loop runs it on 1, 2, 4 and
// 8 threads, each count twice in a row with the second run timed, and each
// count's speed-up is its median time against one thread's; last, the
// bytes it moves a frame over the 8-thread time, beside what plain copies
// on 8 threads move through this machine's memory.
//
// Run pinned for steady figures, on eight idle cores:
// taskset -c 2-9 build/bench/warpview_engine_vs_remap
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host_log.h"
#include "lens.h"
#include "scene.h"
#include "views.h"
#include "warp_engine.h"

using namespace warpkit;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Bytes a second that 8 threads copying their own 32 MiB move (read and
// written), best of three: the memory's ceiling for a pass that streams.
double copy_bandwidth_gbs() {
  const size_t per = size_t{32} << 20;
  std::vector<std::vector<char>> from(8, std::vector<char>(per, 1)), to(8, std::vector<char>(per, 0));
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const double t0 = now_ms();
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { memcpy(to[i].data(), from[i].data(), per); });
    for (std::thread& t : ts) t.join();
    best = std::max(best, 8.0 * 2 * per / ((now_ms() - t0) * 1e6));
  }
  return best;
}

// What one run of the 8-bit engine reads and writes at least: each area's
// input rectangle once, its intermediate written and read, its output
// written.
double engine_bytes(const VectorSet& set, int channels) {
  double bytes = 0;
  for (int i = 0; i < set.count; ++i) {
    const warp_vector_t& v = set.v[i];
    const bool shrinks = v.output_height < ((v.rotate_flip & ROTATE_90) ? v.input_width : v.input_height);
    const double inter_h =
        shrinks ? v.output_height : ((v.rotate_flip & ROTATE_90) ? v.input_width : v.input_height);
    bytes += (static_cast<double>(v.input_width) * v.input_height + 2.0 * v.output_width * inter_h +
              static_cast<double>(v.output_width) * v.output_height) *
             channels;
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(5, atoi(argv[1])) : 60;
  cv::setNumThreads(1);
  LensParams lens;  // 185-degree equidistant, radius 1000, 2048x2048
  dewarp_init_t init = to_init(lens);
  if (dewarp_init(&init) != 0) {
    fprintf(stderr, "dewarp_init failed: %s\n", last_log_error().c_str());
    return 1;
  }
  const int W = 1920, H = 1080;
  RgbImage src = render_scene(lens, Mount::Wall, 1);
  cv::Mat csrc(src.height, src.width, CV_8UC3, src.data.data());

  struct Case {
    Mode mode;
    const char* what;
  } cases[] = {{Mode::WallNormal, "wall normal"}, {Mode::CeilingPanorama, "ceiling panorama"}};
  printf("one %dx%d RGB frame, one thread, %d interleaved pairs; ratio = engine / remap (median of pairs)\n",
         W, H, pairs);
  for (const Case& c : cases) {
    ViewArgs args = example_args(c.mode, lens.width, lens.height, static_cast<float>(lens.radius));
    args.region = {W, H, 0, 0, {1, 1}};
    VectorSet set;
    if (make_view(c.mode, args, &set) < 1) {
      fprintf(stderr, "%s: view failed: %s\n", c.what, last_log_error().c_str());
      return 1;
    }
    // remap's maps for the same view: every output pixel's fisheye position
    // from the library's exact point mapping, then made fixed-point.
    cv::Mat mx(H, W, CV_32FC1, cv::Scalar(-1)), my(H, W, CV_32FC1, cv::Scalar(-1));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        fpoint_t fe;
        if (exact_to_fisheye(c.mode, args, fpoint_t{static_cast<float>(x), static_cast<float>(y)}, &fe) != 0)
          continue;
        mx.at<float>(y, x) = fe.x + lens.center_x;
        my.at<float>(y, x) = fe.y + lens.center_y;
      }
    cv::Mat fix1, fix2, cdst;
    cv::convertMaps(mx, my, fix1, fix2, CV_16SC2);

    RgbImage out(W, H, 3), many(W, H, 3);
    std::string err;
    if (!run_engine(src, set.v, set.count, &out, &err)) {
      fprintf(stderr, "%s: engine refused: %s\n", c.what, err.c_str());
      return 1;
    }
    cv::remap(csrc, cdst, fix1, fix2, cv::INTER_LINEAR);
    const int counts[] = {2, 4, 8};
    for (int n : counts) {
      run_engine(src, set.v, set.count, &many, &err, n);
      if (many.data != out.data) {
        fprintf(stderr, "%s: %d threads gave other bytes than one\n", c.what, n);
        return 1;
      }
    }
    std::vector<double> te, tr, ratio, tn[3], tp;
    for (int i = 0; i < pairs; ++i) {
      double t0 = now_ms();
      run_engine(src, set.v, set.count, &out, &err);
      double t1 = now_ms();
      cv::remap(csrc, cdst, fix1, fix2, cv::INTER_LINEAR);
      double t2 = now_ms();
      te.push_back(t1 - t0);
      tr.push_back(t2 - t1);
      ratio.push_back((t1 - t0) / (t2 - t1));
      // The portable loops, which hosts without AVX2 (and the ARM build) run.
      engine_wide_vectors(false);
      const double p0 = now_ms();
      run_engine(src, set.v, set.count, &many, &err);
      tp.push_back(now_ms() - p0);
      engine_wide_vectors(true);
    }
    // The thread counts in a loop of their own, one and each count run
    // twice in a row and the second run timed: what a preview on that
    // count sees frame after frame, where a run just after one on other
    // cores would first fetch the frame from their caches.
    std::vector<double> t1;
    for (int i = 0; i < pairs; ++i) {
      run_engine(src, set.v, set.count, &many, &err);
      const double a = now_ms();
      run_engine(src, set.v, set.count, &many, &err);
      t1.push_back(now_ms() - a);
      for (int k = 0; k < 3; ++k) {
        run_engine(src, set.v, set.count, &many, &err, counts[k]);
        const double b = now_ms();
        run_engine(src, set.v, set.count, &many, &err, counts[k]);
        tn[k].push_back(now_ms() - b);
      }
    }
    printf("  %-18s areas %d  engine %8.3f ms  remap %8.3f ms  ratio %.2f\n", c.what, set.count, median(te),
           median(tr), median(ratio));
    printf("  %-18s portable loops, one thread %8.3f ms\n", "", median(tp));
    printf("  %-18s engine on 1 thread  %8.3f ms\n", "", median(t1));
    for (int k = 0; k < 3; ++k)
      printf("  %-18s engine on %d threads %8.3f ms (%.2fx)\n", "", counts[k], median(tn[k]),
             median(t1) / median(tn[k]));
    printf("  %-18s %.1f MB a frame: %.1f GB/s on 8 threads\n", "", engine_bytes(set, 3) / 1e6,
           engine_bytes(set, 3) / (median(tn[2]) * 1e6));
  }
  printf("memory: plain copies on 8 threads move %.1f GB/s (read and written)\n", copy_bandwidth_gbs());
  dewarp_deinit();
  return 0;
}
