// Calibration against lenses whose truth is known: shot sets rendered
// through each of the library's models and through a polynomial lens wider
// than 180 degrees, with noise, blur and one misprinted board; and the lens
// maker's table route. The lenses made must be the truth within half a
// pixel, the misprinted board must be the picture named, and what is written
// must load where it is meant to.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_io.h"
#include "picture_fit.h"
#include "lens_json.h"
#include "testkit.h"
#include "truth_check.h"

namespace {

// Runs the built command-line tools as child processes and judges them by exit status, printed
// text and the files they leave. Each test works in a temporary directory of its own: shots
// renders pictures and their truth.json there, calibrate turns pictures or a maker's table into an
// output directory, and the test reads that back. Rendering has to come first, because the truth
// comes from the same run as the pictures. The results are then compared with that truth, or
// handed on to the viewer, the studio, a C compiler and an XML parser.
std::string tool(const char* name) { return testkit::tools_dir() + "/" + name; }

class Calibrate : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to be a writable array, since mkdtemp replaces the six X's in place. The unique
    // name it makes keeps tests that run at the same time out of each other's files.
    char tmpl[] = "/tmp/calibrate_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // GoogleTest calls this after a failed ASSERT as well, so the rendered pictures do not pile up
  // in /tmp.
  void TearDown() override { testkit::run({"/bin/rm", "-rf", dir_}); }

  // n shots of an 8x6 board by dewarp-scene with args (lens, size, centre,
  // shots), with noise and blur; the files, or none with *out saying why.
  std::vector<std::string> render(const std::string& name, std::vector<std::string> args, int n,
                                  std::string* out) {
    std::vector<std::string> argv = {tool("dewarp-scene"), "--board", "8x6", "--noise", "2", "--blur", "0.7"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(dir_ + "/" + name);
    if (testkit::run(argv, out, {}, 120000) != 0) return {};
    std::vector<std::string> files;
    for (int i = 1; i <= n; ++i)
      files.push_back(dir_ + "/" + name + "/shot-" + (i < 10 ? "0" : "") + std::to_string(i) + ".png");
    return files;
  }

  // 14 shots of an 8x6 board at 800 x 800 (unless the lens says otherwise), with noise and blur.
  std::vector<std::string> shots(const std::string& name, const std::vector<std::string>& lens) {
    // The lens's own options come last, so that they may change the size and centre.
    std::vector<std::string> args = {"--size", "800x800", "--true-center", "398.7,402.4", "--shots", "14"};
    args.insert(args.end(), lens.begin(), lens.end());
    std::string out;
    std::vector<std::string> files = render(name, args, 14, &out);
    EXPECT_FALSE(files.empty()) << out;
    return files;
  }

  // Returns the tool's exit status and leaves its printed text in out. The tests below expect 0
  // when a lens was made and 2 when the input was refused.
  int calibrate(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {tool("dewarp-calibrate")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv, out, {}, 300000);
  }

  std::string dir_;
};

// One HTTP request to 127.0.0.1:port, the whole answer back.
std::string http_post(int port, const std::string& path, const std::string& body,
                      const std::string& session = "") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nContent-Type: application/json\r\nX-Studio-Session: " + session +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                      body;
    if (write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    }
  }
  if (fd >= 0) close(fd);
  return answer;
}

// The port a studio started with --port 0 says it listens on, or 0.
int studio_port(int out_fd, std::string* said) {
  const std::string mark = "http://127.0.0.1:";
  for (int waited = 0;
       waited < 600 && said->find('/', said->find(mark) + mark.size()) == std::string::npos;) {
    pollfd p{out_fd, POLLIN, 0};
    // Only waits that bring no data are counted, so 600 of them at 100 ms allow about a minute of
    // silence in total, while output that keeps coming costs nothing.
    if (poll(&p, 1, 100) <= 0) {
      ++waited;
      continue;
    }
    char buf[256];
    ssize_t n = read(out_fd, buf, sizeof buf);
    // End of stream or a read error ends the waiting early, for instance when the studio has
    // exited; whatever was said until then is still searched.
    if (n <= 0) break;
    said->append(buf, static_cast<size_t>(n));
  }
  size_t at = said->find(mark);
  return at == std::string::npos ? 0 : std::atoi(said->c_str() + at + mark.size());
}

nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path);
  // The last argument turns parse exceptions off: a missing or broken file gives a discarded value
  // here, and the failure shows when a test looks something up in it.
  return nlohmann::json::parse(in, nullptr, false);
}

}  // namespace

struct LensCase {
  // Used as the directory name of the shots and results and as the test's suffix, so it must be
  // unique and made of letters, digits or underscores. The test body also compares it to choose
  // its extra checks, so renaming a row changes what is checked.
  const char* name;
  std::vector<std::string> lens;
  double within;  // share of the image circle within half a pixel of the truth
};

// A --misprint value is SHOT:SCALE, so 7:1.04 prints the board of shot 7 at 1.04 times its size.
// Two rows have one and two do not, so both finding a spoiler and finding none are covered.
const LensCase kLenses[] = {
    {"equidistant",
     {"--projection", "equidistant", "--radius", "380", "--fov", "185", "--misprint", "7:1.04"},
     0.95},
    {"stereographic", {"--projection", "stereographic", "--radius", "380", "--fov", "180"}, 0.95},
    // Wider than 180 degrees, a curve none of the library's closed forms has.
    {"polynomial", {"--poly", "190,-7.6,0.6", "--fov", "220", "--misprint", "3:1.05"}, 0.95},
    // Whole pixels per degree, straight between degrees: no smooth curve
    // follows it to half a pixel, the corrections per degree do.
    {"table", {"--projection", "lut", "--radius", "380", "--fov", "200"}, 0.95},
};

// A case is known by its lens in the test list.
void PrintTo(const LensCase& c, std::ostream* os) { *os << c.name; }

// One case per lens, so that the lenses are calibrated side by side when
// the cases run in parallel.
class CalibrateLens : public Calibrate, public ::testing::WithParamInterface<LensCase> {};

TEST_P(CalibrateLens, FromPicturesRecoversTheLensAndNamesTheMisprintedBoard) {
  const LensCase& c = GetParam();
  std::vector<std::string> args = {"--board", "8x6", "--out", dir_ + "/" + c.name + "-out"};
  for (const std::string& f : shots(c.name, c.lens)) args.push_back(f);
  std::string out;
  ASSERT_EQ(calibrate(args, &out), 0) << out;
  const std::string res = dir_ + "/" + c.name + "-out/";
  calib::TruthCheck t = calib::check_against_truth(dir_ + "/" + c.name + "/truth.json", res + "report.json");
  ASSERT_TRUE(t.ok) << t.why;
  EXPECT_GE(t.within_half_px, c.within)
      << "worst " << t.worst_px << " px, centre off by " << t.centre_error_px;
  nlohmann::json report = read_json(res + "report.json");
  EXPECT_EQ(report["per_degree"].empty(), std::string(c.name) != "table") << "corrections per degree";
  std::vector<std::string> spoilers = report["spoilers"];
  if (t.misprinted.empty()) {
    EXPECT_TRUE(spoilers.empty()) << out;
  } else {
    EXPECT_EQ(spoilers, std::vector<std::string>{t.misprinted}) << out;
    EXPECT_NE(out.find(t.misprinted + " (its board does not match"), std::string::npos) << out;
    EXPECT_LT(report["error_final"].get<double>(), report["error_all"].get<double>());
  }
  // The coverage plot marks the spoiling board's corners in red, and only then.
  warpkit::RgbImage plot;
  std::string err;
  ASSERT_TRUE(warpkit::read_image(res + "coverage.png", &plot, &err)) << err;
  int red = 0;
  for (int y = 60; y < plot.height; ++y)
    for (int x = 0; x < plot.width; ++x)
      red += plot.at(x, y)[0] > 200 && plot.at(x, y)[1] < 90 && plot.at(x, y)[2] < 90;
  EXPECT_EQ(red > 50, !t.misprinted.empty()) << red << " red pixels";
  // The distance from the library's models: the stereographic lens is
  // close to its own model, the polynomial one far from both.
  const auto& models = report["models"];
  ASSERT_EQ(models.size(), 3u);
  if (std::string(c.name) == "stereographic") {
    EXPECT_LT(models[1]["max_px"].get<double>(), 1.0);
  }
  if (std::string(c.name) == "polynomial") {
    for (int m : {0, 1}) EXPECT_GT(models[m]["max_px"].get<double>(), 5.0) << models[m]["model"];
  }
  EXPECT_LE(models[2]["max_px"].get<double>(), 1.0) << "the written table strays from the curve";
  for (const char* f : {"lens.json", "lens.c", "lens.xml", "report.txt", "coverage.png", "residuals.png"})
    EXPECT_EQ(access((res + f).c_str(), R_OK), 0) << f;
}

INSTANTIATE_TEST_SUITE_P(Lenses, CalibrateLens, ::testing::ValuesIn(kLenses),
                         [](const ::testing::TestParamInfo<LensCase>& info) {
                           // Gives test names ending in the lens, such as /stereographic, so a
                           // single lens can be picked with a filter.
                           return std::string(info.param.name);
                         });

TEST_F(Calibrate, WhatIsWrittenLoadsInTheViewerTheStudioTheCompilerAndAClient) {
  std::vector<std::string> args = {"--board", "8x6", "--name", "hall_lens", "--out", dir_ + "/out"};
  std::vector<std::string> pics = shots("set", {"--poly", "190,-7.6,0.6", "--fov", "220"});
  args.insert(args.end(), pics.begin(), pics.end());
  // A picture through the same lens without the board is named and left out.
  nlohmann::json truth = read_json(dir_ + "/set/truth.json");
  warpkit::RgbImage empty(800, 800, 3, 0);
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 800; ++x)
      if (std::hypot(x - truth["center_x"].get<double>(), y - truth["center_y"].get<double>()) <
          truth["circle_radius"].get<double>())
        std::fill(empty.at(x, y), empty.at(x, y) + 3, 120);
  std::string out, err;
  ASSERT_TRUE(warpkit::write_png(dir_ + "/room.png", empty, &err)) << err;
  args.push_back(dir_ + "/room.png");
  ASSERT_EQ(calibrate(args, &out), 0) << out;
  EXPECT_NE(out.find("room.png           0            -  board not found: left out"), std::string::npos)
      << out;
  warpkit::LensParams lens;
  ASSERT_TRUE(warpkit::read_lens_json(dir_ + "/out/lens.json", &lens, &err)) << err;
  EXPECT_EQ(lens.projection, static_cast<uint32_t>(PROJECTION_LOOKUP_TABLE));
  EXPECT_TRUE(lens.fov_deg == 220 || lens.fov_deg == 222) << lens.fov_deg;
  EXPECT_EQ(lens.lut.size(), static_cast<size_t>(1 + lens.fov_deg / 2));
  EXPECT_EQ(lens.width, 800);
  EXPECT_EQ(lens.center_x, 399);
  EXPECT_EQ(lens.center_y, 402);

  // The viewer takes the lens and the library accepts it.
  EXPECT_EQ(testkit::run({tool("dewarp-view"), "--lens", dir_ + "/out/lens.json", "--mode",
                          "ceiling-panorama", "--size", "640x240", pics[0], dir_ + "/view.png"},
                         &out),
            0)
      << out;

  // The studio takes the lens file for the picture.
  if (access(tool("dewarp-studio").c_str(), X_OK) == 0) {
    testkit::Child studio = testkit::spawn({tool("dewarp-studio"), "--port", "0", pics[0]});
    std::string said;
    int port = studio_port(studio.out_fd, &said);
    ASSERT_GT(port, 0) << said;
    auto body = [](const std::string& a) {
      return nlohmann::json::parse(a.substr(a.find("\r\n\r\n") + 4), nullptr, false);
    };
    const std::string session = body(http_post(port, "/api/session", "{}")).value("session", "");
    std::string answer = http_post(port, "/api/lens", testkit::read_file(dir_ + "/out/lens.json"), session);
    testkit::stop(studio);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    nlohmann::json source = body(answer);
    EXPECT_EQ(source["lens"]["radius_lut"].size(), lens.lut.size()) << answer;
  } else {
    ADD_FAILURE() << "dewarp-studio is not built";
  }

  // The C source compiles against the library's header as C, and carries the same table.
  std::string c = testkit::read_file(dir_ + "/out/lens.c");
  EXPECT_NE(c.find("const dewarp_init_t hall_lens_init = {"), std::string::npos);
  EXPECT_NE(c.find("static const int32_t hall_lens_radius_lut[" + std::to_string(lens.lut.size()) + "]"),
            std::string::npos);
  EXPECT_NE(c.find(" " + std::to_string(lens.lut.back()) + ",\n};"), std::string::npos);
  EXPECT_EQ(testkit::run({"/usr/bin/cc", "-std=c11", "-Wall", "-Werror", "-fsyntax-only", "-I",
                          testkit::source_dir() + "/dewarp", dir_ + "/out/lens.c"},
                         &out),
            0)
      << out;

  // The client's description (ONVIF's): the centre's offset in its normalised
  // coordinates (y up), a point per degree to the field.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile((dir_ + "/out/lens.xml").c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* root = doc.FirstChildElement("tt:LensDescription");
  ASSERT_NE(root, nullptr);
  EXPECT_NEAR(root->FirstChildElement("tt:Offset")->DoubleAttribute("x"), -0.8 / 400, 0.5 / 400);
  EXPECT_NEAR(root->FirstChildElement("tt:Offset")->DoubleAttribute("y"), -2.9 / 400, 0.5 / 400);
  int points = 0;
  double last_angle = -1, last_radius = -1;
  for (auto* p = root->FirstChildElement("tt:Projection"); p; p = p->NextSiblingElement("tt:Projection")) {
    EXPECT_GT(p->FirstChildElement("tt:Angle")->DoubleText(), last_angle);
    EXPECT_GT(p->FirstChildElement("tt:Radius")->DoubleText(), last_radius);
    last_angle = p->FirstChildElement("tt:Angle")->DoubleText();
    last_radius = p->FirstChildElement("tt:Radius")->DoubleText();
    ++points;
  }
  EXPECT_GE(points, 110);
  EXPECT_NEAR(last_angle, 110, 1);
}

TEST_F(Calibrate, ACircleCutByTheFrameIsFoundFromItsArcs) {
  // The circle runs off the top and the bottom of an 800 x 640 picture.
  std::vector<std::string> pics = shots(
      "clipped", {"--size", "800x640", "--true-center", "401.2,318.4", "--radius", "380", "--fov", "185"});
  std::vector<std::string> args = {"--board", "8x6", "--out", dir_ + "/out"};
  args.insert(args.end(), pics.begin(), pics.end());
  std::string out;
  ASSERT_EQ(calibrate(args, &out), 0) << out;
  EXPECT_NE(out.find("the image circle is seen in 14 of 14 pictures"), std::string::npos) << out;
  calib::TruthCheck t = calib::check_against_truth(dir_ + "/clipped/truth.json", dir_ + "/out/report.json");
  ASSERT_TRUE(t.ok) << t.why;
  EXPECT_GE(t.within_half_px, 0.95) << "worst " << t.worst_px << " px, centre off by " << t.centre_error_px
                                    << "\n"
                                    << out;
}

TEST_F(Calibrate, FromAMakersTableGivesTheLensOfThatTable) {
  // An equidistant lens of 180 px per radian on a 3 um sensor, rows every 5 degrees.
  std::string csv = "angle_deg,image_height_mm\r\n";
  for (int a = 0; a <= 95; a += 5)
    csv += std::to_string(a) + ", " + std::to_string(180.0 * a * M_PI / 180 * 0.003) + "\r\n";
  ASSERT_TRUE(testkit::write_file(dir_ + "/maker.csv", csv));
  std::string out;
  ASSERT_EQ(calibrate({"--maker-table", dir_ + "/maker.csv", "--pixel-pitch", "3", "--center", "640,480",
                       "--size", "1280x960", "--out", dir_ + "/out"},
                      &out),
            0)
      << out;
  warpkit::LensParams lens;
  std::string err;
  ASSERT_TRUE(warpkit::read_lens_json(dir_ + "/out/lens.json", &lens, &err)) << err;
  EXPECT_DOUBLE_EQ(lens.fov_deg, 190);
  EXPECT_EQ(lens.focal, 180);
  ASSERT_EQ(lens.lut.size(), 96u);
  for (size_t i = 0; i < lens.lut.size(); ++i)
    EXPECT_EQ(lens.lut[i], std::lround(180.0 * i * M_PI / 180)) << i;
  nlohmann::json report = read_json(dir_ + "/out/report.json");
  EXPECT_LT(report["models"][0]["max_px"].get<double>(), 0.01) << "an equidistant table is equidistant";
  EXPECT_NEAR(report["models"][0]["focal_length"].get<double>(), 180, 0.01);
  EXPECT_GT(report["models"][1]["max_px"].get<double>(), 5.0);
}

TEST_F(Calibrate, RefusesWhatItCannotUseWithAClearMessage) {
  ASSERT_TRUE(testkit::write_file(dir_ + "/falling.csv", "0,0\n10,0.5\n20,0.4\n"));
  ASSERT_TRUE(testkit::write_file(dir_ + "/words.csv", "0,0\n10,ten\n"));
  ASSERT_TRUE(testkit::write_file(dir_ + "/text.png", "not a picture"));
  ASSERT_TRUE(testkit::write_file(dir_ + "/lifted.csv", "0,0.1\n10,0.5\n"));
  ASSERT_TRUE(testkit::write_file(dir_ + "/heading.csv", "angle,height\n"));
  ASSERT_TRUE(testkit::write_file(dir_ + "/lens.csv", "0,0\n10,0.5\n20,1.0\n"));
  std::string err;
  ASSERT_TRUE(warpkit::write_png(dir_ + "/big.png", warpkit::RgbImage(800, 800, 3, 118), &err)) << err;
  ASSERT_TRUE(warpkit::write_png(dir_ + "/small.png", warpkit::RgbImage(640, 480, 3, 118), &err)) << err;
  // A report that cannot be written: a directory is in its place.
  ASSERT_EQ(mkdir((dir_ + "/taken").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir_ + "/taken/report.txt").c_str(), 0777), 0);
  const std::string o = dir_ + "/out";
  const std::string maker[] = {"--pixel-pitch", "3", "--center", "640,480", "--size", "1280x960", "--out", o};
  auto with_maker = [&](const std::string& file, std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"--maker-table", file};
    a.insert(a.end(), std::begin(maker), std::end(maker));
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const std::string lens = dir_ + "/lens.csv";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--board", "8x6", "a.png", "b.png", "c.png"}, "no output directory given"},
      {{"--board", "8", "--out", o}, "--board: expected COLSxROWS"},
      {{"--out", o, "a.png"}, "give either --board and pictures or --maker-table"},
      {{"--board", "8x6", "--out", o, "a.png", "b.png"}, "at least 3 pictures"},
      {{"--board", "8x6", "--out", o, dir_ + "/text.png", "b.png", "c.png"}, "text.png: not a picture"},
      {{"--maker-table", dir_ + "/falling.csv", "--out", o}, "needs --pixel-pitch, --center and --size"},
      {with_maker(dir_ + "/falling.csv"), "falling.csv: row 3: angle and image height must both grow"},
      {with_maker(dir_ + "/words.csv"), "words.csv:2: expected 'angle in degrees, image height in mm'"},
      {with_maker(dir_ + "/missing.csv"), "missing.csv: cannot open"},
      {{"--board", "8x6", "--name", "2lens", "--out", o}, "--name: expected a C identifier"},
      {{"--board", "8x6", "--terms", "9", "--out", o}, "--terms: expected 2 to 6"},
      {{"--board", "8x6", "--circle", "left,400,380", "--out", o}, "--circle: expected X,Y,R in pixels"},
      {with_maker(lens, {"a.png"}), "--maker-table takes no pictures"},
      {with_maker(dir_ + "/lifted.csv"), "lifted.csv: a lens table starts at angle 0 with height 0"},
      {with_maker(dir_ + "/heading.csv"), "heading.csv: a lens table needs at least two rows"},
      {with_maker(lens, {"--fov", "300"}),
       "beyond the 1280x960 picture (diagonal 1600); the field given (--fov) is wider than the picture "
       "shows: "
       "give a smaller --fov, or none"},
      {with_maker(lens, {"--out", dir_ + "/taken"}), "taken/report.txt: cannot write"},
      {{"--board", "8x6", "--out", dir_ + "/text.png/out", "a.png", "b.png", "c.png"},
       "text.png/out: cannot make the directory"},
      {{"--board", "8x6", "--out", o, dir_ + "/missing.png", "b.png", "c.png"},
       "missing.png: cannot open (No such file or directory)"},
      {{"--board", "8x6", "--out", o, dir_ + "/big.png", dir_ + "/big.png", dir_ + "/small.png"},
       "small.png: all pictures must be of one size"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(calibrate(c.args, &out), 2) << c.says << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

TEST_F(Calibrate, TheShotGeneratorRefusesBoardsAndLensesItCannotRender) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--board", "8"}, "--board: expected COLSxROWS"},
      {{"--board", "8x6", "--shots", "12", "--misprint", "30:1.05"}, "--misprint: there is no shot 30"},
      {{"--board", "8x6", "--misprint", "3"}, "--misprint: expected SHOT:SCALE"},
      {{"--board", "8x6", "--tilt", "80"}, "--tilt: expected 0 to 70 degrees"},
      {{"--board", "8x6", "--poly", "0,1"}, "--poly: expected coefficients K1,K3,... with K1 above 0"},
      // Falls back before 110 degrees.
      {{"--board", "8x6", "--poly", "100,-20", "--fov", "220"},
       "--poly: the radius must grow over the whole field"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {tool("dewarp-scene")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(dir_ + "/shots");
    std::string out;
    EXPECT_EQ(testkit::run(argv, &out), 2) << c.says << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

TEST(LensCurveReach, FindsTheRadiusWhereTheCurveGrowsAndTheTurnBeyondIt) {
  // A narrow lens's fit: negative at 179 degrees, yet it passes 430 px at
  // about 45 degrees, and turns further out.
  const calib::OddPolynomial fit({536.0, 18.9, -2.2, -14.5});
  ASSERT_LT(fit.radius(calib::deg(179)), 0);
  const calib::LensCurve::Reach at = fit.reach(430, calib::kPi);
  ASSERT_TRUE(at.found);
  EXPECT_NEAR(fit.radius(at.theta), 430, 1e-6);
  EXPECT_NEAR(calib::to_deg(at.theta), 45.3, 0.1);
  double top = 0;
  for (double t = 0; t < calib::kPi; t += calib::deg(0.01))
    if (fit.radius(t) > fit.radius(top)) top = t;
  const calib::LensCurve::Reach past = fit.reach(fit.radius(top) + 1, calib::kPi);
  EXPECT_FALSE(past.found);
  EXPECT_NEAR(past.turn, top, calib::deg(0.1));
  // Growing throughout but short of the radius: neither.
  const calib::LensCurve::Reach short_of = calib::OddPolynomial({100.0}).reach(1000, calib::kPi);
  EXPECT_FALSE(short_of.found);
  EXPECT_LT(short_of.turn, 0);
}

// Real photographs: opencv-doc's two sets of a 9x6 board, 13 pictures each
// at 640x480 through a lens that fills the frame (OpenCV's sample data,
// Apache-2.0 and BSD-3-Clause: /usr/share/doc/opencv-doc/copyright). Their truth is unknown; the
// reference is OpenCV's standard model fitted to the very corners ours used.
const char* const kOpenCvData = "/usr/share/doc/opencv-doc/examples/data";

std::vector<std::string> opencv_set(const std::string& side) {
  std::vector<std::string> files;
  for (int i = 1; i <= 14; ++i) {
    char name[64];
    snprintf(name, sizeof name, "%s/%s%02d.jpg", kOpenCvData, side.c_str(), i);
    if (access(name, R_OK) == 0) files.push_back(name);
  }
  return files;
}

TEST_F(Calibrate, RealPhotographsCalibrateOverTheWholeFrameAsOpenCVsStandardModel) {
  for (const std::string side : {"left", "right"}) {
    const std::vector<std::string> files = opencv_set(side);
    if (files.size() != 13) GTEST_SKIP() << "opencv-doc's sample photographs are not installed";
    SCOPED_TRACE(side);
    calib::PictureFitOptions opt;
    opt.board.cols = 9, opt.board.rows = 6;
    calib::PictureSet set;
    calib::Outcome o;
    std::string err;
    ASSERT_TRUE(calib::load_pictures(files, opt.board, &set, &err)) << err;
    ASSERT_TRUE(calib::fit_pictures(opt, set, &o, &err)) << err;
    // Every board found (left05.jpg only by the classic detector), no circle
    // taken for one, the field out to the frame's corners.
    EXPECT_EQ(o.used, 13);
    EXPECT_EQ(o.field_from, calib::Outcome::FieldFrom::kFrame) << o.field_why;
    EXPECT_EQ(o.circle_r, std::hypot(std::max(o.cx + 0.5, o.width - 0.5 - o.cx),
                                     std::max(o.cy + 0.5, o.height - 0.5 - o.cy)));
    EXPECT_GT(calib::to_deg(o.field), 40);
    for (const std::string& n : o.notes)
      EXPECT_EQ(n.find("bend at every whole degree"), std::string::npos) << n;
    // OpenCV's standard model on the same corners: its curve within half a
    // pixel over the covered field; the centre within a pixel of the same
    // model without its tangential terms (the library's lens is radial,
    // like ours), and within 1.1 px with them.
    const calib::OpenCvModel full = calib::opencv_standard(o, opt.board);
    const calib::OpenCvModel radial =
        calib::opencv_standard(o, opt.board, cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_ASPECT_RATIO);
    ASSERT_TRUE(full.ok && radial.ok);
    EXPECT_LT(calib::covered_curve_gap(o, full), 0.5);
    EXPECT_LT(std::hypot(o.cx - radial.cx, o.cy - radial.cy), 1.0);
    EXPECT_LT(std::hypot(o.cx - full.cx, o.cy - full.cy), 1.1);
    // That is within what the corners determine: two of the standard
    // model's own standard deviations of its centre along each axis, its
    // tangential terms moving the frame's corners by about as much.
    EXPECT_LT(std::fabs(o.cx - full.cx), 2 * full.cx_sd);
    EXPECT_LT(std::fabs(o.cy - full.cy), 2 * full.cy_sd);
    EXPECT_GT(full.tangential_px(-0.5, -0.5), 0.1);
    // What the report says, and a lens to the frame's corner.
    std::string out;
    const std::string res = dir_ + "/" + side;
    std::vector<std::string> args = {"--board", "9x6", "--out", res};
    args.insert(args.end(), files.begin(), files.end());
    ASSERT_EQ(calibrate(args, &out), 0) << out;
    EXPECT_NE(out.find("no image circle: 0 of 13 pictures show a dark surround"), std::string::npos) << out;
    EXPECT_NE(out.find("the field is taken from the frame: its farthest corner is at"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Image circle radius"), std::string::npos) << out;
    EXPECT_NE(out.find("Extrapolated: "), std::string::npos) << out;
    warpkit::LensParams lens;
    ASSERT_TRUE(warpkit::read_lens_json(res + "/lens.json", &lens, &err)) << err;
    EXPECT_GE(lens.radius + 0.5, o.circle_r);
  }
}

TEST_F(Calibrate, AFieldWiderThanTheCurveGrowsIsRefusedAndWithoutItTheLensIsMade) {
  const std::vector<std::string> files = opencv_set("right");
  if (files.size() != 13) GTEST_SKIP() << "opencv-doc's sample photographs are not installed";
  std::vector<std::string> args = {"--board", "9x6", "--fov", "170", "--out", dir_ + "/wide"};
  args.insert(args.end(), files.begin(), files.end());
  std::string out;
  EXPECT_EQ(calibrate(args, &out), 1) << out;
  EXPECT_NE(out.find("inside the field given (--fov 170.0): no lens is written; give a smaller --fov"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("no image circle is taken"), std::string::npos) << out;
  EXPECT_EQ(out.find("Image circle radius"), std::string::npos) << out;
  EXPECT_NE(access((dir_ + "/wide/lens.json").c_str(), F_OK), 0);
  args.erase(args.begin() + 2, args.begin() + 4);
  EXPECT_EQ(calibrate(args, &out), 0) << out;
}

// Real photographs of a grid of dots: ViSP's four of 6x6 dots at 640 x 480
// (Debian's visp-images-data, GPL-2: /usr/share/doc/visp-images-data/copyright).
// Their lens has a tangential part OpenCV's standard model fits (its centre
// moves 8 px with it); the library's lens is radial, so the reference is the
// standard model without it, on the very centres ours used.
TEST_F(Calibrate, RealPhotographsOfAGridOfDotsCalibrateAsOpenCVsRadialModel) {
  std::vector<std::string> files;
  for (int i = 1; i <= 4; ++i) {
    const std::string f =
        "/usr/share/visp-images-data/ViSP-images/calibration/grid36-0" + std::to_string(i) + ".pgm";
    if (access(f.c_str(), R_OK) == 0) files.push_back(f);
  }
  if (files.size() != 4) GTEST_SKIP() << "ViSP's sample photographs are not installed (visp-images-data)";
  calib::PictureFitOptions opt;
  opt.board.cols = 6, opt.board.rows = 6, opt.board.dots = true;
  calib::PictureSet set;
  calib::Outcome o;
  std::string err, out;
  ASSERT_TRUE(calib::load_pictures(files, opt.board, &set, &err)) << err;
  ASSERT_TRUE(calib::fit_pictures(opt, set, &o, &err)) << err;
  EXPECT_EQ(o.used, 4);
  EXPECT_EQ(o.field_from, calib::Outcome::FieldFrom::kFrame) << o.field_why;
  const calib::OpenCvModel radial =
      calib::opencv_standard(o, opt.board, cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_ASPECT_RATIO);
  ASSERT_TRUE(radial.ok);
  EXPECT_LT(std::hypot(o.cx - radial.cx, o.cy - radial.cy), 0.5);
  EXPECT_LT(calib::covered_curve_gap(o, radial), 0.5);

  // The same photographs enlarged to 4000 x 3000 give the same lens, scaled,
  // as closely as four pictures tell its centre (OpenCV's standard deviation
  // of it is 1.4 px at 640 x 480): OpenCV's grid finder finds no grid at
  // that size on its own.
  std::vector<std::string> large;
  for (size_t i = 0; i < files.size(); ++i) {
    cv::Mat g = cv::imread(files[i], cv::IMREAD_GRAYSCALE), big;
    cv::resize(g, big, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
    large.push_back(dir_ + "/large-" + std::to_string(i) + ".png");
    ASSERT_TRUE(cv::imwrite(large.back(), big));
  }
  calib::PictureSet large_set;
  calib::Outcome lo;
  ASSERT_TRUE(calib::load_pictures(large, opt.board, &large_set, &err)) << err;
  ASSERT_TRUE(calib::fit_pictures(opt, large_set, &lo, &err)) << err;
  EXPECT_EQ(lo.used, 4);
  const double s = 4000.0 / 640;
  EXPECT_LT(lo.total_final, 1.2 * s * o.total_final);
  EXPECT_LT(std::hypot(lo.cx - ((o.cx + 0.5) * s - 0.5), lo.cy - ((o.cy + 0.5) * s - 0.5)), s);
  EXPECT_NEAR(lo.curve->focal(), o.curve->focal() * s, s * 2);

  // A count the grid does not have is told with what was seen; the grid's
  // own makes the lens.
  std::vector<std::string> args = {"--board", "7x6", "--dots", "--out", dir_ + "/dots"};
  args.insert(args.end(), files.begin(), files.end());
  EXPECT_EQ(calibrate(args, &out), 2) << out;
  EXPECT_NE(out.find("grid36-01.pgm: no grid of 7x6 dots was found ("), std::string::npos) << out;
  EXPECT_NE(out.find("does --board count its dots across and down?"), std::string::npos) << out;
  args[1] = "6x6";
  ASSERT_EQ(calibrate(args, &out), 0) << out;
  EXPECT_NE(out.find("no image circle: 0 of 4 pictures show a dark surround"), std::string::npos) << out;
  EXPECT_EQ(
      calibrate({"--dots", "--charuco", "4x4_50", "--board", "6x6", "--out", dir_ + "/o", "a", "b", "c"},
                &out),
      2);
  EXPECT_NE(out.find("--dots goes with --board COLSxROWS, the dots across and down, and not with --charuco"),
            std::string::npos)
      << out;
}

TEST_F(Calibrate, OneWashedOutPictureNeitherHidesTheCircleNorMovesIt) {
  std::vector<std::string> pics =
      shots("washed", {"--projection", "equidistant", "--radius", "380", "--fov", "185"});
  // Shot 5's surround lifted to a flat grey, as a picture taken against the
  // light with the exposure pushed up.
  nlohmann::json truth = read_json(dir_ + "/washed/truth.json");
  warpkit::RgbImage shot;
  std::string err;
  ASSERT_TRUE(warpkit::read_image(pics[4], &shot, &err)) << err;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (std::hypot(x - truth["center_x"].get<double>(), y - truth["center_y"].get<double>()) >
          truth["circle_radius"].get<double>() + 1)
        std::fill(shot.at(x, y), shot.at(x, y) + shot.channels, 100);
  ASSERT_TRUE(warpkit::write_png(pics[4], shot, &err)) << err;
  std::vector<std::string> args = {"--board", "8x6", "--out", dir_ + "/out"};
  args.insert(args.end(), pics.begin(), pics.end());
  std::string out;
  ASSERT_EQ(calibrate(args, &out), 0) << out;
  EXPECT_NE(out.find("the image circle is seen in 13 of 14 pictures"), std::string::npos) << out;
  EXPECT_NE(
      out.find("shot-05.png: 4 of the frame's corners are lit (no dark surround): left aside in finding the "
               "image circle"),
      std::string::npos)
      << out;
  calib::TruthCheck t = calib::check_against_truth(dir_ + "/washed/truth.json", dir_ + "/out/report.json");
  ASSERT_TRUE(t.ok) << t.why;
  EXPECT_GE(t.within_half_px, 0.95) << "worst " << t.worst_px << " px, centre off by " << t.centre_error_px;
}

// Lenses that are no fisheye: the frame cuts the field, boards run out of it
// at the rim; the lens must cover the frame to its corners. A narrow lens's
// focal length is told from its boards' distance only by their perspective:
// its boards are tilted as far as a user is told to, up to 60 degrees (at
// the generator's 35 the fit is as unsure as the standard model's on the
// same corners, 0.2 to 1.3 px at the covered field's edge from set to set).
TEST_F(Calibrate, NarrowAndWideLensesThatFillTheFrameCalibrateToItsCorners) {
  struct Case {
    const char* name;
    const char* poly;
    const char* fov;
    const char* tilt;
    double centre_px;  // the narrow lens's centre is as sure as the standard model's own deviation, 1.1 px
  } cases[] = {{"narrow", "700,80", "90", "60", 1.0}, {"wide", "420,-20", "150", "35", 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    const std::string set = dir_ + "/" + c.name;
    const std::vector<std::string> pics =
        render(c.name,
               {"--size", "800x600", "--true-center", "401.3,298.6", "--poly", c.poly, "--fov", c.fov,
                "--shots", "12", "--rim", "4", "--tilt", c.tilt},
               16, &out);
    ASSERT_FALSE(pics.empty()) << out;
    std::vector<std::string> args = {"--board", "8x6", "--out", set + "-out"};
    args.insert(args.end(), pics.begin(), pics.end());
    ASSERT_EQ(calibrate(args, &out), 0) << out;
    EXPECT_NE(out.find("no image circle"), std::string::npos) << out;
    nlohmann::json report = read_json(set + "-out/report.json");
    EXPECT_EQ(report["field_from"], "frame");
    calib::TruthCheck t = calib::check_against_truth(set + "/truth.json", set + "-out/report.json");
    ASSERT_TRUE(t.ok) << t.why;
    // Within half a pixel of the truth where corners were seen; beyond, out
    // to the frame's corners, within twice the uncertainty the report gives
    // for the extrapolated band.
    nlohmann::json truth = read_json(set + "/truth.json");
    const double covered = report["covered_deg"], field = report["field_deg"].get<double>() / 2;
    const double band = report["extrapolated_px"];
    for (const auto& row : report["curve"]) {
      const double d = row[0], r = row[1];
      if (d > field) break;
      const double e =
          std::fabs(r - truth["curve"][static_cast<size_t>(std::lround(d * 4))][1].get<double>());
      EXPECT_LT(e, d <= covered ? 0.5 : std::max(0.5, 2 * band)) << d << " degrees";
    }
    if (std::string(c.name) == "wide") {
      EXPECT_GE(t.curve_within_half_px, 0.95) << out;
    }
    EXPECT_LT(t.centre_error_px, c.centre_px) << out;
    warpkit::LensParams lens;
    std::string err;
    ASSERT_TRUE(warpkit::read_lens_json(set + "-out/lens.json", &lens, &err)) << err;
    EXPECT_GE(lens.radius + 0.5, std::hypot(400.0, 300.0)) << "the lens stops short of the frame's corners";
  }
}

TEST_F(Calibrate, APictureWithoutItsBoardSaysWhatWasSeenAndAWrongBoardSizeIsNamed) {
  std::vector<std::string> pics =
      shots("sizes", {"--projection", "equidistant", "--radius", "380", "--fov", "185"});
  pics.resize(4);
  warpkit::RgbImage grey(800, 800, 3, 118);
  std::string err, out;
  ASSERT_TRUE(warpkit::write_png(dir_ + "/grey.png", grey, &err)) << err;
  std::vector<std::string> args = {"--board", "7x5", "--out", dir_ + "/out"};
  args.insert(args.end(), pics.begin(), pics.end());
  EXPECT_EQ(calibrate(args, &out), 2) << out;
  EXPECT_NE(out.find("the board was found in 0 of 4 pictures, a calibration needs at least 3"),
            std::string::npos)
      << out;
  EXPECT_NE(
      out.find("shot-01.png: the board in it has 8x6 inner corners, --board says 7x5: give --board 8x6"),
      std::string::npos)
      << out;
  // Doing that works; the even picture is named with what it shows.
  args[1] = "8x6";
  args.push_back(dir_ + "/grey.png");
  ASSERT_EQ(calibrate(args, &out), 0) << out;
  EXPECT_NE(
      out.find("grey.png: the board was not found: the picture is nearly even (grey levels 118 to 118)"),
      std::string::npos)
      << out;
}

// A ChArUco board (OpenCV's aruco module): its corners are known by the
// markers around them, so a board that runs out of the frame gives the
// corners it shows with their places.
TEST_F(Calibrate, AChArUcoBoardGivesItsCornersWhereverItIsCut) {
  const std::string set = dir_ + "/charuco";
  std::string out;
  const std::vector<std::string> pics =
      render("charuco",
             {"--charuco", "4x4_50", "--size", "800x600", "--true-center", "401.3,298.6", "--poly", "420,-20",
              "--fov", "150", "--shots", "12", "--rim", "4"},
             16, &out);
  if (pics.empty()) {
    if (out.find("--charuco") != std::string::npos)
      GTEST_SKIP() << "built without OpenCV's aruco module: " << out;
    FAIL() << out;
  }
  std::vector<std::string> args = {"--board", "8x6", "--charuco", "9x9_50", "--out", dir_ + "/out"};
  args.insert(args.end(), pics.begin(), pics.end());
  EXPECT_EQ(calibrate(args, &out), 2) << out;
  EXPECT_NE(out.find("--charuco: expected DICT[:RATIO], DICT one of OpenCV's 4x4_50 ... 7x7_1000"),
            std::string::npos)
      << out;
  // Doing as told works; a picture without the board says what it saw.
  args[3] = "4x4_50";
  warpkit::RgbImage room(800, 600, 3, 120);
  std::string err;
  ASSERT_TRUE(warpkit::write_png(dir_ + "/room.png", room, &err)) << err;
  args.push_back(dir_ + "/room.png");
  ASSERT_EQ(calibrate(args, &out), 0) << out;
  EXPECT_NE(out.find("room.png: the board was not found: 0 markers of the ChArUco board (4x4_50) seen"),
            std::string::npos)
      << out;
  nlohmann::json report = read_json(dir_ + "/out/report.json");
  int parts = 0;
  for (const auto& p : report["pictures"]) parts += p["partial"].get<bool>();
  EXPECT_GE(parts, 3) << out;
  calib::TruthCheck t = calib::check_against_truth(set + "/truth.json", dir_ + "/out/report.json");
  ASSERT_TRUE(t.ok) << t.why;
  EXPECT_GE(t.curve_within_half_px, 0.95) << out;
  EXPECT_LT(t.centre_error_px, 1.0) << out;
}

// A fit that falls short of the field's edge is refused with what it
// reached and what to do; doing that makes the lens. The shots are painted a
// flat grey over a ring around the lens centre: inside the image circle, so
// that the boards are seen only near the axis; or outside it, a surround lit
// as in a picture against the light, so that no circle is seen and the
// field runs to the frame's corners, which this lens does not reach.
// Doing as told: the options added, the shots across the field's edge
// (unpainted) too when told to take them, and the field of the lens made.
struct Remedy {
  std::vector<std::string> options;
  bool rim_shots;
  double fov, fov_within;  // degrees
};

struct FallsShortCase {
  const char* name;
  std::vector<std::string> lens;  // dewarp-scene's, at 800 x 800, 14 shots and then the rim shots
  double ring_from, ring_to;      // the painted ring, pixels from the centre
  int grey;
  std::vector<std::string> says;  // in the refusal
  std::vector<Remedy> remedies;   // each works
};

const FallsShortCase kFallsShort[] = {
    // Boards seen to 50 degrees of a 185-degree lens: the fit of four terms
    // turns before the circle.
    {"boards_near_the_axis",
     {"--projection", "equidistant", "--radius", "380", "--fov", "185", "--rim", "4"},
     205.4,
     379,
     128,
     {"the fitted curve stops growing at", "short of the image circle at",
      "no lens is written; take pictures with the board nearer the edge of the field, or give fewer --terms"},
     {{{}, true, 185, 1.5}, {{"--terms", "2"}, false, 185, 3}}},
    // A 180-degree circle of 220 px in a frame whose corners are 566 px out.
    {"lit_surround",
     {"--projection", "equidistant", "--radius", "220", "--fov", "180"},
     221,
     2000,
     100,
     {"the fitted curve reaches only",
      "px at 179 degrees (the widest the library takes), short of the frame's "
      "farthest corner at",
      "give the field with --fov DEG"},
     {{{"--fov", "180"}, false, 180, 0.01}}},
};

void PrintTo(const FallsShortCase& c, std::ostream* os) { *os << c.name; }

class CalibrateFallsShort : public Calibrate, public ::testing::WithParamInterface<FallsShortCase> {};

TEST_P(CalibrateFallsShort, IsRefusedWithWhatToDoAndDoingItMakesTheLens) {
  const FallsShortCase& c = GetParam();
  std::vector<std::string> args = {"--size", "800x800", "--true-center", "398.7,402.4", "--shots", "14"};
  args.insert(args.end(), c.lens.begin(), c.lens.end());
  std::string out, err;
  const bool rim_shots =
      std::any_of(c.remedies.begin(), c.remedies.end(), [](const Remedy& r) { return r.rim_shots; });
  std::vector<std::string> pics = render("set", args, rim_shots ? 18 : 14, &out);
  ASSERT_FALSE(pics.empty()) << out;
  const std::vector<std::string> rim(pics.begin() + 14, pics.end());
  pics.resize(14);
  for (const std::string& p : pics) {
    warpkit::RgbImage shot;
    ASSERT_TRUE(warpkit::read_image(p, &shot, &err)) << err;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        const double r = std::hypot(x - 398.7, y - 402.4);
        if (r > c.ring_from && r < c.ring_to) std::fill(shot.at(x, y), shot.at(x, y) + shot.channels, c.grey);
      }
    ASSERT_TRUE(warpkit::write_png(p, shot, &err)) << err;
  }
  std::vector<std::string> cmd = {"--board", "8x6", "--out", dir_ + "/out"};
  cmd.insert(cmd.end(), pics.begin(), pics.end());
  EXPECT_EQ(calibrate(cmd, &out), 2) << out;
  for (const std::string& s : c.says) EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
  EXPECT_NE(access((dir_ + "/out/lens.json").c_str(), F_OK), 0);

  for (const Remedy& r : c.remedies) {
    std::vector<std::string> told = cmd;
    told.insert(told.end(), r.options.begin(), r.options.end());
    if (r.rim_shots) told.insert(told.end(), rim.begin(), rim.end());
    EXPECT_EQ(calibrate(told, &out), 0) << out;
    nlohmann::json report = read_json(dir_ + "/out/report.json");
    EXPECT_NEAR(report.value("field_deg", 0.0), r.fov, r.fov_within) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Short, CalibrateFallsShort, ::testing::ValuesIn(kFallsShort),
                         [](const ::testing::TestParamInfo<FallsShortCase>& i) { return i.param.name; });

namespace {

// A checkerboard flat on white, 25 and 230 grey: inner corner (i, j) at
// origin + (i, j) square + shift(i, j), a square more on every side, cut
// where it leaves the picture.
cv::Mat board_picture(cv::Size size, cv::Point2f origin, float square, int cols, int rows,
                      const std::function<cv::Point2f(int, int)>& shift) {
  cv::Mat m(size, CV_8U, cv::Scalar(230));
  auto at = [&](int i, int j) { return origin + square * cv::Point2f(i, j) + shift(i, j); };
  for (int j = -1; j < rows; ++j)
    for (int i = -1; i < cols; ++i) {
      if ((i + j) % 2 != 0) continue;
      const cv::Point q[4] = {at(i, j) * 16, at(i + 1, j) * 16, at(i + 1, j + 1) * 16, at(i, j + 1) * 16};
      cv::fillConvexPoly(m, q, 4, cv::Scalar(25), cv::LINE_AA, 4);
    }
  cv::GaussianBlur(m, m, cv::Size(0, 0), 0.8);
  return m;
}

}  // namespace

// What a picture with too little of the board, or a board that is not flat,
// is told, and that the picture taken again as told is taken.
TEST(CalibrateBoardInAPicture, TooFewCornersOrCornersOutOfLineAreToldAndTheRetakeIsFound) {
  calib::BoardShape board;  // 8x6
  const auto flat = [](int, int) { return cv::Point2f(0, 0); };
  // Every other corner pushed 7 px along the diagonal, as in a crumpled print.
  const auto crumpled = [](int i, int j) { return ((i + j) % 2 ? 7.0f : -7.0f) * cv::Point2f(0.7f, 0.7f); };
  struct Case {
    const char* name;
    cv::Mat picture;
    const char* says;  // "" when the board is found
    bool partial;
  } cases[] = {
      {"crumpled", board_picture({640, 480}, {170, 140}, 40, 8, 6, crumpled),
       "corners are out of line with their neighbours (glare, a bent or crumpled print?): take the picture "
       "again",
       false},
      {"flat", board_picture({640, 480}, {170, 140}, 40, 8, 6, flat), "", false},
      // Its last three columns and rows, the outer ones at the picture's edge.
      {"cut", board_picture({320, 240}, {-195, -115}, 40, 8, 6, flat),
       "corners of the board are in the picture, too few to use: take it with more of the board in view",
       false},
      {"more_in_view", board_picture({320, 240}, {-75, -35}, 40, 8, 6, flat), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calib::Picture pic;
    const bool found = calib::detect_board(c.picture, board, &pic);
    if (*c.says) {
      EXPECT_FALSE(found);
      EXPECT_NE(pic.why.find(c.says), std::string::npos) << pic.why;
      EXPECT_TRUE(pic.corners.empty());
    } else {
      ASSERT_TRUE(found) << pic.why;
      EXPECT_EQ(pic.partial, c.partial);
      EXPECT_EQ(pic.dropped, 0);
      EXPECT_GE(pic.corners.size(), c.partial ? 6u : 48u);
    }
  }
}

// Through a fisheye the generator's boards shrink to markers of 8 px and
// less towards the rim: read there too, their corners reach the field's
// edge and the curve is measured, not extrapolated, out to it.
TEST_F(Calibrate, AChArUcoBoardIsReadOutToAFisheyesRim) {
  std::string out;
  const std::vector<std::string> pics = render("rim",
                                               {"--charuco", "4x4_50", "--size", "800x800", "--true-center",
                                                "398.7,402.4", "--shots", "14", "--rim", "6"},
                                               20, &out);
  if (pics.empty()) {
    if (out.find("--charuco") != std::string::npos)
      GTEST_SKIP() << "built without OpenCV's aruco module: " << out;
    FAIL() << out;
  }
  std::vector<std::string> args = {"--board", "8x6", "--charuco", "4x4_50", "--out", dir_ + "/out"};
  args.insert(args.end(), pics.begin(), pics.end());
  ASSERT_EQ(calibrate(args, &out), 0) << out;
  nlohmann::json report = read_json(dir_ + "/out/report.json");
  int found = 0, rim = 0;
  for (size_t i = 0; i < report["pictures"].size(); ++i) {
    const bool used = report["pictures"][i]["corners"].get<int>() > 0;
    found += used, rim += used && i >= 14;
  }
  EXPECT_GE(found, 12) << out;
  EXPECT_GE(rim, 3) << out;
  EXPECT_GE(report["covered_deg"].get<double>(), report["field_deg"].get<double>() / 2 - 1) << out;
  calib::TruthCheck t = calib::check_against_truth(dir_ + "/rim/truth.json", dir_ + "/out/report.json");
  ASSERT_TRUE(t.ok) << t.why;
  EXPECT_GE(t.curve_within_half_px, 0.95) << out;
  EXPECT_LT(t.centre_error_px, 0.5) << out;
}

// The image circle of a set from each picture's surround: a picture that
// shows none, or another circle, is named with what it shows and left
// aside; circles that disagree are no circle.
TEST(CalibrateImageCircle, APictureThatShowsNoneOrAnotherIsNamedAndCirclesThatDisagreeAreNone) {
  // A lit disc on black, with some texture in it, as a fisheye's picture.
  auto disc = [](const char* name, double x, double y) {
    cv::Mat m(800, 800, CV_8U, cv::Scalar(4));
    cv::circle(m, cv::Point(static_cast<int>(x * 16), static_cast<int>(y * 16)), 300 * 16, cv::Scalar(160),
               cv::FILLED, cv::LINE_AA, 4);
    for (int k = 0; k < 6; ++k)
      cv::rectangle(m, cv::Rect(300 + 30 * k, 330 + 20 * k, 40, 40), cv::Scalar(60 + 30 * k), cv::FILLED);
    calib::Picture p;
    p.name = name;
    p.surround = calib::find_surround(m);
    return p;
  };
  auto picture = [](const char* name, const cv::Mat& m) {
    calib::Picture p;
    p.name = name;
    p.surround = calib::find_surround(m);
    return p;
  };
  cv::Mat letterbox(800, 800, CV_8U, cv::Scalar(4));
  letterbox(cv::Rect(100, 200, 600, 400)).setTo(160);
  std::vector<calib::Picture> set = {disc("a.png", 400, 400),
                                     disc("b.png", 400, 400),
                                     disc("c.png", 400, 400),
                                     disc("d.png", 400, 400),
                                     disc("e.png", 400, 400),
                                     disc("shifted.png", 440, 400),
                                     picture("letterbox.png", letterbox),
                                     picture("black.png", cv::Mat(800, 800, CV_8U, cv::Scalar(3)))};
  std::string why;
  std::vector<std::string> odd;
  calib::Circle c = calib::decide_image_circle(set, &why, &odd);
  ASSERT_TRUE(c.found) << why;
  EXPECT_LT(std::hypot(c.x - 400, c.y - 400), 0.5) << c.x << ", " << c.y;
  EXPECT_NEAR(c.r, 300, 0.5);
  EXPECT_NE(why.find("the image circle is seen in 5 of 8 pictures"), std::string::npos) << why;
  const std::vector<std::string> named = {"shifted.png: its image circle (440.0, 400.0, radius 30",
                                          "letterbox.png: a dark surround, but its edge is not a circle",
                                          "black.png: the picture is nearly black"};
  ASSERT_EQ(odd.size(), named.size());
  for (size_t i = 0; i < named.size(); ++i) EXPECT_EQ(odd[i].rfind(named[i], 0), 0u) << odd[i];

  // No circle most pictures agree on: the lens is taken to fill the frame.
  set = {disc("a.png", 400, 400), disc("b.png", 400, 400), disc("c.png", 460, 400), disc("d.png", 460, 400),
         disc("e.png", 430, 400)};
  odd.clear();
  c = calib::decide_image_circle(set, &why, &odd);
  EXPECT_FALSE(c.found);
  EXPECT_NE(
      why.find("no image circle: the pictures' circles disagree (1 of 5 agree), so the lens is taken to "
               "fill the frame"),
      std::string::npos)
      << why;
  EXPECT_TRUE(odd.empty());
}
