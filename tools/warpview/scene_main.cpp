// dewarp-scene: writes a synthetic fisheye picture of a gridded room, a known
// scene to judge dewarped views against.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "board_scene.h"
#ifdef WARPVIEW_CHARUCO
#include "charuco.h"
#endif
#include "cli.h"
#include "image_io.h"
#ifdef WARPVIEW_LENSFUN
#include "lensfun_profile.h"
#endif
#include "scene.h"
#ifdef WARPVIEW_VIDEO
#include "video.h"
#endif

using namespace warpkit;

namespace {

void usage(FILE* out) {
  fprintf(out,
          "Usage: dewarp-scene [OPTIONS] OUTPUT.png|OUTPUT.jpg\n"
          "Writes a fisheye picture of a box-shaped room (walls N, E, S, W, floor and\n"
          "ceiling, each with a grid of straight lines) seen through the given lens.\n"
          "\n"
          "  --mount MOUNT       ceiling (default, looking down), wall (looking north)\n"
          "                      or desktop (looking up)\n"
          "  --size WxH          size of the picture, the pre-main buffer (default 2048x2048,\n"
          "                      or the size a --lens file gives)\n"
          "  --samples N         rays per pixel along each axis, 1..8 (default 3)\n"
          "  --write-lut FILE    also write the radius table of the lens (lut model)\n"
#ifdef WARPVIEW_VIDEO
          "  --video             write a clip (OUTPUT.mp4, .mkv ...) instead of a picture:\n"
          "                      the camera turns on its mount from frame to frame\n"
          "  --frames N          frames of the clip, 1..10000 (default 48, at 24 per second)\n"
          "  --turn DEG          degrees the camera turns per frame (default 1.5)\n"
#endif
          "  -h, --help          this text\n"
          "\n"
          "Checkerboard shots for lens calibration (OUTPUT is then a directory that gets\n"
          "shot-01.png, shot-02.png ... and truth.json, the lens they were taken with):\n"
          "  --board COLSxROWS   inner corners of the board, e.g. 8x6\n"
          "  --shots N           number of shots, 1..200 (default 12), boards spread over\n"
          "                      the whole field\n"
          "  --square MM         side of one square (default 30)\n"
#ifdef WARPVIEW_CHARUCO
          "  --charuco DICT[:R]  a ChArUco board (OpenCV's dictionary DICT, 4x4_50 ...\n"
          "                      7x7_1000, markers R of a square, default 0.7)\n"
#endif
          "  --noise SIGMA       grey noise, standard deviation in grey levels (default 0)\n"
          "  --blur SIGMA        Gaussian blur in pixels (default 0)\n"
          "  --rim N             N more shots (after --shots), each with the board across the\n"
          "                      edge of the field, partly out of the picture (default 0)\n"
          "  --tilt DEG          the boards' largest tilt from the line of sight (default 35;\n"
          "                      from 10 degrees up to it)\n"
          "  --misprint N:SCALE  shot N shows a misprinted board, its rows scaled by SCALE\n"
          "  --poly K1,K3,...    a polynomial lens instead of --projection: radius\n"
          "                      K1 t + K3 t^3 + ... pixels at incidence t (radians), seen\n"
          "                      up to --fov\n"
          "  --true-center X,Y   lens centre in pixels, fractions allowed (default --center)\n"
#ifdef WARPVIEW_LENSFUN
          "  --lensfun MAKER MODEL  a real lens instead of --projection: its curve from\n"
          "                      the Lensfun database (CC BY-SA 3.0) for this --size, seen\n"
          "                      up to the frame's nearest edge (black beyond)\n"
          "  --lensfun-focal MM  its focal length (needed for a zoom)\n"
          "  --crop FACTOR       the camera's crop factor (default: the profile's)\n"
#endif
          "  --seed N            of the poses and the noise (default 1)\n"
          "\n");
  fputs(kLensHelp, out);
}

// Returns the exit status as well as printing, so callers can end with "return fail(...)".
int fail(const std::string& msg) {
  fprintf(stderr, "dewarp-scene: %s\n", msg.c_str());
  return 2;
}

// The length test comes first because the sizes are unsigned: for a name shorter than the tail the
// subtraction would wrap round. Letter case counts, so ".JPG" does not match ".jpg".
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Everything the checkerboard mode needs, filled by the option handlers in main and then read by
// write_shots and shot_lens. Empty strings, an empty poly and zero numbers stand for options that
// were not given.
struct BoardArgs {
  bool on = false;
  Board board;
  int shots = 12;
  int rim = 0;       // more shots with the board across the field's edge
  double tilt = 35;  // the boards' largest tilt from the line of sight, degrees
  ShotLook look;
  // Counted from 1 as on the command line; 0 means that no shot is misprinted.
  int misprint_shot = 0;
  double misprint = 1;
  std::vector<double> poly;
  // Tells a given --true-center from the default, since 0,0 is itself a valid pair of numbers.
  bool center_set = false;
  double cx = 0, cy = 0;
  uint32_t seed = 1;
  std::string lensfun_maker, lensfun_model;  // a real lens's profile
  double lensfun_focal = 0, crop = 0;
};

// The lens the shots are taken through: a Lensfun profile, a polynomial or
// the lens options' model.
bool shot_lens(const BoardArgs& b, const LensOptions& lens, int width, int height, LensTruth* truth,
               double* cx, double* cy, std::string* err) {
  // Radians per degree: the polynomial's field is half of --fov in radians, so 185 degrees gives
  // 92.5 * deg, about 1.614.
  const double deg = 3.14159265358979323846 / 180;
  *cx = lens.desc.center_x, *cy = lens.desc.center_y;
  // The model name alone decides whether a profile is used. Without one, a polynomial takes
  // precedence over the lens options, and the centre stays the one from those options.
  if (b.lensfun_model.empty()) {
    *truth =
        b.poly.empty() ? LensTruth(lens.desc) : LensTruth::polynomial(b.poly, lens.desc.fov_deg * 0.5 * deg);
    return true;
  }
#ifdef WARPVIEW_LENSFUN
  LensfunProfile p;
  if (!lensfun_profile(b.lensfun_maker, b.lensfun_model, b.lensfun_focal, width, height, b.crop, &p, err))
    return false;
  // The picture is the frame: the lens is seen up to its nearest edge, a
  // circle the whole of which is in the picture.
  const double edge = std::min(std::min(p.cx, width - 1 - p.cx), std::min(p.cy, height - 1 - p.cy)) - 2;
  // Starts at 1 so that the first sample is kept whatever the edge. With radii 0, 500, 1000, 1500
  // and an edge of 1021.5 the loop stops at n = 3, and the resize keeps 0, 500 and 1000.
  size_t n = 1;
  while (n < p.radius.size() && p.radius[n] <= edge) ++n;
  p.radius.resize(n);
  *truth = LensTruth::sampled(p.radius, p.step);
  *cx = p.cx, *cy = p.cy;
  return true;
#else
  (void)width, (void)height;
  *err = "--lensfun: built without Lensfun (liblensfun-dev)";
  return false;
#endif
}

// Settles the lens, checks it, makes the directory, then renders each pose to its own numbered
// picture and finally writes the true lens as JSON. Nothing is created on disk until the lens has
// passed. Returns the exit status for main.
int write_shots(const BoardArgs& b, const LensOptions& lens, int width, int height, const std::string& dir) {
  const double deg = 3.14159265358979323846 / 180;
  // A starting value to construct the object with; shot_lens replaces it when it succeeds.
  LensTruth truth = LensTruth(lens.desc);
  double cx, cy;
  std::string err;
  if (!shot_lens(b, lens, width, height, &truth, &cx, &cy, &err)) return fail(err);
  // Compares the radius at each whole degree with the one before. A curve that turned back would
  // give one radius for two incidences. With --poly 1000,-500 the radius is about 544.3 at 47
  // degrees and 543.8 at 48, so a field reaching that far is refused.
  for (double t = deg; t <= truth.max_theta(); t += deg)
    if (truth.radius(t) <= truth.radius(t - deg))
      return fail("--poly: the radius must grow over the whole field");
  // A --true-center overrides the centre shot_lens reported, including one that came from a
  // profile.
  Camera cam{width, height, b.center_set ? b.cx : cx, b.center_set ? b.cy : cy};
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return fail(dir + ": cannot make the directory");
  // The poses are indexed up to shots + rim below, with the rim shots after the ordinary ones.
  std::vector<BoardPose> poses = board_poses(truth, cam, b.board, b.shots, b.seed, b.rim, b.tilt);
  for (int k = 0; k < b.shots + b.rim; ++k) {
    ShotLook look = b.look;
    // Gives each shot noise of its own that can be repeated. There are at most 200 + 100 shots, so
    // the blocks of 1000 do not overlap between seeds: seed 1 uses 1000 to 1299, seed 2 starts at
    // 2000. The largest seed, 1000000, still fits in 32 bits.
    look.seed = b.seed * 1000 + static_cast<uint32_t>(k);
    // The loop counts from 0 and the option from 1, hence k + 1. The default of 0 matches no shot,
    // so each then gets a scale of 1.
    look.misprint = k + 1 == b.misprint_shot ? b.misprint : 1.0;
    char name[32];
    // Two digits at least, so names sort in order up to shot 99; shot 100 simply takes three.
    snprintf(name, sizeof name, "/shot-%02d.png", k + 1);
    if (!write_png(dir + name, render_board(truth, cam, b.board, poses[static_cast<size_t>(k)], look), &err))
      return fail(err);
  }
  std::ofstream f(dir + "/truth.json");
  f << truth_json(truth, cam, b.misprint_shot);
  if (!f) return fail(dir + "/truth.json: cannot write");
  return 0;
}

}  // namespace

// Parses the options, completes the lens, and then takes one of three routes: checkerboard shots,
// a video clip where built in, or a single picture. Checks that involve several options wait until
// parsing is over, since options may come in any order.
int main(int argc, char** argv) {
  LensOptions lens;
  Mount mount = Mount::Ceiling;
  int width = 2048, height = 2048, samples = 3;
  bool size_set = false, video = false;
  int frames = 48;
  double turn = 1.5;
  std::string lut_out, err;
  BoardArgs b;
  std::string charuco;  // --charuco as given, read once the board is known
  Options opts("dewarp-scene", usage);
  opts.lens(&lens)
      .value("mount", "expected ceiling, wall or desktop",
             [&](const std::string& v) { return parse_mount(v, &mount); })
      .value("size", "expected WxH in pixels",
             [&](const std::string& v) { return size_set = parse_size(v, &width, &height); })
      .value("samples", "expected 1 to 8", [&](const std::string& v) { return parse_int(v, 1, 8, &samples); })
      .text("write-lut", &lut_out)
      .value("board", "expected COLSxROWS inner corners, 2 to 50 each",
             [&](const std::string& v) { return b.on = parse_board(v, &b.board.cols, &b.board.rows); })
      .value("shots", "expected 1 to 200",
             [&](const std::string& v) { return parse_int(v, 1, 200, &b.shots); })
      .value("rim", "expected 0 to 100", [&](const std::string& v) { return parse_int(v, 0, 100, &b.rim); })
      .value("tilt", "expected 0 to 70 degrees",
             [&](const std::string& v) { return parse_double(v, 0, 70, &b.tilt); })
#ifdef WARPVIEW_CHARUCO
      .text("charuco", &charuco)
#endif
      .value("square", "expected millimetres",
             [&](const std::string& v) { return parse_double(v, 0.1, 10000, &b.board.square); })
      .value("noise", "expected 0 to 100",
             [&](const std::string& v) { return parse_double(v, 0, 100, &b.look.noise); })
      .value("blur", "expected 0 to 20 pixels",
             [&](const std::string& v) { return parse_double(v, 0, 20, &b.look.blur); })
      .value("misprint", "expected SHOT:SCALE, e.g. 3:1.05",
             [&](const std::string& v) {
               // Splits at the first colon, so 3:1.05 means shot 3 with its rows scaled by 1.05.
               // The test for a missing colon must come first, because the substr calls rely on a
               // real position.
               auto c = v.find(':');
               return c != std::string::npos && parse_int(v.substr(0, c), 1, 200, &b.misprint_shot) &&
                      parse_double(v.substr(c + 1), 0.5, 2.0, &b.misprint);
             })
      .value("poly", "expected coefficients K1,K3,... with K1 above 0",
             [&](const std::string& v) { return parse_doubles(v, &b.poly) && b.poly[0] > 0; })
      .value("true-center", "expected X,Y",
             [&](const std::string& v) {
               // Parsed into floats first, so a malformed value leaves the stored centre and its
               // flag untouched.
               float fx = 0, fy = 0;
               if (!parse_point(v, &fx, &fy)) return false;
               b.cx = fx, b.cy = fy, b.center_set = true;
               return true;
             })
      .value("seed", "expected a whole number",
             [&](const std::string& v) {
               int seed;
               // The upper bound matters beyond this check: write_shots multiplies the seed by
               // 1000 in 32 bits.
               if (!parse_int(v, 0, 1000000, &seed)) return false;
               b.seed = static_cast<uint32_t>(seed);
               return true;
             })
      .pair("lensfun", "MAKER MODEL",
            [&](const std::string& m, const std::string& l) { b.lensfun_maker = m, b.lensfun_model = l; })
      .value("lensfun-focal", "expected millimetres",
             [&](const std::string& v) { return parse_double(v, 0.1, 5000, &b.lensfun_focal); })
      .value("crop", "expected a crop factor (1 for 36x24 mm)",
             [&](const std::string& v) { return parse_double(v, 0.05, 50, &b.crop); });
#ifdef WARPVIEW_VIDEO
  // Registered just in builds with video support, matching the usage text; elsewhere these options
  // do not exist.
  opts.flag("video", [&] { video = true; })
      .value("frames", "expected 1 to 10000",
             [&](const std::string& v) { return parse_int(v, 1, 10000, &frames); })
      .value("turn", "expected degrees",
             [&](const std::string& v) { return parse_double(v, -180, 180, &turn); });
#endif
  std::vector<std::string> args;
  const int status_now = opts.parse(argc, argv, 1, 1, &args);
  if (status_now != Options::kGoOn) return status_now;
  // A picture or clip in the ordinary modes, but a directory when --board is given.
  const std::string out = args[0];
  // A lens file knows the size of its pictures.
  if (!lens.lens_path.empty() && !size_set) width = lens.desc.width, height = lens.desc.height;
  // Comes after the size is settled, because the lens is completed against the final width and
  // height.
  if (!finish_lens(&lens, width, height, &err)) return fail(err);
  // A profile is read by the checkerboard route alone, and it would silently win over a polynomial
  // in shot_lens, so both combinations are refused here.
  if (!b.lensfun_model.empty() && (!b.on || !b.poly.empty()))
    return fail("--lensfun goes with --board, and not with --poly");
  // Kept as text until now because the layout depends on the board's columns and rows, which may
  // follow --charuco on the command line.
  if (!charuco.empty()) {
#ifdef WARPVIEW_CHARUCO
    calib::CharucoLayout layout;
    if (!b.on || !calib::parse_charuco(charuco, b.board.cols, b.board.rows, &layout))
      return fail(
          "--charuco: expected DICT[:RATIO] with --board, DICT one of OpenCV's 4x4_50 ... 7x7_1000 with a "
          "marker for each white square, RATIO 0.3 to 0.9, got '" +
          charuco + "'");
    // The same resolution must go to charuco_print and to the board, which is why the next line
    // reads it back from here.
    b.board.print_px = 60;
    b.board.print = calib::charuco_print(layout, b.board.cols, b.board.rows, b.board.print_px);
#endif
  }
  // This route returns, so --write-lut and --video have no effect together with --board.
  if (b.on) {
    // Compared with the ordinary shots alone, so a rim shot cannot be the misprinted one.
    if (b.misprint_shot > b.shots)
      return fail("--misprint: there is no shot " + std::to_string(b.misprint_shot));
    b.look.samples = samples;
    return write_shots(b, lens, width, height, out);
  }
  // The table is an extra output: after writing it the program goes on to make the picture or
  // clip.
  if (!lut_out.empty()) {
    if (lens.desc.projection != PROJECTION_LOOKUP_TABLE) return fail("--write-lut needs --projection lut");
    std::ofstream f(lut_out);
    f << "# radius in pixels per whole degree of incidence, from 0; focal length " << lens.desc.focal << "\n";
    // Ten values to a line, broken after indices 9, 19 and so on, so the second line of values
    // starts at 10 degrees.
    for (size_t i = 0; i < lens.desc.lut.size(); ++i) f << lens.desc.lut[i] << (i % 10 == 9 ? "\n" : " ");
    f << "\n";
    if (!f) return fail(lut_out + ": cannot write");
  }
#ifdef WARPVIEW_VIDEO
  if (video) {
    VideoWriter w;
    if (!w.open(out, width, height, 24, &err)) return fail(err);
    for (int i = 0; i < frames; ++i) {
      // The angle comes from the frame number instead of a running sum, so rounding does not build
      // up. Frame 0 shows the plain mount pose, and with the defaults the last of 48 frames stands
      // at 47 * 1.5 = 70.5 degrees.
      if (!w.write(render_scene(lens.desc, turn_pose(mount_pose(mount), i * turn), samples), &err))
        return fail(err);
      // Progress is shown on a terminal alone, so a redirected log stays free of it. The carriage
      // return rewrites the same line, and a newline after the loop ends it.
      if (isatty(2)) fprintf(stderr, "\rdewarp-scene: frame %d of %d", i + 1, frames);
    }
    if (isatty(2)) fprintf(stderr, "\n");
    // Closing can fail too, so its result decides the exit status.
    return w.close(&err) ? 0 : fail(err);
  }
#else
  (void)video, (void)frames, (void)turn;
#endif
  RgbImage img = render_scene(lens.desc, mount, samples);
  // The ending picks the format, and any name other than .jpg or .jpeg gets a PNG.
  bool ok = (ends_with(out, ".jpg") || ends_with(out, ".jpeg")) ? write_jpeg(out, img, 92, &err)
                                                                : write_png(out, img, &err);
  if (!ok) return fail(err);
  return 0;
}
