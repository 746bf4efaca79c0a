// Clips: the scene generator's turning camera, dewarp-view along a PTZ path,
// and the path's keyframes themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "ptz_path.h"
#include "testkit.h"
#include "video.h"

using namespace warpkit;

namespace {

std::string tool(const char* name) { return testkit::tools_dir() + "/" + name; }

// The limit of 1 << 26 is 67108864 pixels, an 8192x8192 frame. The reader returns false both at
// the end and on an error, so the empty message is what shows that the clip was read to its end.
// One image is reused for decoding and a copy of it is kept for each frame.
std::vector<RgbImage> read_all(const std::string& path) {
  VideoReader r;
  std::string err;
  std::vector<RgbImage> frames;
  EXPECT_TRUE(r.open(path, 1L << 26, &err)) << err;
  RgbImage f;
  while (r.next(&f, &err)) frames.push_back(f);
  EXPECT_EQ(err, "");
  return frames;
}

// The bytes are promoted to int before the subtraction, so a darker pixel gives a negative
// difference and does not wrap. Both images must have the same size and must not be empty.
double mean_abs_diff(const RgbImage& a, const RgbImage& b) {
  double s = 0;
  for (size_t i = 0; i < a.data.size(); ++i) s += std::abs(a.data[i] - b.data[i]);
  return s / static_cast<double>(a.data.size());
}

}  // namespace

TEST(PtzPath, KeyframesParseAndInterpolate) {
  std::vector<Keyframe> p;
  std::string err;
  ASSERT_TRUE(parse_ptz_path("# frame pan tilt zoom\n0 -40 20\n\n10, 40, 10, 3  # wide turn\n", &p, &err))
      << err;
  ASSERT_EQ(p.size(), 2u);
  // Frame 5 is halfway between keyframes 0 and 10: pan goes from -40 to 40 and gives 0, tilt from
  // 20 to 10 gives 15, and zoom, which is 1 when left out, goes to 3 and gives 2.
  Keyframe k = ptz_at(p, 5);
  EXPECT_DOUBLE_EQ(k.pan, 0);
  EXPECT_DOUBLE_EQ(k.tilt, 15);
  EXPECT_DOUBLE_EQ(k.zoom, 2);
  EXPECT_DOUBLE_EQ(ptz_at(p, 30).pan, 40);  // held after the last

  // A repeated frame number is refused like a falling one, and "nan" is refused although C's own
  // number parser would accept it.
  struct Bad {
    const char* text;
    const char* words;
  } bad[] = {
      {"", "no keyframes"},
      {"0 1\n", "line 1: expected FRAME PAN TILT [ZOOM]"},
      {"0 1 x\n", "line 1: 'x' is not a number"},
      {"0 1 2\n0 3 4\n", "line 2: frames must increase"},
      {"2.5 1 2\n", "whole number"},
      {"0 1 2 0.5\n", "zoom must be from 1"},
      {"0 nan 2\n", "is not a number"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(parse_ptz_path(b.text, &p, &err)) << b.text;
    EXPECT_NE(err.find(b.words), std::string::npos) << b.text << " -> " << err;
  }
}

TEST(Video, AGeneratedClipRendersAlongAPtzPath) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/warpkit_video.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, clip = dir + "/clip.mp4", out = dir + "/view.mp4", path = dir + "/path.txt";
  std::string log;
  ASSERT_EQ(testkit::run({tool("dewarp-scene"), "--size", "512x512", "--radius", "250", "--samples", "1",
                          "--video", "--frames", "10", "--turn", "3", clip},
                         &log),
            0)
      << log;
  std::vector<RgbImage> src = read_all(clip);
  ASSERT_EQ(src.size(), 10u);
  EXPECT_EQ(src[0].width, 512);
  // Compares the first and last frames, where the turn has added up the most; the margin of 5
  // levels out of 255 is there to keep compression noise from passing as motion.
  EXPECT_GT(mean_abs_diff(src[0], src[9]), 5.0) << "the camera did not turn";

  FILE* f = fopen(path.c_str(), "w");
  // Ten frames are numbered 0 to 9, so the second keyframe falls on the last one: over the clip
  // the pan goes from -50 to 50 and the zoom from 1 to 2.
  fputs("0 -50 -40\n9 50 -40 2\n", f);
  fclose(f);
  ASSERT_EQ(testkit::run({tool("dewarp-view"), "--radius", "250", "--mode", "ceiling-sub-angle", "--size",
                          "320x240", "--video", clip, out, "--path", path},
                         &log),
            0)
      << log;
  EXPECT_NE(log.find("10 frames written"), std::string::npos) << log;
  std::vector<RgbImage> views = read_all(out);
  // All ten must come back, which depends on the writer flushing its encoder and giving the last
  // frame a duration.
  ASSERT_EQ(views.size(), 10u);
  EXPECT_EQ(views[0].width, 320);
  EXPECT_EQ(views[0].height, 240);
  EXPECT_GT(mean_abs_diff(views[0], views[9]), 10.0) << "the view did not follow the path";

  // Refusals: a path on a mode without angles, an odd size, a file that is
  // no video.
  struct Bad {
    std::vector<std::string> args;
    const char* words;
  } bad[] = {
      {{"--mode", "ceiling-normal", "--video", clip, out, "--path", path}, "use a *-sub-angle mode"},
      {{"--mode", "ceiling-normal", "--size", "321x240", "--video", clip, out}, "even width and height"},
      {{"--mode", "ceiling-normal", "--video", path, out}, "not a video FFmpeg can read"},
      {{"--mode", "ceiling-normal", "--path", path, clip, out}, "--path needs --video"},
  };
  for (const Bad& b : bad) {
    // The arguments shared by the refusals come first, then those of the case; each run must both
    // fail and say why.
    std::vector<std::string> argv = {tool("dewarp-view"), "--radius", "250"};
    argv.insert(argv.end(), b.args.begin(), b.args.end());
    EXPECT_NE(testkit::run(argv, &log), 0);
    EXPECT_NE(log.find(b.words), std::string::npos) << log;
  }
  testkit::run({"/bin/rm", "-rf", dir});
}
