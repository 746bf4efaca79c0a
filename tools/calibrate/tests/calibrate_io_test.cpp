// What a user already has, in and out of dewarp-calibrate: real lens
// profiles from Lensfun's database (Debian's liblensfun-data-v1, under the
// Creative Commons Attribution-Share Alike 3.0 licence), shot sets rendered
// through them, and the lens written for others to read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lens_json.h"
#include "testkit.h"
#include "truth_check.h"

namespace {

std::string tool(const char* name) { return testkit::tools_dir() + "/" + name; }

nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

class CalibrateIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/calibrate_io_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { testkit::run({"/bin/rm", "-rf", dir_}); }

  int calibrate(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {tool("dewarp-calibrate")};
    argv.insert(argv.end(), args.begin(), args.end());
    out->clear();
    return testkit::run(argv, out, {}, 300000);
  }

  std::string dir_;
};

// Four real fisheyes, one of each projection Lensfun knows them by and an
// action camera (a camera whose lens Lensfun files under the camera's name).
struct Profile {
  const char* name;
  const char* maker;
  const char* model;
  double curve_within;  // share of the field where the curve is held to 0.5 px
};
const Profile kProfiles[] = {
    {"equidistant", "Samyang", "Samyang 7.5mm f/3.5 UMC Fish-eye MFT", 0.95},
    {"equisolid", "Olympus", "Olympus M.Zuiko Digital ED 8mm f/1.8 Fisheye Pro", 0.95},
    {"stereographic", "Samyang", "Samyang 8mm f/2.8 UMC Fish-eye", 0.95},
    // ptlens on an equidistant curve at crop 6.4: its strong c term puts even
    // powers of the angle into the curve, which four odd terms follow over
    // less than half the field (47 %; five terms, 93 %).
    {"action_camera", "GoPro", "HD2", 0.4},
};
void PrintTo(const Profile& p, std::ostream* os) { *os << p.name; }

class LensfunProfile : public CalibrateIo, public ::testing::WithParamInterface<Profile> {};

// Boards rendered through the profile's curve, calibrated, and the fit
// measured against the profile. The field is given (the profile's edge in
// the picture), so what is measured is the curve and the centre.
TEST_P(LensfunProfile, BoardsThroughTheProfileCalibrateToItsCurve) {
  const Profile& p = GetParam();
  const std::string set = dir_ + "/set";
  std::string out;
  ASSERT_EQ(testkit::run(
                {tool("dewarp-scene"), "--board", "8x6", "--size", "800x800", "--true-center", "398.7,402.4",
                 "--shots", "14", "--noise", "2", "--blur", "0.7", "--lensfun", p.maker, p.model, set},
                &out, {}, 120000),
            0)
      << out;
  nlohmann::json truth = read_json(set + "/truth.json");
  char fov[32];
  snprintf(fov, sizeof fov, "%.2f", 2 * truth["max_theta_deg"].get<double>());
  std::vector<std::string> args = {"--board", "8x6", "--fov", fov, "--out", dir_ + "/out"};
  for (int i = 1; i <= 14; ++i)
    args.push_back(set + "/shot-" + (i < 10 ? "0" : "") + std::to_string(i) + ".png");
  ASSERT_EQ(calibrate(args, &out), 0) << out;
  calib::TruthCheck t = calib::check_against_truth(set + "/truth.json", dir_ + "/out/report.json");
  ASSERT_TRUE(t.ok) << t.why;
  RecordProperty("curve_within_half_px", std::to_string(t.curve_within_half_px));
  RecordProperty("field_within_half_px", std::to_string(t.within_half_px));
  RecordProperty("worst_px", std::to_string(t.worst_px));
  // The goal is 0.5 px over 95 % of the field, rim included, for a set with
  // boards at the rim; these whole boards stop some degrees short of it
  // (the report says how far), so the rim is extrapolated. Held here: the
  // centre, and the curve over the part the corners cover.
  printf(
      "%s: curve within 0.5 px over %.1f %% of the field, the picture over %.1f %%, worst %.2f px, centre "
      "%.2f px off\n",
      p.name, 100 * t.curve_within_half_px, 100 * t.within_half_px, t.worst_px, t.centre_error_px);
  EXPECT_LT(t.centre_error_px, p.curve_within > 0.9 ? 0.5 : 1.0);
  EXPECT_GE(t.curve_within_half_px, p.curve_within) << out;
}

INSTANTIATE_TEST_SUITE_P(Real, LensfunProfile, ::testing::ValuesIn(kProfiles),
                         [](const ::testing::TestParamInfo<Profile>& i) {
                           return std::string(i.param.name);
                         });

// The lens straight from the profile: the curve is Lensfun's distortion
// model, as its documentation writes it, on the projection's ideal radius in
// its normalised coordinates (1 = half the picture's shorter side).
TEST_F(CalibrateIo, ALensfunProfileGivesTheLensOfItsPublishedModel) {
  struct Case {
    const char* maker;
    const char* model;
    const char* size;
    double (*ideal)(double);      // projection at unit focal length
    double (*distort)(double u);  // distorted over ideal radius, normalised u
    const char* says;
  } cases[] = {
      {"Samyang", "Samyang 8mm f/2.8 UMC Fish-eye", "6000x4000", [](double t) { return 2 * std::tan(t / 2); },
       [](double u) {
         return 0.02036 * u * u * u - 0.08028 * u * u + 0.01446 * u + 1 - 0.02036 + 0.08028 - 0.01446;
       },
       "ptlens a=0.02036 b=-0.08028 c=0.01446 at 8 mm"},
      {"Olympus", "Olympus M.Zuiko Digital ED 8mm f/1.8 Fisheye Pro", "4608x3456",
       [](double t) { return 2 * std::sin(t / 2); }, [](double u) { return 1 - -0.00531 + -0.00531 * u * u; },
       "poly3 k1=-0.00531 at 8 mm"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(calibrate({"--lensfun", c.maker, c.model, "--size", c.size, "--out", dir_ + "/out"}, &out), 0)
        << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_NE(out.find("from the centre to the middle of the edge pixels of the picture's shorter side"),
              std::string::npos)
        << out;
    nlohmann::json r = read_json(dir_ + "/out/report.json");
    int w = 0, h = 0;
    sscanf(c.size, "%dx%d", &w, &h);
    EXPECT_DOUBLE_EQ(r["center_x"].get<double>(), (w - 1) / 2.0);
    EXPECT_DOUBLE_EQ(r["center_y"].get<double>(), (h - 1) / 2.0);
    // Lensfun's focal length in pixels, from the report.
    double f = 0;
    for (const auto& d : r["details"]) {
      auto at = d.get<std::string>().find(" px in this picture");
      if (at != std::string::npos)
        f = std::stod(d.get<std::string>().substr(d.get<std::string>().rfind(' ', at - 1)));
    }
    ASSERT_GT(f, 0) << out;
    const double half = (std::min(w, h) - 1) / 2.0;
    double worst = 0;
    for (const auto& s : r["curve"]) {
      const double ru = f * c.ideal(s[0].get<double>() * M_PI / 180);
      worst = std::max(worst, std::fabs(s[1].get<double>() - ru * c.distort(ru / half)));
    }
    EXPECT_LT(worst, 0.05) << c.model;
    // The field ends at the frame's farthest corner: the whole frame is covered.
    const double corner = std::hypot((w - 1) / 2.0, (h - 1) / 2.0);
    EXPECT_NEAR(r["circle_radius"].get<double>(), corner, 0.5) << out;
    warpkit::LensSpec lens;
    std::string err;
    ASSERT_TRUE(warpkit::read_lens_json(dir_ + "/out/lens.json", &lens, &err)) << err;
    EXPECT_EQ(lens.width, w);
  }
}

TEST_F(CalibrateIo, TheLensfunListNamesItsFisheyesAndEveryWrongRequestIsToldWhatToGive) {
  std::string out;
  ASSERT_EQ(calibrate({"--list-lensfun"}, &out), 0) << out;
  EXPECT_NE(out.find("Creative Commons Attribution-Share Alike 3.0"), std::string::npos);
  for (const Profile& p : kProfiles)
    EXPECT_NE(out.find(std::string(p.maker) + "\t" + p.model + "\t"), std::string::npos) << p.model << "\n"
                                                                                         << out;
  EXPECT_EQ(out.find("\trectilinear\t"), std::string::npos);

  const std::string o = dir_ + "/out";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--lensfun", "Nobody", "No Such Lens 1mm", "--size", "800x600", "--out", o},
       "Lensfun has no lens 'No Such Lens 1mm' by 'Nobody' (--list-lensfun"},
      {{"--lensfun", "Canon", "Canon EF 8-15mm f/4L Fisheye USM", "--size", "800x600", "--out", o},
       "is a zoom (8-15 mm): give --focal MM"},
      {{"--lensfun", "Canon", "Canon EF 8-15mm f/4L Fisheye USM", "--focal", "20", "--size", "800x600",
        "--out", o},
       "has focal lengths 8-15 mm, not 20 mm"},
      {{"--lensfun", "Samyang", "Samyang 8mm f/2.8 UMC Fish-eye", "--out", o}, "--lensfun needs --size WxH"},
      {{"--lensfun", "Samyang", "Samyang 8mm f/2.8 UMC Fish-eye", "--size", "800x600", "--out", o, "a.png"},
       "--lensfun takes no pictures"},
      {{"--lensfun", "Samyang", "--out", o}, "--lensfun: expected MAKER MODEL"},
      {{"--board", "8x6", "--focal", "8", "--out", o, "a.png", "b.png", "c.png"},
       "--focal and --crop go with --lensfun"},
      {{"--lensfun", "GoPro", "fixed lens", "--size", "800x600", "--out", o},
       "a camera's own lens goes by the camera's name"},
      {{"--lensfun", "Samyang", "Samyang 8mm f/2.8 UMC Fish-eye", "--crop", "x", "--size", "800x600", "--out",
        o},
       "--crop: expected a crop factor"},
      {{"--lensfun", "Sigma", "Sigma 8mm f/3.5 EX DG circular fisheye", "--size", "800x600", "--out", o},
       "measured on cameras of crop factors 1, 1.523, 1.62: give --crop FACTOR"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calibrate(c.args, &out), 2) << c.says << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  // A zoom with its focal length, on a camera of another crop factor.
  ASSERT_EQ(calibrate({"--lensfun", "Canon", "Canon EF 8-15mm f/4L Fisheye USM", "--focal", "12", "--crop",
                       "1.6", "--size", "1200x800", "--out", o},
                      &out),
            0)
      << out;
  EXPECT_NE(out.find("12.00 mm at crop factor 1.6 (the profile's: 1)"), std::string::npos) << out;
}

}  // namespace
