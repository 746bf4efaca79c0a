// The library's grids run through the engine model, measured against the
// exact geometry: the point mapping of every output pixel, and straight lines
// of the generated room.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "accuracy.h"
#include "host_log.h"
#include "scene.h"
#include "warp_engine.h"

using namespace warpkit;

namespace {

// The gallery's lens: a 185-degree fisheye whose 1000-pixel image circle sits
// in the middle of a 2048 x 2048 buffer.
LensParams lens_of(uint32_t projection) {
  LensParams l;
  l.projection = projection;
  if (projection == PROJECTION_LOOKUP_TABLE) fill_builtin_lut(&l);
  return l;
}

class WithLens : public ::testing::Test {
 protected:
  void use(const LensParams& l) {
    lens_ = l;
    init_ = to_init(lens_);
    ASSERT_EQ(dewarp_init(&init_), 0) << last_log_error();
  }
  void TearDown() override { dewarp_deinit(); }
  LensParams lens_;
  dewarp_init_t init_{};
};

Accuracy measure(Mode m, const LensParams& l) {
  Accuracy acc;
  std::string err;
  ViewArgs a = example_args(m, l.width, l.height, static_cast<float>(l.radius));
  EXPECT_TRUE(measure_view(m, a, l, &acc, &err)) << err;
  return acc;
}

}  // namespace

// Thresholds are about 1.5 times what the equidistant gallery lens measures
// (dewarp-accuracy prints the figures): tight enough that a pixel's shift in
// the engine's or the grids' arithmetic, a wrong mirror or a lost area fails,
// loose enough for float rounding. Most views stay within a quarter pixel at
// the 99th percentile; the panoramas' 64-pixel grid cannot follow the
// tan-shaped azimuth mapping closer than about 3 pixels at 120 degrees, and
// the split ceiling and desktop sub-regions err by a few pixels in the corner
// where one area's bisection falls back to its input edge.
TEST_F(WithLens, EveryViewModeSamplesWhereThePointMappingSays) {
  use(lens_of(PROJECTION_EQUIDISTANT));
  struct Row {
    Mode mode;
    int areas;
    double max, p99;
  } rows[] = {
      {Mode::NoTransform, 1, 0.01, 0.01},    {Mode::WallNormal, 4, 0.45, 0.35},
      {Mode::WallPanorama, 2, 0.4, 0.3},     {Mode::WallSubRoi, 1, 0.5, 0.35},
      {Mode::WallSubAngle, 1, 0.5, 0.35},    {Mode::CeilingNormal, 2, 0.6, 0.35},
      {Mode::CeilingPanorama, 1, 4.5, 3.5},  {Mode::CeilingSubRoi, 2, 7.0, 0.5},
      {Mode::CeilingSubAngle, 1, 1.0, 0.45}, {Mode::DesktopNormal, 2, 1.5, 0.35},
      {Mode::DesktopPanorama, 1, 4.5, 3.5},  {Mode::DesktopSubRoi, 2, 7.0, 0.55},
      {Mode::DesktopSubAngle, 2, 9.0, 0.6},
  };
  for (const Row& r : rows) {
    Accuracy acc = measure(r.mode, lens_);
    const char* name = mode_info(r.mode).name;
    EXPECT_EQ(acc.areas, r.areas) << name;
    // Only the corners of the whole-buffer no-transform view lie outside the
    // image circle; every other gallery view sees the scene everywhere.
    EXPECT_GT(acc.pixels, (r.mode == Mode::NoTransform ? 0.7 : 0.99) * (acc.pixels + acc.outside)) << name;
    EXPECT_LE(acc.max, r.max) << name << " worst at (" << acc.worst_x << ", " << acc.worst_y << ")";
    EXPECT_LE(acc.p99, r.p99) << name;
  }
}

TEST_F(WithLens, NormalViewsOfTheOtherLensModelsAreAsClose) {
  // Measured p99 0.45 to 0.52 and max up to 1.19 pixels for both models.
  for (uint32_t p : {PROJECTION_STEREOGRAPHIC, PROJECTION_LOOKUP_TABLE}) {
    use(lens_of(p));
    for (Mode m : {Mode::WallNormal, Mode::CeilingNormal, Mode::DesktopNormal}) {
      Accuracy acc = measure(m, lens_);
      EXPECT_LE(acc.p99, 0.7) << projection_name(p) << " " << mode_info(m).name;
      EXPECT_LE(acc.max, 1.8) << projection_name(p) << " " << mode_info(m).name;
    }
    dewarp_deinit();
  }
}

namespace {

// Where the rendered view sees each straight grid line of the room: for
// every output pixel the engine's source position is traced back through the
// ground-truth lens into the room; wherever a face coordinate crosses a
// half-metre line between two neighbouring pixels, the crossing is a point of
// that line in the output. Returns the largest distance of such a point from
// the straight line fitted through all points of its line.
double worst_line_bend(Mode m, const ViewArgs& a, const LensParams& l, Mount mount, int* lines_seen) {
  VectorSet set;
  EXPECT_GT(make_view(m, a, &set), 0);
  Image<float> ramp = coordinate_ramp(l.width, l.height);
  const int w = a.region.output_width, h = a.region.output_height;
  Image<float> s(w, h, 2);
  std::string err;
  EXPECT_TRUE(run_engine(ramp, set.v, set.count, &s, &err)) << err;
  const LensTruth truth(l);
  const Pose pose = mount_pose(mount);
  std::vector<Hit> hit(static_cast<size_t>(w) * static_cast<size_t>(h));
  std::vector<char> ok(hit.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Vec3 d;
      const float* p = s.at(x, y);
      size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      if (fisheye_ray(truth, pose, p[0] - l.center_x, p[1] - l.center_y, &d)) {
        hit[i] = Room::trace(pose.pos, d);
        ok[i] = 1;
      }
    }
  auto coord = [&](size_t i, int axis) { return axis == 0 ? hit[i].u : hit[i].v; };
  std::map<std::tuple<int, int, int>, std::vector<std::pair<double, double>>> pts;
  // A crossing is taken from the scan direction along which the coordinate
  // changes fastest, where its position is well defined.
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      size_t right = i + 1, down = i + static_cast<size_t>(w);
      if (!ok[i] || !ok[right] || !ok[down] || hit[right].face != hit[i].face ||
          hit[down].face != hit[i].face)
        continue;
      for (int axis = 0; axis < 2; ++axis) {
        double c0 = coord(i, axis), cx = coord(right, axis), cy = coord(down, axis);
        bool along_x = std::fabs(cx - c0) >= std::fabs(cy - c0);
        double c1 = along_x ? cx : cy;
        double k = std::ceil(std::min(c0, c1) * 2.0) / 2.0;
        if (!(k < std::max(c0, c1)) || c0 == c1) continue;
        double t = (k - c0) / (c1 - c0);
        pts[{hit[i].face, axis, static_cast<int>(std::lround(k * 2))}].push_back(
            along_x ? std::make_pair(x + t, static_cast<double>(y))
                    : std::make_pair(static_cast<double>(x), y + t));
      }
    }
  double worst = 0;
  *lines_seen = 0;
  for (auto& [key, p] : pts) {
    if (p.size() < 60) continue;
    ++*lines_seen;
    double mx = 0, my = 0;
    for (auto& q : p) mx += q.first, my += q.second;
    mx /= static_cast<double>(p.size()), my /= static_cast<double>(p.size());
    double sxx = 0, syy = 0, sxy = 0;
    for (auto& q : p) {
      double dx = q.first - mx, dy = q.second - my;
      sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
    }
    double ang = 0.5 * std::atan2(2 * sxy, sxx - syy);  // direction of the fitted line
    double nx = -std::sin(ang), ny = std::cos(ang);
    for (auto& q : p) worst = std::max(worst, std::fabs((q.first - mx) * nx + (q.second - my) * ny));
  }
  return worst;
}

}  // namespace

// The perspective views (normal and sub-region, split or not, turned or not)
// of the mounting they are made for keep the room's lines straight. Measured
// bends are at most about half a pixel; a pixel is the bound, against the
// tens of pixels a line bends in the fisheye picture or in a panorama.
TEST_F(WithLens, StraightLinesOfTheRoomStayStraightInThePerspectiveViews) {
  use(lens_of(PROJECTION_EQUIDISTANT));
  struct Row {
    Mode mode;
    Mount mount;
  } rows[] = {
      {Mode::WallNormal, Mount::Wall},       {Mode::WallSubAngle, Mount::Wall},
      {Mode::CeilingNormal, Mount::Ceiling}, {Mode::CeilingSubRoi, Mount::Ceiling},
      {Mode::DesktopNormal, Mount::Desktop}, {Mode::DesktopSubAngle, Mount::Desktop},
  };
  for (const Row& r : rows) {
    ViewArgs a = example_args(r.mode, lens_.width, lens_.height, static_cast<float>(lens_.radius));
    int lines = 0;
    double bend = worst_line_bend(r.mode, a, lens_, r.mount, &lines);
    EXPECT_GE(lines, 10) << mode_info(r.mode).name;
    EXPECT_LE(bend, 1.0) << mode_info(r.mode).name << " over " << lines << " lines";
    printf("%-18s %-8s %3d lines, worst bend %.3f px\n", mode_info(r.mode).name, mount_name(r.mount), lines,
           bend);
  }
  // The measure itself sees bending: the same lines in a wide panorama are
  // far from straight.
  ViewArgs pano =
      example_args(Mode::WallPanorama, lens_.width, lens_.height, static_cast<float>(lens_.radius));
  int lines = 0;
  EXPECT_GT(worst_line_bend(Mode::WallPanorama, pano, lens_, Mount::Wall, &lines), 20.0);
}

// The 8-bit engine computes in integers; the float path keeps every step
// exact. On the generated room (sharp black-on-white lines, the worst case
// for rounding), every mode's view must agree with the exact blend within one
// grey level (plus the 1/4096-pixel position rounding), and mostly exactly:
// a wrong weight, tap or mirror in either path moves whole edges by many.
TEST_F(WithLens, EightBitEngineStaysWithinOneGreyLevelOfTheExactPath) {
  use(lens_of(PROJECTION_EQUIDISTANT));
  const RgbImage src = render_scene(lens_, Mount::Ceiling, 1);
  Image<float> fsrc(src.width, src.height, src.channels);
  for (size_t i = 0; i < src.data.size(); ++i) fsrc.data[i] = src.data[i];
  for (int i = 0; i < kModeCount; ++i) {
    const Mode m = mode_at(i);
    SCOPED_TRACE(mode_info(m).name);
    ViewArgs a = example_args(m, lens_.width, lens_.height, static_cast<float>(lens_.radius));
    VectorSet set;
    ASSERT_GT(make_view(m, a, &set), 0) << last_log_error();
    RgbImage out(a.region.output_width + a.region.output_offset_x,
                 a.region.output_height + a.region.output_offset_y, 3);
    Image<float> exact(a.region.output_width + a.region.output_offset_x,
                       a.region.output_height + a.region.output_offset_y, 3);
    std::string err;
    ASSERT_TRUE(run_engine(src, set.v, set.count, &out, &err)) << err;
    ASSERT_TRUE(run_engine(fsrc, set.v, set.count, &exact, &err)) << err;
    double worst = 0;
    size_t off = 0;
    for (size_t k = 0; k < out.data.size(); ++k) {
      double d = std::fabs(out.data[k] - exact.data[k]);
      worst = std::max(worst, d);
      if (d > 0.5) ++off;
    }
    EXPECT_LE(worst, 1.1);
    // The line buffer's 8-bit rounding alone moves 1 to 3 % of the samples
    // of this picture by a level.
    EXPECT_LT(static_cast<double>(off) / static_cast<double>(out.data.size()), 0.05);
  }
}

// The engine's bands: every view of every mode, one and three channels, the
// same bytes on 2, 3, 7 and 16 threads as on one (bands end inside and at
// the edge of rows that spill, areas of one and of several records), and
// the same from the portable loops as from the wide ones.
TEST_F(WithLens, EveryThreadCountGivesTheOneThreadBytes) {
  use(lens_of(PROJECTION_EQUIDISTANT));
  for (int channels : {1, 3}) {
    Image<uint8_t> src(lens_.width, lens_.height, channels);
    for (size_t i = 0; i < src.data.size(); ++i)
      src.data[i] = static_cast<uint8_t>((i * 131 + i / 977) % 251);
    for (int k = 0; k < kModeCount; ++k) {
      const Mode m = mode_at(k);
      const ViewArgs a = example_args(m, lens_.width, lens_.height, static_cast<float>(lens_.radius));
      VectorSet set;
      ASSERT_GT(make_view(m, a, &set), 0) << mode_info(m).name << ": " << last_log_error();
      Image<uint8_t> one(a.region.output_width, a.region.output_height, channels, 7);
      std::string err;
      ASSERT_TRUE(run_engine(src, set.v, set.count, &one, &err, 1)) << err;
      for (int threads : {2, 3, 7, 16}) {
        Image<uint8_t> many(a.region.output_width, a.region.output_height, channels, 7);
        ASSERT_TRUE(run_engine(src, set.v, set.count, &many, &err, threads)) << err;
        ASSERT_TRUE(many.data == one.data)
            << mode_info(m).name << ", " << channels << " channel(s), " << threads << " threads";
      }
      Image<uint8_t> portable(a.region.output_width, a.region.output_height, channels, 7);
      engine_wide_vectors(false);
      const bool ran = run_engine(src, set.v, set.count, &portable, &err, 1);
      engine_wide_vectors(true);
      ASSERT_TRUE(ran) << err;
      ASSERT_TRUE(portable.data == one.data)
          << mode_info(m).name << ", " << channels << " channel(s), portable loops";
    }
  }
}
