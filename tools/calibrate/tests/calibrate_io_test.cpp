// What a user already has, in and out of dewarp-calibrate: real lens
// profiles from Lensfun's database (Debian's liblensfun-data-v1, under the
// Creative Commons Attribution-Share Alike 3.0 licence), shot sets rendered
// through them, and the lens written for others to read.
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "image_io.h"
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
};
const Profile kProfiles[] = {
    {"equidistant", "Samyang", "Samyang 7.5mm f/3.5 UMC Fish-eye MFT"},
    {"equisolid", "Olympus", "Olympus M.Zuiko Digital ED 8mm f/1.8 Fisheye Pro"},
    {"stereographic", "Samyang", "Samyang 8mm f/2.8 UMC Fish-eye"},
    // ptlens on an equidistant curve at crop 6.4: its strong c term puts even
    // powers of the angle into the curve, which the fit follows with two
    // more terms.
    {"action_camera", "GoPro", "HD2"},
};
void PrintTo(const Profile& p, std::ostream* os) { *os << p.name; }

class LensfunProfile : public CalibrateIo, public ::testing::WithParamInterface<Profile> {};

// Boards rendered through the profile's curve, 14 shots and 6 with the
// board across the rim, calibrated with nothing given but the board: the
// circle found, the corners out to the rim, and the curve within half a
// pixel of the profile's over 95 % of the field, rim included.
TEST_P(LensfunProfile, BoardsThroughTheProfileCalibrateToItsCurve) {
  const Profile& p = GetParam();
  const std::string set = dir_ + "/set";
  std::string out;
  ASSERT_EQ(testkit::run({tool("dewarp-scene"), "--board", "8x6", "--size", "800x800", "--true-center",
                          "398.7,402.4", "--shots", "14", "--rim", "6", "--noise", "2", "--blur", "0.7",
                          "--lensfun", p.maker, p.model, set},
                         &out, {}, 120000),
            0)
      << out;
  std::vector<std::string> args = {"--board", "8x6", "--out", dir_ + "/out"};
  for (int i = 1; i <= 20; ++i)
    args.push_back(set + "/shot-" + (i < 10 ? "0" : "") + std::to_string(i) + ".png");
  ASSERT_EQ(calibrate(args, &out), 0) << out;
  EXPECT_NE(out.find("the image circle is seen in 20 of 20 pictures"), std::string::npos) << out;
  calib::TruthCheck t = calib::check_against_truth(set + "/truth.json", dir_ + "/out/report.json");
  ASSERT_TRUE(t.ok) << t.why;
  RecordProperty("curve_within_half_px", std::to_string(t.curve_within_half_px));
  RecordProperty("field_within_half_px", std::to_string(t.within_half_px));
  RecordProperty("worst_px", std::to_string(t.worst_px));
  printf(
      "%s: curve within 0.5 px over %.1f %% of the field, the picture over %.1f %%, worst %.2f px, centre "
      "%.2f px off\n",
      p.name, 100 * t.curve_within_half_px, 100 * t.within_half_px, t.worst_px, t.centre_error_px);
  EXPECT_LT(t.centre_error_px, 0.5);
  EXPECT_GE(t.curve_within_half_px, 0.95) << out;
  nlohmann::json report = read_json(dir_ + "/out/report.json");
  EXPECT_GT(report["covered_deg"].get<double>(), report["field_deg"].get<double>() / 2 - 2) << out;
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
    warpkit::LensParams lens;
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
      {{"--lensfun", "Samyang", "Fish-eye", "--size", "800x600", "--out", o},
       "Lensfun has several lenses like 'Fish-eye' by 'Samyang': 'Samyang 8mm f/2.8 UMC Fish-eye', "},
      {{"--lensfun", "Generic", "Panoramic 10-100mm f/1.0", "--focal", "20", "--size", "800x600", "--out", o},
       "'Panoramic 10-100mm f/1.0': Lensfun gives it no radial projection (a panoramic or unknown type)"},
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

namespace {

// The ONVIF schema's types of a lens description, checked as a validating
// parser would (no schema can be fetched here): tt:LensDescription is an
// Offset (tt:LensOffset: attributes x, y of xs:float), one or more Projection
// (tt:LensProjection: Angle, Radius, optional Transmittance, each xs:float),
// an XFactor of xs:float, then anything; its FocalLength attribute xs:float.
// The first fault, or "".
std::string onvif_schema_fault(const tinyxml2::XMLDocument& doc) {
  static const std::regex xs_float(
      R"(^\s*((\+|-)?([0-9]+(\.[0-9]*)?|\.[0-9]+)([Ee](\+|-)?[0-9]+)?|(\+|-)?INF|NaN)\s*$)");
  auto is_float = [](const char* s) { return s && std::regex_match(s, xs_float); };
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || std::string(root->Name()) != "tt:LensDescription") return "the root is not tt:LensDescription";
  const char* ns = root->Attribute("xmlns:tt");
  if (!ns || std::string(ns) != "http://www.onvif.org/ver10/schema") return "tt is not ONVIF's namespace";
  if (root->Attribute("FocalLength") && !is_float(root->Attribute("FocalLength")))
    return "FocalLength: not xs:float";
  const tinyxml2::XMLElement* e = root->FirstChildElement();
  if (!e || std::string(e->Name()) != "tt:Offset") return "Offset missing";
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next())
    if ((std::string(a->Name()) == "x" || std::string(a->Name()) == "y") && !is_float(a->Value()))
      return std::string("Offset ") + a->Name() + ": not xs:float";
  if (e->FirstChildElement()) return "Offset has elements";
  int points = 0;
  for (e = e->NextSiblingElement(); e && std::string(e->Name()) == "tt:Projection";
       e = e->NextSiblingElement()) {
    ++points;
    const tinyxml2::XMLElement* c = e->FirstChildElement();
    for (const char* name : {"tt:Angle", "tt:Radius"}) {
      if (!c || std::string(c->Name()) != name) return std::string("Projection: ") + name + " missing";
      if (!is_float(c->GetText()) || c->FirstChildElement()) return std::string(name) + ": not xs:float";
      c = c->NextSiblingElement();
    }
    if (c && std::string(c->Name()) == "tt:Transmittance" && !is_float(c->GetText()))
      return "Transmittance: not xs:float";
  }
  if (points == 0) return "no Projection";
  if (!e || std::string(e->Name()) != "tt:XFactor" || !is_float(e->GetText()))
    return "XFactor missing or not xs:float";
  return "";
}

// A description's points, as a client reads them.
struct Points {
  std::vector<double> angle, radius;
  double x = 0, y = 0, xfactor = 0;
};
Points points_of(const tinyxml2::XMLDocument& doc) {
  Points p;
  const tinyxml2::XMLElement* root = doc.RootElement();
  p.x = root->FirstChildElement("tt:Offset")->DoubleAttribute("x");
  p.y = root->FirstChildElement("tt:Offset")->DoubleAttribute("y");
  p.xfactor = root->FirstChildElement("tt:XFactor")->DoubleText();
  for (auto* e = root->FirstChildElement("tt:Projection"); e; e = e->NextSiblingElement("tt:Projection")) {
    p.angle.push_back(e->FirstChildElement("tt:Angle")->DoubleText());
    p.radius.push_back(e->FirstChildElement("tt:Radius")->DoubleText());
  }
  return p;
}

// A smooth curve through the points (a natural cubic spline through the
// axis and them, as independent of the writer's own as can be), at d degrees.
double natural_spline(const std::vector<double>& x, const std::vector<double>& y, double d) {
  const size_t n = x.size();
  std::vector<double> h(n - 1), a(n, 0), b(n, 2), c(n, 0), r(n, 0), m(n, 0);
  for (size_t i = 0; i + 1 < n; ++i) h[i] = x[i + 1] - x[i];
  for (size_t i = 1; i + 1 < n; ++i) {
    a[i] = h[i - 1], b[i] = 2 * (h[i - 1] + h[i]), c[i] = h[i];
    r[i] = 6 * ((y[i + 1] - y[i]) / h[i] - (y[i] - y[i - 1]) / h[i - 1]);
  }
  for (size_t i = 1; i < n; ++i) {  // Thomas's algorithm
    const double w = a[i] / b[i - 1];
    b[i] -= w * c[i - 1], r[i] -= w * r[i - 1];
  }
  for (size_t i = n - 1; i-- > 1;) m[i] = (r[i] - c[i] * m[i + 1]) / b[i];
  size_t i = 0;
  while (i + 2 < n && x[i + 1] < d) ++i;
  const double t = d - x[i], u = x[i + 1] - d;
  return (m[i] * u * u * u + m[i + 1] * t * t * t) / (6 * h[i]) + (y[i] / h[i] - m[i] * h[i] / 6) * u +
         (y[i + 1] / h[i] - m[i + 1] * h[i] / 6) * t;
}

}  // namespace

// lens.xml for a client: ONVIF's types, its normalised coordinates, points
// a smooth curve through which is the lens, and read back the same lens.
TEST_F(CalibrateIo, TheLensXmlIsAnOnvifLensDescriptionOfTheLensAndReadsBackTheSame) {
  // A real profile (a curve with a bend at its rim) and a maker's table of a
  // centre off the middle of the picture.
  std::string csv = "angle,mm\n";
  for (int a = 0; a <= 100; a += 5)
    csv += std::to_string(a) + "," + std::to_string(0.003 * 180 * 2 * std::sin(a * M_PI / 360)) + "\n";
  ASSERT_TRUE(testkit::write_file(dir_ + "/maker.csv", csv));
  struct Case {
    std::vector<std::string> args;
    int width, height;
    double cx, cy;
  } cases[] = {
      {{"--lensfun", "Samyang", "Samyang 8mm f/2.8 UMC Fish-eye", "--size", "800x600"},
       800,
       600,
       399.5,
       299.5},
      {{"--maker-table", dir_ + "/maker.csv", "--pixel-pitch", "3", "--center", "652.25,470.5", "--size",
        "1280x960"},
       1280,
       960,
       652.25,
       470.5},
  };
  for (const Case& c : cases) {
    std::string out;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", dir_ + "/a"});
    ASSERT_EQ(calibrate(args, &out), 0) << out;
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile((dir_ + "/a/lens.xml").c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(onvif_schema_fault(doc), "");
    Points p = points_of(doc);
    EXPECT_NEAR(p.x, (c.cx - (c.width - 1) / 2.0) / (c.width / 2.0), 1e-6);
    EXPECT_NEAR(p.y, -(c.cy - (c.height - 1) / 2.0) / (c.height / 2.0), 1e-6) << "y grows upwards";
    EXPECT_NEAR(p.xfactor, static_cast<double>(c.height) / c.width, 1e-9);
    ASSERT_GE(p.angle.size(), 2u);
    EXPECT_GT(p.angle[0], 0) << "no point at the axis";
    for (size_t i = 1; i < p.angle.size(); ++i) {
      EXPECT_GT(p.angle[i], p.angle[i - 1]);
      EXPECT_GT(p.radius[i], p.radius[i - 1]);
      EXPECT_LE(p.angle[i] - p.angle[i - 1], 1.0 + 1e-9) << "at least a point a degree";
    }
    // A natural spline through the points is the lens's curve to 0.5 px
    // over the field (radius in pixels: normalised times half the height).
    nlohmann::json r = read_json(dir_ + "/a/report.json");
    EXPECT_NEAR(p.angle.back(), r["field_deg"].get<double>() / 2, 1e-6);
    std::vector<double> x = {-p.angle[0], 0}, y = {-p.radius[0] * c.height / 2.0, 0};
    for (size_t i = 0; i < p.angle.size(); ++i)
      x.push_back(p.angle[i]), y.push_back(p.radius[i] * c.height / 2.0);
    double worst = 0;
    for (const auto& s : r["curve"])
      if (s[0].get<double>() > 0)
        worst = std::max(worst, std::fabs(natural_spline(x, y, s[0].get<double>()) - s[1].get<double>()));
    EXPECT_LT(worst, 0.5);

    // Read back: the same lens for the library.
    ASSERT_EQ(calibrate({"--from-onvif", dir_ + "/a/lens.xml", "--size",
                         std::to_string(c.width) + "x" + std::to_string(c.height), "--out", dir_ + "/b"},
                        &out),
              0)
        << out;
    warpkit::LensParams a, b;
    std::string err;
    ASSERT_TRUE(warpkit::read_lens_json(dir_ + "/a/lens.json", &a, &err)) << err;
    ASSERT_TRUE(warpkit::read_lens_json(dir_ + "/b/lens.json", &b, &err)) << err;
    EXPECT_EQ(a.lut, b.lut);
    EXPECT_EQ(a.fov_deg, b.fov_deg);
    EXPECT_EQ(a.radius, b.radius);
    EXPECT_EQ(a.center_x, b.center_x);
    EXPECT_EQ(a.center_y, b.center_y);
    EXPECT_NEAR(a.focal, b.focal, 1);
  }
}

TEST_F(CalibrateIo, AnOnvifDescriptionItCannotUseIsRefusedWithWhatIsWrong) {
  const std::string head = "<tt:LensDescription xmlns:tt=\"http://www.onvif.org/ver10/schema\">";
  const std::string off = "<tt:Offset x=\"0\" y=\"0\"/>";
  auto pt = [](const char* a, const char* r) {
    return std::string("<tt:Projection><tt:Angle>") + a + "</tt:Angle><tt:Radius>" + r +
           "</tt:Radius></tt:Projection>";
  };
  const std::string two = pt("10", "0.1") + pt("20", "0.2");
  struct Case {
    std::string xml, size, says;
  } cases[] = {
      {"<LensDescription version=\"1\"/>", "800x600", "not an ONVIF lens description"},
      {head + two + "<tt:XFactor>0.75</tt:XFactor></tt:LensDescription>", "800x600",
       "the first element must be Offset"},
      {head + off + pt("10", "0.2") + pt("20", "0.1") + "<tt:XFactor>0.75</tt:XFactor></tt:LensDescription>",
       "800x600", "Projection 2: angle and radius must grow"},
      {head + off + pt("10", "x") + "</tt:LensDescription>", "800x600",
       "Projection 1 needs an Angle and a Radius"},
      {head + off + two + "</tt:LensDescription>", "800x600", "XFactor must follow the Projection points"},
      {head + off + two + "<tt:XFactor>1</tt:XFactor></tt:LensDescription>", "800x600",
       "its XFactor 1 is for pictures of another shape than 800x600"},
      {"<tt:LensDescription", "800x600", "not readable XML"},
      {"<tt:LensDescription xmlns:tt=\"http://www.onvif.org/ver10/schema\" FocalLength=\"f\">" + off + two +
           "<tt:XFactor>0.75</tt:XFactor></tt:LensDescription>",
       "800x600", "FocalLength is not a number"},
      {head + "<tt:Offset x=\"left\" y=\"0\"/>" + two + "<tt:XFactor>0.75</tt:XFactor></tt:LensDescription>",
       "800x600", "Offset's x and y must be numbers"},
      {head + off + pt("10", "0.1") + "<tt:XFactor>0.75</tt:XFactor></tt:LensDescription>", "800x600",
       "at least two Projection points are needed"},
      {head + off + two + "<tt:XFactor>0.75</tt:XFactor></tt:LensDescription>", "",
       "--from-onvif needs --size WxH"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testkit::write_file(dir_ + "/l.xml", c.xml));
    std::vector<std::string> args = {"--from-onvif", dir_ + "/l.xml", "--out", dir_ + "/o"};
    if (!c.size.empty()) args.insert(args.end(), {"--size", c.size});
    std::string out;
    EXPECT_EQ(calibrate(args, &out), 2) << c.says << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

// The C source for firmware builds under every language and flag set a
// firmware may use, with the host's compiler and the camera's.
TEST_F(CalibrateIo, TheWrittenLensCompilesCleanAsC89C99C11AndCxxForHostAndArm) {
  std::string out;
  ASSERT_EQ(calibrate({"--lensfun", "Samyang", "Samyang 8mm f/2.8 UMC Fish-eye", "--size", "1920x1080",
                       "--name", "hall_lens", "--out", dir_},
                      &out),
            0)
      << out;
  const std::string include = testkit::source_dir() + "/dewarp";
  struct Compiler {
    const char* c;
    const char* cxx;
  } compilers[] = {{"gcc", "g++"}, {"arm-linux-gnueabihf-gcc", "arm-linux-gnueabihf-g++"}};
  for (const Compiler& cc : compilers) {
    const std::string c = std::string("/usr/bin/") + cc.c, cxx = std::string("/usr/bin/") + cc.cxx;
    if (access(c.c_str(), X_OK) != 0 || access(cxx.c_str(), X_OK) != 0) {
      ADD_FAILURE() << cc.c << " is not installed (scripts/setup installs it)";
      continue;
    }
    std::vector<std::vector<std::string>> builds;
    for (const char* std : {"-std=c89", "-std=c99", "-std=c11"}) builds.push_back({c, std, "-x", "c"});
    for (const char* std : {"-std=c++98", "-std=c++11", "-std=c++17"})
      builds.push_back({cxx, std, "-x", "c++"});
    for (auto argv : builds) {
      argv.insert(argv.end(), {"-pedantic", "-Werror", "-Wall", "-Wextra", "-I", include, "-c",
                               dir_ + "/lens.c", "-o", dir_ + "/lens.o"});
      out.clear();
      EXPECT_EQ(testkit::run(argv, &out), 0) << argv[0] << " " << argv[1] << "\n" << out;
    }
  }
}

// A picture is refused from its header when it claims more than a
// calibration takes, with a message, before anything is decoded: a 66-byte
// PNG that claims 100000 x 100000 pixels once made OpenCV throw and the tool
// abort.
TEST_F(CalibrateIo, APictureClaimingAHugeSizeIsRefusedFromItsHeader) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const std::string png_sig("\x89PNG\r\n\x1a\n", 8);
  auto png = [&](uint32_t w, uint32_t h) {
    std::string ihdr = "IHDR" + be32(w) + be32(h) + std::string("\x08\x00\x00\x00\x00", 5);
    return png_sig + be32(13) + ihdr + be32(0) + be32(0) + "IEND" + be32(0);
  };
  // A baseline JPEG's start: SOI, an APP0 to skip, SOF0 with its size.
  auto jpeg = [](uint16_t w, uint16_t h) {
    std::string s("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x0B\x08", 13);
    s += {static_cast<char>(h >> 8), static_cast<char>(h), static_cast<char>(w >> 8), static_cast<char>(w)};
    return s + std::string("\x01\x01\x11\x00\xFF\xD9", 6);
  };
  struct Case {
    std::string name, bytes, says;
  } cases[] = {
      {"huge.png", png(100000, 100000),
       "huge.png: its PNG header claims 100000x100000 pixels, more than the 200 million a calibration takes"},
      {"wide.png", png(4000000000u, 1), "wide.png: its PNG header claims 4000000000x1 pixels"},
      {"huge.jpg", jpeg(60000, 60000), "huge.jpg: its JPEG header claims 60000x60000 pixels"},
      {"zero.png", png(0, 10), "zero.png: a broken PNG header"},
      {"cut.png", png_sig + "\x00\x00", "cut.png: a broken PNG header"},
      {"small.jpg", jpeg(64, 48), "small.jpg: not a picture OpenCV can read (a broken JPEG)"},
      {"notes.txt", "calibration notes\n", "notes.txt: not a picture OpenCV can read"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testkit::write_file(dir_ + "/" + c.name, c.bytes));
    std::string out;
    EXPECT_EQ(calibrate({"--board", "8x6", "--out", dir_ + "/o", dir_ + "/" + c.name, dir_ + "/" + c.name,
                         dir_ + "/" + c.name},
                        &out),
              2)
        << c.name << "\n"
        << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

// A camera's JPEG carries its focal length in EXIF: the report shows it and
// the client's lens description gives it.
TEST_F(CalibrateIo, ThePicturesExifFocalLengthIsInTheReportAndTheLensDescription) {
  std::string out;
  ASSERT_EQ(
      testkit::run({tool("dewarp-scene"), "--board", "8x6", "--size", "800x800", "--shots", "12", "--noise",
                    "2", "--projection", "equidistant", "--radius", "380", "--fov", "185", dir_ + "/set"},
                   &out, {}, 120000),
      0)
      << out;
  // EXIF as a camera writes it: an APP1 segment after the JPEG's start, a
  // little-endian TIFF whose first directory points to the EXIF directory,
  // which holds FocalLength (0x920A) as the rational 28/10.
  auto le = [](uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  const std::string tiff = std::string("II*\0", 4) + le(8, 4) + le(1, 2) + le(0x8769, 2) + le(4, 2) +
                           le(1, 4) + le(26, 4) + le(0, 4) + le(1, 2) + le(0x920A, 2) + le(5, 2) + le(1, 4) +
                           le(44, 4) + le(0, 4) + le(28, 4) + le(10, 4);
  const std::string exif = std::string("Exif\0\0", 6) + tiff;
  const std::string app1 = std::string("\xFF\xE1", 2) + static_cast<char>((exif.size() + 2) >> 8) +
                           static_cast<char>(exif.size() + 2) + exif;
  std::vector<std::string> args = {"--board", "8x6", "--out", dir_ + "/out"};
  for (int i = 1; i <= 12; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/shot-%02d", i);
    warpkit::RgbImage img;
    std::string err, jpg;
    ASSERT_TRUE(warpkit::read_image(dir_ + "/set" + name + ".png", &img, &err)) << err;
    ASSERT_TRUE(warpkit::encode_jpeg(img, 95, &jpg, &err)) << err;
    ASSERT_TRUE(testkit::write_file(dir_ + name + ".jpg", jpg.substr(0, 2) + app1 + jpg.substr(2)));
    args.push_back(dir_ + name + ".jpg");
  }
  ASSERT_EQ(calibrate(args, &out), 0) << out;
  EXPECT_NE(out.find("EXIF focal length: 2.8 mm (12 of 12 pictures)"), std::string::npos) << out;
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile((dir_ + "/out/lens.xml").c_str()), tinyxml2::XML_SUCCESS);
  EXPECT_DOUBLE_EQ(doc.RootElement()->DoubleAttribute("FocalLength"), 2.8);
  EXPECT_EQ(onvif_schema_fault(doc), "");
}
