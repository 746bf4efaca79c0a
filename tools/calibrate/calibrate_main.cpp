// dewarp-calibrate: the library's lens, as a table of radius per degree of
// incidence, from pictures of a checkerboard taken through the lens or from
// the lens maker's table of image height per angle.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calibration.h"
#include "cli.h"
#ifdef CALIBRATE_LENSFUN
#include "lensfun_source.h"
#endif
#include "lens_json.h"
#include "onvif_lens.h"
#include "outputs.h"
#include "picture_fit.h"
#include "picture_load.h"

using namespace calib;

namespace {

// The ranges and defaults quoted here are plain text, kept apart from the checks in parse: the
// 2..6 of --terms, for one, is repeated there as the bounds handed to parse_int. A change to
// either needs the same change in the other.
void usage(FILE* out) {
  fprintf(out,
          "Usage: dewarp-calibrate --board COLSxROWS [OPTIONS] --out DIR PICTURE...\n"
          "       dewarp-calibrate --maker-table FILE.csv --pixel-pitch UM --center X,Y\n"
          "                        --size WxH [OPTIONS] --out DIR\n"
          "       dewarp-calibrate --lensfun MAKER MODEL [--focal MM] [--crop FACTOR]\n"
          "                        --size WxH [OPTIONS] --out DIR\n"
          "       dewarp-calibrate --list-lensfun\n"
          "       dewarp-calibrate --from-onvif LENS.xml --size WxH [OPTIONS] --out DIR\n"
          "Makes the library's lens (the table model: image radius per degree of\n"
          "incidence) from pictures of a flat checkerboard taken through the lens, from\n"
          "the lens maker's table of image height against angle, from a Lensfun lens\n"
          "profile or from an ONVIF lens description.\n"
          "\n"
          "Pictures:\n"
          "  --board COLSxROWS   inner corners of the board across and down, e.g. 8x6\n"
          "  --square MM         side of one square (default 30; it does not change the lens)\n"
          "  --charuco DICT[:R]  the board is a ChArUco board of OpenCV's dictionary DICT\n"
          "                      (4x4_50 ... 7x7_1000), its markers R of a square (default\n"
          "                      0.7): corners are found however little of it is in view\n"
          "  --dots              the board is a grid of dark dots on white, --board counting\n"
          "                      its dots across and down; the whole grid in each picture\n"
          "  --fov-guess DEG     first guess of the full field of view (default 190)\n"
          "  --circle X,Y,R      the image circle, when the pictures do not show its edge\n"
          "  --terms N           odd terms of the curve polynomial, 2..6 (default 4)\n"
          "Maker's table:\n"
          "  --maker-table FILE  CSV rows 'angle in degrees, image height in mm' from 0;\n"
          "                      a first line that is not numbers is a heading\n"
          "  --pixel-pitch UM    sensor pixel pitch in micrometres\n"
          "  --center X,Y        lens centre in the picture, pixels\n"
          "  --size WxH          picture size (the pre-main buffer)\n"
          "Lensfun profile (the lens database of Lensfun, CC BY-SA 3.0):\n"
          "  --lensfun MAKER MODEL  the lens as --list-lensfun names it\n"
          "  --focal MM          focal length (needed for a zoom)\n"
          "  --crop FACTOR       the camera's crop factor (default: the profile's)\n"
          "  --size WxH          picture size\n"
          "  --list-lensfun      lists the database's fisheye lenses\n"
          "ONVIF lens description (a lens.xml written here or by a camera):\n"
          "  --from-onvif FILE   the lens it describes, for pictures of --size WxH\n"
          "All:\n"
          "  --fov DEG           full field of view to describe (default: where the\n"
          "                      curve reaches the image circle, or the table's last angle)\n"
          "  --name NAME         C identifier prefix in lens.c (default calibrated_lens)\n"
          "  --out DIR           where lens.json, lens.c, lens.xml, report.txt,\n"
          "                      report.json, coverage.png and residuals.png go\n"
          "  -h, --help          this text\n");
}

// Returns 2 so that a caller can print the message and end with "return fail(...)". The status
// stays apart from 0, all files written, and 1, a curve found but no lens written.
int fail(const std::string& msg) {
  fprintf(stderr, "dewarp-calibrate: %s\n", msg.c_str());
  return 2;
}

// Guards the prefix that c_source puts into lens.c: 1 to 64 letters, digits or underscores, not
// starting with a digit. The casts matter because isdigit and isalnum are undefined for the
// negative values a plain char can hold.
bool valid_c_name(const std::string& s) {
  if (s.empty() || s.size() > 64 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Maker's table: angle in degrees, image height in millimetres.
bool read_maker_table(const std::string& path, double pitch_um, std::vector<double>* th,
                      std::vector<double>* r, std::string* err) {
  std::ifstream in(path);
  if (!in) {
    *err = path + ": cannot open";
    return false;
  }
  std::string line;
  int lineno = 0;
  // The two lists are cleared and later grown together, so that entry i of both belongs to the
  // same row.
  th->clear(), r->clear();
  while (std::getline(in, line)) {
    ++lineno;
    // getline leaves the carriage return of a CRLF file on the line, and trim below strips only
    // spaces and tabs, so it would end up inside the height.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
      continue;
    // Semicolon-separated files are taken too: "10;1.5" becomes "10,1.5". An error message shows
    // the line after this change.
    std::replace(line.begin(), line.end(), ';', ',');
    auto comma = line.find(',');
    double a = 0, h = 0;
    // A field of blanks only comes out empty: the first erase removes everything, and in the
    // second npos + 1 wraps to 0, which is a valid position in an empty string.
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t") + 1);
      return s;
    };
    bool ok = comma != std::string::npos && warpkit::parse_double(trim(line.substr(0, comma)), 0, 360, &a) &&
              warpkit::parse_double(trim(line.substr(comma + 1)), 0, 1000, &h);
    if (!ok) {
      if (th->empty() && lineno == 1) continue;  // a heading
      *err = path + ":" + std::to_string(lineno) +
             ": expected 'angle in degrees, image height in mm', got '" + line + "'";
      return false;
    }
    th->push_back(deg(a));
    // Millimetres to micrometres, then to pixels: 1.5 mm at a pitch of 3 um is 1500 / 3 = 500
    // pixels. The pitch is above 0 here because parse refuses a maker's table without one.
    r->push_back(h * 1000.0 / pitch_um);
  }
  // A table that starts off the axis, say at 10 degrees, gets a row of angle 0 and radius 0 in
  // front, in both lists. An empty table stays empty and still returns true; the next to judge it
  // is TableCurve::set in fit_table, before the last angle is read.
  if (!th->empty() && th->front() > 0) th->insert(th->begin(), 0.0), r->insert(r->begin(), 0.0);
  return true;
}

bool write(const std::string& path, const std::string& text, std::string* err) {
  std::ofstream f(path);
  f << text;
  // Closing flushes the buffer, so a write that fails only then is still caught by the test below.
  // A failed open has already set the same state.
  f.close();
  if (!f) {
    *err = path + ": cannot write";
    return false;
  }
  return true;
}

// What the command line asks for.
struct Request {
  // Worked out by parse from whether --maker-table was given, not set by an option directly.
  bool from_table = false;  // else from pictures
  PictureFitOptions fit;
  bool board_set = false;
  std::string charuco;  // --charuco as given, read once the board's size is known
  std::vector<std::string> pictures;
  // The maker's table.
  std::string maker;
  // Micrometres per pixel; 0 means not given. The focal length, crop factor and field below use 0
  // the same way, as the lower bounds of their options are above it.
  double pitch = 0;
  // Flags of their own, since a centre of 0,0 is a value someone could give and so cannot stand
  // for "not given".
  bool center_set = false, size_set = false;
  float cx = 0, cy = 0;
  int width = 0, height = 0;
  // A Lensfun profile (with --size).
  bool from_lensfun = false, list_lensfun = false;
  // A model that is not empty is what parse takes as the sign that --lensfun was given.
  std::string lensfun_maker, lensfun_model;
  double focal_mm = 0, crop = 0;
  // An ONVIF lens description (with --size).
  std::string onvif;
  // All.
  double fov = 0;
  std::string name = "calibrated_lens", out_dir;
};

// The options into *rq: kGoOn, or the status to end with.
int parse(int argc, char** argv, Request* rq) {
  Request& q = *rq;
  warpkit::Options opts("dewarp-calibrate", usage);
  opts.value("board", "expected COLSxROWS inner corners, 2 to 50 each",
             [&](const std::string& v) {
               // The assignment does two jobs: it records that the board's size was read, and its
               // value is the callback's answer on whether the text was good. The centre, size and
               // field guess do likewise.
               return q.board_set = warpkit::parse_board(v, &q.fit.board.cols, &q.fit.board.rows);
             })
      .text("charuco", &q.charuco)
      .flag("dots", [&] { q.fit.board.dots = true; })
      .value("square", "expected millimetres",
             [&](const std::string& v) { return warpkit::parse_double(v, 0.1, 10000, &q.fit.board.square); })
      .value("fov-guess", "expected 30 to 340 degrees",
             [&](const std::string& v) {
               return q.fit.fov_guess_given = warpkit::parse_double(v, 30, 340, &q.fit.fov_guess_deg);
             })
      .value("circle", "expected X,Y,R in pixels",
             [&](const std::string& v) {
               std::vector<double> c;
               // Exactly three numbers with a radius above 0, checked before anything is stored,
               // so a bad --circle leaves both the circle and its flag untouched.
               if (!warpkit::parse_doubles(v, &c) || c.size() != 3 || c[2] <= 0) return false;
               q.fit.circle = {true, c[0], c[1], c[2]};
               return q.fit.circle_given = true;
             })
      .value("terms", "expected 2 to 6",
             [&](const std::string& v) { return warpkit::parse_int(v, 2, 6, &q.fit.terms); })
      .text("maker-table", &q.maker)
      .value("pixel-pitch", "expected micrometres",
             [&](const std::string& v) { return warpkit::parse_double(v, 0.01, 1000, &q.pitch); })
      .value("center", "expected X,Y",
             [&](const std::string& v) { return q.center_set = warpkit::parse_point(v, &q.cx, &q.cy); })
      .value("size", "expected WxH in pixels",
             [&](const std::string& v) { return q.size_set = warpkit::parse_size(v, &q.width, &q.height); })
      .value("fov", "expected 2 to 358 degrees",
             [&](const std::string& v) { return warpkit::parse_double(v, 2, 358, &q.fov); })
      .value("name", "expected a C identifier",
             [&](const std::string& v) {
               // Checked before the assignment, so that a refused name never replaces the default.
               if (!valid_c_name(v)) return false;
               q.name = v;
               return true;
             })
      .text("out", &q.out_dir)
      .pair("lensfun", "MAKER MODEL (see --list-lensfun)",
            [&](const std::string& a, const std::string& b) { q.lensfun_maker = a, q.lensfun_model = b; })
      .flag("list-lensfun", [&] { q.list_lensfun = true; })
      .text("from-onvif", &q.onvif)
      .value("focal", "expected millimetres",
             [&](const std::string& v) { return warpkit::parse_double(v, 0.1, 5000, &q.focal_mm); })
      .value("crop", "expected a crop factor (1 for 36x24 mm)",
             [&](const std::string& v) { return warpkit::parse_double(v, 0.05, 50, &q.crop); });
  // From 0 to argc pictures, a ceiling no command line can reach: how many are right depends on
  // the source of the lens, which the checks below decide once all options are known.
  const int status = opts.parse(argc, argv, 0, static_cast<size_t>(argc), &q.pictures);
  if (status != warpkit::Options::kGoOn) return status;
  // Checks across options wait until here because the options may come in any order.
  if (q.fit.board.dots && (!q.board_set || !q.charuco.empty()))
    return fail("--dots goes with --board COLSxROWS, the dots across and down, and not with --charuco");
  if (!q.charuco.empty()) {
#ifdef CALIBRATE_CHARUCO
    // The dictionary must have enough markers for the board, so this needs the columns and rows,
    // and --charuco may stand before --board on the command line.
    if (!parse_charuco(q.charuco, q.fit.board.cols, q.fit.board.rows, &q.fit.board.charuco))
      return fail(
          "--charuco: expected DICT[:RATIO], DICT one of OpenCV's 4x4_50 ... 7x7_1000 with a marker for "
          "each white square of the --board, RATIO 0.3 to 0.9, got '" +
          q.charuco + "'");
#else
    return fail("--charuco: built without OpenCV's aruco module (libopencv-contrib-dev)");
#endif
  }
  // Answered before --out is asked for, since listing writes no files.
  if (q.list_lensfun) {
#ifdef CALIBRATE_LENSFUN
    return list_lensfun();
#else
    return fail("built without Lensfun (liblensfun-dev)");
#endif
  }
  if (q.out_dir.empty()) return fail("no output directory given (--out, see --help)");
  q.from_table = !q.maker.empty();
  q.from_lensfun = !q.lensfun_model.empty();
  q.fit.fov_deg = q.fov;
  const bool from_onvif = !q.onvif.empty();
  // The flags add up as 0 or 1 each, so the sum is the number of sources named. None gives 0,
  // --board together with --maker-table gives 2, and both are refused; the code after this relies
  // on there being exactly one.
  if (q.board_set + q.from_table + q.from_lensfun + from_onvif != 1)
    return fail(
        "give either --board and pictures or --maker-table or --lensfun or --from-onvif (see --help)");
  if (from_onvif && (!q.size_set || !q.pictures.empty()))
    return fail("--from-onvif needs --size WxH, the pictures' size, and takes no pictures");
  if ((q.focal_mm > 0 || q.crop > 0) && !q.from_lensfun) return fail("--focal and --crop go with --lensfun");
  if (q.from_lensfun && !q.size_set) return fail("--lensfun needs --size WxH, the pictures' size");
  if (q.from_lensfun && !q.pictures.empty()) return fail("--lensfun takes no pictures");
  if (q.from_table && (q.pitch <= 0 || !q.center_set || !q.size_set))
    return fail("--maker-table needs --pixel-pitch, --center and --size");
  if (q.from_table && !q.pictures.empty()) return fail("--maker-table takes no pictures");
  // An early check on the pictures named. fit_lens asks for 3 again, counting those in which the
  // board was found.
  if (q.board_set && q.pictures.size() < 3)
    return fail("a calibration needs at least 3 pictures of the board");
  // Done last, so that a refused command line leaves no directory behind. One level is made, not
  // missing parents. EEXIST also covers a plain file of that name, which then shows up when the
  // report is written into it.
  if (mkdir(q.out_dir.c_str(), 0777) != 0 && errno != EEXIST)
    return fail(q.out_dir + ": cannot make the directory");
  return warpkit::Options::kGoOn;
}

// What the lens is made from, as read.
struct Source {
  PictureSet pictures;
  std::vector<double> theta, r;  // the maker's table, radians and pixels
};

// For a Lensfun or ONVIF lens *src stays empty, and fit passes the names from the request on
// instead.
bool load(const Request& q, Source* src, std::string* err) {
  if (q.from_lensfun || !q.onvif.empty()) return true;  // read as the lens is made
  if (q.from_table) return read_maker_table(q.maker, q.pitch, &src->theta, &src->r, err);
  return load_pictures(q.pictures, q.fit.board, &src->pictures, err);
}

bool fit_table(const Request& q, const Source& src, Outcome* o, std::string* err) {
  auto table = std::make_shared<TableCurve>();
  // The curve's own message gets the file's name in front, and the comma operator makes the whole
  // return false.
  if (!table->set(src.theta, src.r, err)) return *err = q.maker + ": " + *err, false;
  o->source = "the lens maker's table " + q.maker + " (" + std::to_string(src.theta.size()) +
              " rows, pixel pitch " + std::to_string(q.pitch) + " um)";
  o->curve = table;
  o->cx = q.cx, o->cy = q.cy;
  o->width = q.width, o->height = q.height;
  // The field is the half angle in radians, measured from the axis: --fov 180 gives 90 degrees.
  // Without --fov the table's last angle is used.
  o->field = q.fov > 0 ? deg(q.fov / 2) : src.theta.back();
  // The small slack keeps rounding from raising the note when the field is just the table's end,
  // as with --fov 190 and a last row at 95 degrees.
  if (o->field > src.theta.back() + 1e-9)
    o->notes.push_back(
        "the field goes beyond the table's last angle: the curve there continues with its last slope");
  // There is no picture to show a circle, so its radius is read off the curve at the edge of the
  // field. It has to follow the choice of field above.
  o->circle_r = table->radius(o->field);
  return true;
}

// The curve, centre and field, then the library's lens from them. False
// with *err when there is no lens to describe; *refused when there is a
// curve but not one the library can take (the report is still written).
bool fit(const Request& q, Source src, Outcome* o, bool* refused, std::string* err) {
  if (!q.onvif.empty()) {
    if (!outcome_from_onvif(q.onvif, q.width, q.height, o, err)) return false;
  } else if (q.from_lensfun) {
#ifdef CALIBRATE_LENSFUN
    // Filled by position, so the order must match the struct's. Focal length, crop and field are 0
    // where not given.
    LensfunRequest r{q.lensfun_maker, q.lensfun_model, q.focal_mm, q.crop, q.width, q.height, q.fov};
    if (!outcome_from_lensfun(r, o, err)) return false;
#else
    // parse accepts --lensfun in every build, so one without Lensfun stops here.
    return *err = "built without Lensfun (liblensfun-dev)", false;
#endif
  } else if (!(q.from_table ? fit_table(q, src, o, err)
                            : fit_pictures(q.fit, std::move(src.pictures), o, err))) {
    return false;
  }
  if (q.board_set) {
    const std::string exif = exif_focal_line(q.pictures, &o->focal_mm);
    if (!exif.empty()) o->details.push_back(exif);
  }
  // A result above 0 is the angle at which the radius stops growing within the field; otherwise
  // the curve is accepted.
  const double turn = o->curve->first_fall(o->field);
  if (turn > 0) {
    // Past the corners a fitted curve may turn; within them it does not.
    const bool given = o->field_from == Outcome::FieldFrom::kGivenFov;
    char line[320];
    // The advice depends on who chose the field. A field given by --fov is printed doubled, as it
    // was typed (a half angle of 95 degrees shows as 190), while the turn and the corners' reach
    // are half angles.
    if (given && o->from_pictures)
      snprintf(
          line, sizeof line,
          "the curve turns at %.1f degrees, inside the field given (--fov %.1f): no lens is written; give a "
          "smaller --fov (the corners reach %.1f degrees), or none to take the field from the pictures",
          to_deg(turn), 2 * to_deg(o->field), to_deg(o->covered));
    else
      snprintf(
          line, sizeof line,
          "the curve turns at %.1f degrees, inside the field (to %.1f degrees): it does not grow all the "
          "way, "
          "so no lens is written; take pictures with the board nearer the edge of the field, or give fewer "
          "--terms",
          to_deg(turn), to_deg(o->field));
    o->notes.push_back(line);
    *refused = true;
  }
  // Runs for a refused curve as well, as the outcome still goes on to the report.
  make_library_lens(o);
  return true;
}

// The report always, the lens unless refused. The exit status.
int write_outputs(const Request& q, Outcome* o, bool refused) {
  std::string err;
  const std::string report = report_text(*o);
  // Printed before any file is opened, so the result is seen even when the directory cannot be
  // written.
  fputs(report.c_str(), stdout);
  const std::string d = q.out_dir + "/";
  if (!write(d + "report.txt", report, &err) || !write(d + "report.json", report_json(*o), &err))
    return fail(err);
  if (!plot_coverage(*o, d + "coverage.png") || !plot_residuals(*o, d + "residuals.png"))
    return fail(d + ": cannot write the plots");
  // Placed after the report and plots, which help to see why the curve was refused, and before the
  // first lens file.
  if (refused) return 1;
  std::string check;
  // The lens goes out to JSON and is read back over itself, so the library's own reader judges it,
  // and the files below are made from what that reader returned.
  if (!warpkit::lens_from_json(warpkit::lens_to_json(o->lens), &o->lens, &check))
    return fail(
        "the lens made is not one the library takes: " + check +
        (q.fov > 0
             ? "; the field given (--fov) is wider than the picture shows: give a smaller --fov, or none"
             : ""));
  // Stops at the first file that fails; those already written stay in the directory.
  if (!warpkit::write_lens_json(d + "lens.json", o->lens, &err) ||
      !write(d + "lens.c", c_source(*o, q.name), &err) || !write(d + "lens.xml", client_xml(*o), &err))
    return fail(err);
  printf(
      "\nWritten: %slens.json, %slens.c, %slens.xml, %sreport.txt, %sreport.json, %scoverage.png, "
      "%sresiduals.png\n",
      d.c_str(), d.c_str(), d.c_str(), d.c_str(), d.c_str(), d.c_str(), d.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Request q;
  const int status = parse(argc, argv, &q);
  if (status != warpkit::Options::kGoOn) return status;
  Source src;
  Outcome o;
  bool refused = false;
  std::string err;
  // The order matters: src is moved into fit, which runs only if load succeeded. A refused curve
  // is not a failure here, as fit returns true and write_outputs turns the flag into status 1.
  if (!load(q, &src, &err) || !fit(q, std::move(src), &o, &refused, &err)) return fail(err);
  return write_outputs(q, &o, refused);
}
