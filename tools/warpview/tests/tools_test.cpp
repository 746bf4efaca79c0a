// The command-line tools end to end: generated pictures in, rendered views
// and the gallery page out, and clear refusals of bad values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image_io.h"
#include "testkit.h"

namespace {

// Full path of a tool by its bare name, so the tests run the programs in the tools directory and
// never search PATH.
std::string tool(const char* name) { return testkit::tools_dir() + "/" + name; }

// Each test gets its own temporary directory, and every picture, lens file and view goes in there.
// scene() makes an input picture and view() runs the renderer on it; both use a radius of 250, so
// the lens the renderer assumes matches the picture that was drawn.
class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal. dir_ keeps a copy, as the array ends with SetUp().
    char tmpl[] = "/tmp/warpview_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Runs after a failed assertion too, so a test may return early without cleaning up its files.
  void TearDown() override { testkit::run({"/bin/rm", "-rf", dir_}); }

  // A small generated room: 512 x 512 with a 250-pixel image circle.
  std::string scene(const std::string& name, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {tool("dewarp-scene"), "--size", "512x512", "--radius", "250",
                                     "--samples",          "1"};
    // Extra options go in ahead of the output path, which stays the last argument.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(dir_ + "/" + name);
    std::string out;
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function returning a
    // string can't do. After a failure the path is returned all the same.
    EXPECT_EQ(testkit::run(argv, &out), 0) << out;
    return dir_ + "/" + name;
  }

  // Runs dewarp-view with the radius of scene() and returns its exit status. The caller's
  // arguments come after --radius 250, so a test can add a --radius of its own. Out must gather
  // standard error as well as standard output, since refusals go to the one and vector records to
  // the other.
  int view(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {tool("dewarp-view"), "--radius", "250"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv, out);
  }

  std::string dir_;
};

}  // namespace

TEST_F(Tools, RendersAViewOfAGeneratedPictureInEitherFormat) {
  for (const char* name : {"room.png", "room.jpg"}) {
    std::string src = scene(name, {"--mount", "wall"});
    std::string out, png = dir_ + "/view.png";
    // Fatal, because the checks below read the picture this run writes.
    ASSERT_EQ(view({"--mode", "wall-normal", "--size", "1024x384", "--vectors", src, png}, &out), 0) << out;
    // Records are numbered from 0, so "vector 3" is the fourth area.
    EXPECT_NE(out.find("vector 3: input"), std::string::npos) << "1024x384 splits in four areas: " << out;
    warpkit::RgbImage img;
    std::string err;
    ASSERT_TRUE(warpkit::read_image(png, &img, &err)) << err;
    EXPECT_EQ(img.width, 1024);
    EXPECT_EQ(img.height, 384);
    // Looking north from the south wall: the middle of the view is the red
    // north wall (with its grid and letter), none of it the black outside of
    // the image circle.
    int red = 0, black = 0, total = 0;
    // A window of 200 x 100 pixels around the centre (512, 192) of the 1024x384 view. That makes
    // total 20000, so more than 5000 pixels must be red.
    for (int y = 142; y < 242; ++y)
      for (int x = 412; x < 612; ++x, ++total) {
        const uint8_t* p = img.at(x, y);
        // The comparison adds 0 or 1. Loose limits on the three channels let shaded or JPEG-coded
        // reds count too.
        red += p[0] > 150 && p[1] < 110 && p[2] < 110;
        // The sum is taken before the comparison, so only a pixel with all three channels at zero
        // counts as black.
        black += p[0] + p[1] + p[2] == 0;
      }
    EXPECT_GT(red, total / 4) << name;
    EXPECT_EQ(black, 0) << name;
  }
}

TEST_F(Tools, RefusesBadValuesWithAClearMessage) {
  std::string src = scene("room.png");
  const std::string png = dir_ + "/v.png";
  // One command line that must be refused, with a piece of text its output must hold.
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--mode", "sideways", src, png}, "--mode: unknown view mode 'sideways'"},
      {{"--mode", "wall-normal", "--size", "0x10", src, png}, "--size: expected WxH"},
      {{"--mode", "wall-normal", "--zoom", "2/0", src, png}, "--zoom"},
      {{"--mode", "ceiling-normal", "--orientation", "up", src, png}, "--orientation"},
      {{"--mode", "wall-normal", "--projection", "fish", src, png}, "--projection"},
      {{"--mode", "wall-normal", "--fov", "wide", src, png}, "--fov"},
      {{"--mode", "wall-normal", "--lut", "/nonexistent", src, png},
       "--lut is only used with --projection lut"},
      {{"--mode", "wall-normal", "--bogus", src, png}, "unknown option --bogus"},
      {{"--mode", "wall-normal", "--size", src, png}, ""},
      {{"--mode", "wall-normal", dir_ + "/missing.png", png}, "missing.png"},
      {{"--mode", "wall-normal", "--radius", "0", src, png}, "--radius"},
      // The library's own refusal comes through with its reason.
      {{"--mode", "ceiling-normal", "--max-angle", "0", src, png}, "Max angle (top or bottom) [0] degree"},
      {{"--mode", "wall-normal", "--projection", "lut", "--fov", "185", "--lut", dir_ + "/short.txt", src,
        png},
       "radius table has 3 entries"},
      {{"--mode", "wall-normal", "--lens", dir_ + "/short.txt", src, png},
       "--lens: " + dir_ + "/short.txt: not valid JSON"},
      {{"--mode", "wall-normal", "--lens", dir_ + "/big.json", "--fov", "180", src, png},
       "--lens gives the whole lens"},
  };
  // The cases above only name these files; they have to exist before the loop runs the tool.
  ASSERT_TRUE(testkit::write_file(dir_ + "/short.txt", "0 10 20\n"));
  ASSERT_TRUE(
      testkit::write_file(dir_ + "/big.json", R"({"projection_mode": 0, "max_fov": 180, "max_radius": 500,
      "pre_main_width": 1024, "pre_main_height": 1024, "lens_center_x": 512, "lens_center_y": 512, "focal_length": 0})"));
  for (const Case& c : cases) {
    std::string out;
    // Status 2 is expected whether the option parser, the lens check or the library refuses. The
    // message names the text looked for, which tells the cases apart when one fails.
    EXPECT_EQ(view(c.args, &out), 2) << c.says << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  std::string out;
  // A lens belongs to pictures of its own size (view() adds --radius, so not through it).
  EXPECT_EQ(testkit::run(
                {tool("dewarp-view"), "--lens", dir_ + "/big.json", "--mode", "wall-normal", src, png}, &out),
            2);
  // This refusal can only come once the picture has been read, as its size is what the lens file
  // is compared with.
  EXPECT_NE(out.find("describes a 1024x1024 picture, this one is 512x512"), std::string::npos) << out;
  // Help needs neither a mode nor files: the parser's status is returned before either is looked
  // at.
  EXPECT_EQ(view({"--help"}, &out), 0);
  EXPECT_NE(out.find("--max-angle DEG"), std::string::npos);
  // A text file is not a picture.
  ASSERT_TRUE(testkit::write_file(dir_ + "/text.png", "not a picture"));
  // The name ends in .png but the content is text, so the refusal has to come from reading the
  // file.
  EXPECT_EQ(view({"--mode", "wall-normal", dir_ + "/text.png", png}, &out), 2);
  EXPECT_NE(out.find("not a PNG or JPEG picture"), std::string::npos) << out;
}

TEST_F(Tools, ALensFileGivesTheSameViewAsTheOptionsItStandsFor) {
  std::string src = scene("room.png");
  // The same lens that view() describes: radius 250 with the centre at 256,256, the middle of a
  // 512x512 picture. Projection and field of view are left to the tool's defaults on the other
  // side, so a change to those defaults breaks this test.
  ASSERT_TRUE(testkit::write_file(dir_ + "/lens.json", R"({"projection_mode": "equidistant", "max_fov": 185,
      "max_radius": 250, "pre_main_width": 512, "pre_main_height": 512, "lens_center_x": 256, "lens_center_y": 256,
      "focal_length": 0})"));
  std::string out;
  ASSERT_EQ(view({"--mode", "ceiling-normal", "--size", "320x240", src, dir_ + "/a.png"}, &out), 0) << out;
  // Run directly, because view() would add --radius and a lens file can't be combined with single
  // lens options.
  ASSERT_EQ(testkit::run({tool("dewarp-view"), "--lens", dir_ + "/lens.json", "--mode", "ceiling-normal",
                          "--size", "320x240", src, dir_ + "/b.png"},
                         &out),
            0)
      << out;
  // Compares the files byte for byte, so the PNG encoding has to be repeatable as well as the
  // pixels.
  EXPECT_EQ(testkit::read_file(dir_ + "/a.png"), testkit::read_file(dir_ + "/b.png"));
}

TEST_F(Tools, GalleryWritesEveryModeOfEveryMountingAndItsPage) {
  std::string out;
  ASSERT_EQ(testkit::run({tool("dewarp-gallery"), "--size", "512x512", "--radius", "250", "--samples", "1",
                          dir_ + "/g"},
                         &out, {}, 120000),
            0)
      << out;
  EXPECT_NE(out.find("gallery: " + dir_ + "/g/index.html"), std::string::npos) << out;
  std::string page = testkit::read_file(dir_ + "/g/index.html");
  EXPECT_EQ(page.find("class=\"bad\""), std::string::npos) << "a view failed";
  int views = 0;
  for (const char* mount : {"ceiling", "wall", "desktop"})
    for (const char* mode : {"none", "wall-normal", "wall-panorama", "wall-sub-roi", "wall-sub-angle",
                             "ceiling-normal", "ceiling-panorama", "ceiling-sub-roi", "ceiling-sub-angle",
                             "desktop-normal", "desktop-panorama", "desktop-sub-roi", "desktop-sub-angle"}) {
      // Every mode is expected under every mounting, also those named for another one, for example
      // ceiling-wall-normal.png.
      std::string file = std::string(mount) + "-" + mode + ".png";
      EXPECT_NE(page.find("src=\"" + file + "\""), std::string::npos) << file;
      // The page naming a picture doesn't prove it was written, so readable files are counted
      // separately.
      if (access((dir_ + "/g/" + file).c_str(), R_OK) == 0) ++views;
    }
  // 3 mountings times 13 modes. A new mode has to be added to the list above and to this number.
  EXPECT_EQ(views, 39);
  EXPECT_NE(page.find("href=\"http://127.0.0.1:8580/\""), std::string::npos) << "no link to the studio";
  // The page has to show the options of a view in this very order and spacing, since the text is
  // searched as one string.
  EXPECT_NE(
      page.find("--mode ceiling-panorama --size 1920x640 --orientation north --max-angle 90 --range 120"),
      std::string::npos);
}
