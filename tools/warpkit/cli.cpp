/*
 * Turns command-line text into checked values and words the complaint when it cannot. The parse
 * functions accept a string only as a whole and within a range; Options collects rows through its
 * chained methods, and parse hands them to getopt_long and runs the matching row's action as each
 * option is met. Lens options merely record what was given, so finish_lens has to follow once the
 * picture's size is known, to fill in defaults and check the lens as a whole.
 */
#include "cli.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "lens_json.h"

namespace warpkit {

bool read_text_file(const std::string& path, std::string* text, std::string* err) {
  std::ifstream in(path);
  if (!in) {
    *err = path + ": cannot open";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

// lo and hi must themselves fit an int, since they are all that guards the cast. On false, out
// keeps its value, so a default placed there survives.
bool parse_int(const std::string& s, long lo, long hi, int* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise be taken for one of this call.
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  // end must have reached the terminator: "12px" stops at the p and is refused.
  if (*end != 0 || errno != 0 || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse_double(const std::string& s, double lo, double hi, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  // strtod also reads "nan" and "inf", and a NaN would slip through both range comparisons, so
  // finiteness is tested on its own.
  if (*end != 0 || errno != 0 || !std::isfinite(v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse_float(const std::string& s, double lo, double hi, float* out) {
  double d;
  if (!parse_double(s, lo, hi, &d)) return false;
  *out = static_cast<float>(d);
  return true;
}

namespace {
// Splits at the first separator only; a second one stays in b, so "3,4,5" yields "4,5", which the
// number parsers then refuse.
bool split2(const std::string& s, char sep, std::string* a, std::string* b) {
  auto p = s.find(sep);
  if (p == std::string::npos) return false;
  *a = s.substr(0, p);
  *b = s.substr(p + 1);
  return true;
}
}  // namespace

// Values are written as they are read: "640x0" sets w to 640 and then fails on the height. The
// other two-part parsers behave alike, so outputs should not be used after a false.
bool parse_size(const std::string& s, int* w, int* h) {
  std::string a, b;
  return split2(s, 'x', &a, &b) && parse_int(a, 1, 16384, w) && parse_int(b, 1, 16384, h);
}

bool parse_point(const std::string& s, float* x, float* y) {
  std::string a, b;
  return split2(s, ',', &a, &b) && parse_float(a, -1e6, 1e6, x) && parse_float(b, -1e6, 1e6, y);
}

bool parse_int_point(const std::string& s, int* x, int* y) {
  std::string a, b;
  return split2(s, ',', &a, &b) && parse_int(a, -100000, 100000, x) && parse_int(b, -100000, 100000, y);
}

bool parse_fraction(const std::string& s, int* num, int* denom) {
  std::string a, b;
  // A plain number is a fraction over 1 and has a tighter limit, 1000, than the parts of a written
  // one such as 30000/1001.
  if (!split2(s, '/', &a, &b)) {
    *denom = 1;
    return parse_int(s, 1, 1000, num);
  }
  return parse_int(a, 1, 100000, num) && parse_int(b, 1, 100000, denom);
}

// Reads "640x480+10+20" as a 640 by 480 rectangle at (10, 20). Both offsets are required, and
// negative ones are refused by the lower bound of 0.
bool parse_rect(const std::string& s, roi_rect_t* r) {
  std::string size, rest, x, y;
  if (!split2(s, '+', &size, &rest) || !split2(rest, '+', &x, &y)) return false;
  return parse_size(size, &r->width, &r->height) && parse_int(x, 0, 100000, &r->offset_x) &&
         parse_int(y, 0, 100000, &r->offset_y);
}

bool parse_orientation(const std::string& s, orientation_t* o) {
  if (s == "east" || s == "0")
    *o = ORIENT_EAST;
  else if (s == "north" || s == "1")
    *o = ORIENT_NORTH;
  else if (s == "west" || s == "2")
    *o = ORIENT_WEST;
  else if (s == "south" || s == "3")
    *o = ORIENT_SOUTH;
  else
    return false;
  return true;
}

bool parse_areas(const std::string& s, fisheye_config_t* c) {
  // The order of these pointers is the order of the eight numbers on the command line.
  int32_t* f[8] = {&c->wall_normal,       &c->wall_panorama,  &c->ceiling_normal,   &c->ceiling_panorama,
                   &c->ceiling_subregion, &c->desktop_normal, &c->desktop_panorama, &c->desktop_subregion};
  size_t start = 0;
  for (int i = 0; i < 8; ++i) {
    size_t comma = s.find(',', start);
    // Demands exactly eight numbers: the first seven must be followed by a comma and the last must
    // not.
    if ((i < 7) != (comma != std::string::npos)) return false;
    std::string part = s.substr(start, i < 7 ? comma - start : std::string::npos);
    int v;
    if (!parse_int(part, 0, 100, &v)) return false;
    *f[i] = v;
    start = comma + 1;
  }
  return true;
}

bool parse_board(const std::string& s, int* cols, int* rows) {
  std::string a, b;
  return split2(s, 'x', &a, &b) && parse_int(a, 2, 50, cols) && parse_int(b, 2, 50, rows);
}

bool parse_doubles(const std::string& s, std::vector<double>* out) {
  out->clear();
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    double v;
    // An empty piece fails like any other bad number, so "", "1,,2" and "1,2," are refused; out
    // then holds the numbers read before it.
    if (!parse_double(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start), -1e6,
                      1e6, &v))
      return false;
    out->push_back(v);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

namespace {

enum LensField { LENS_PROJECTION, LENS_FOV, LENS_RADIUS, LENS_CENTER, LENS_FOCAL, LENS_LUT, LENS_FILE };

// One lens option's value into *lo: "" or the complaint.
std::string take_lens_option(LensField f, const std::string& v, LensOptions* lo) {
  // Marks the use of any separate lens option, which lets finish_lens refuse a mix with --lens in
  // whichever order they were given.
  if (f != LENS_FILE) lo->field_set = true;
  std::string err;
  switch (f) {
    case LENS_PROJECTION:
      if (!parse_projection(v, &lo->desc.projection))
        return "--projection: expected equidistant, stereographic or lut, got '" + v + "'";
      break;
    case LENS_FOV:
      if (!parse_double(v, 1.0, 360.0, &lo->desc.fov_deg))
        return "--fov: expected degrees from 1 to 360, got '" + v + "'";
      break;
    case LENS_RADIUS:
      if (!parse_int(v, 1, 100000, &lo->desc.radius))
        return "--radius: expected a radius in whole pixels, got '" + v + "'";
      lo->radius_set = true;
      break;
    case LENS_CENTER:
      if (!parse_int_point(v, &lo->desc.center_x, &lo->desc.center_y))
        return "--center: expected X,Y in whole pixels, got '" + v + "'";
      lo->center_set = true;
      break;
    case LENS_FOCAL:
      if (!parse_int(v, 1, 100000, &lo->desc.focal))
        return "--focal: expected a focal length in whole pixels, got '" + v + "'";
      break;
    case LENS_LUT:
      // Only the path is kept, because --projection may still follow and decides whether a table
      // is wanted at all; finish_lens reads it.
      lo->lut_path = v;
      break;
    case LENS_FILE:
      // A lens file is read at once, so a bad one is reported while parsing; its size is compared
      // with the picture later.
      if (!read_lens_json(v, &lo->desc, &err)) return "--lens: " + err;
      lo->lens_path = v;
      break;
  }
  return "";
}

}  // namespace

// Call once per LensOptions, after parsing. With a lens file nothing is filled in, and the sizes
// must match exactly; otherwise size, centre and radius are completed from the picture unless the
// user set them.
bool finish_lens(LensOptions* lo, int width, int height, std::string* err) {
  LensParams& s = lo->desc;
  if (!lo->lens_path.empty()) {
    if (lo->field_set) {
      *err =
          "--lens gives the whole lens: leave out --projection, --fov, --radius, --center, --focal and --lut";
      return false;
    }
    if (s.width != width || s.height != height) {
      *err = lo->lens_path + " describes a " + std::to_string(s.width) + "x" + std::to_string(s.height) +
             " picture, this one is " + std::to_string(width) + "x" + std::to_string(height);
      return false;
    }
    return true;
  }
  s.width = width;
  s.height = height;
  if (!lo->center_set) {
    s.center_x = width / 2;
    s.center_y = height / 2;
  }
  // Settled before the table is filled, since the built-in curve runs through this radius.
  if (!lo->radius_set) s.radius = std::min(width, height) / 2;
  if (s.projection == PROJECTION_LOOKUP_TABLE) {
    if (!lo->lut_path.empty() && !read_lut_file(lo->lut_path, &s.lut, err)) return false;
    fill_builtin_lut(&s);
    // The library reads one entry per whole degree up to fov / 2.
    size_t need = static_cast<size_t>(1.0 + s.fov_deg * 0.5);
    // For the default 185 degrees, 1 + 92.5 is cut to 93 entries, for degrees 0 to 92.
    if (s.lut.size() < need) {
      *err = "radius table has " + std::to_string(s.lut.size()) + " entries; a " + std::to_string(s.fov_deg) +
             " degree lens needs " + std::to_string(need) + " (degrees 0 to " + std::to_string(need - 1) +
             ")";
      return false;
    }
  } else if (!lo->lut_path.empty()) {
    *err = "--lut is only used with --projection lut";
    return false;
  }
  return true;
}

const char* const kLensHelp =
    "Lens (the fields of the library's init record):\n"
    "  --projection MODEL  equidistant (default), stereographic or lut\n"
    "  --fov DEG           full field of view of the lens (default 185)\n"
    "  --radius PX         image-circle radius at fov/2 (default: half the shorter side)\n"
    "  --center X,Y        lens centre in the picture (default: its middle)\n"
    "  --focal PX          focal length, lut model only (default: from the built-in curve)\n"
    "  --lut FILE          radius in pixels per whole degree 0..fov/2, lut model only\n"
    "                      (default: a built-in equisolid curve through --radius)\n"
    "  --lens FILE.json    the whole lens from a lens file (as dewarp-calibrate\n"
    "                      writes), instead of the options above\n";

Options::Options(const char* tool, void (*usage)(FILE*)) : tool_(tool), usage_(usage) {}

// The complaint's opening is built once here and copied into the row; parse only adds the rejected
// text. Whatever take refers to must live until parse has run.
Options& Options::value(const char* name, const char* expected,
                        std::function<bool(const std::string&)> take) {
  const std::string complaint = std::string("--") + name + ": " + expected + ", got '";
  rows_.push_back({name, true, 0, [complaint, take](const std::string& v) {
                     return take(v) ? std::string() : complaint + v + "'";
                   }});
  return *this;
}

// Accepts any string, the empty one included; out is written during parse and so must outlive it.
Options& Options::text(const char* name, std::string* out) {
  rows_.push_back({name, true, 0, [out](const std::string& v) {
                     *out = v;
                     return std::string();
                   }});
  return *this;
}

// For options that word their own complaints: take returns an empty string to accept a value,
// anything else is printed as the error.
Options& Options::check(const char* name, std::function<std::string(const std::string&)> take) {
  rows_.push_back({name, true, 0, std::move(take)});
  return *this;
}

Options& Options::flag(const char* name, std::function<void()> on, char short_name) {
  rows_.push_back({name, false, short_name, [on](const std::string&) {
                     on();
                     return std::string();
                   }});
  return *this;
}

Options& Options::pair(const char* name, const char* expected,
                       std::function<void(const std::string&, const std::string&)> take) {
  // The plain action stays null, which holds only because parse looks at take_pair first and never
  // reaches take for such a row.
  rows_.push_back({name, true, 0, nullptr, std::move(take), expected});
  return *this;
}

Options& Options::lens(LensOptions* lo) {
  static const std::pair<const char*, LensField> fields[] = {
      {"projection", LENS_PROJECTION}, {"fov", LENS_FOV}, {"radius", LENS_RADIUS}, {"center", LENS_CENTER},
      {"focal", LENS_FOCAL},           {"lut", LENS_LUT}, {"lens", LENS_FILE},
  };
  for (const auto& f : fields) {
    const LensField field = f.second;
    // lo is captured as a pointer and filled during parse, so it must stay alive until then.
    check(f.first, [field, lo](const std::string& v) { return take_lens_option(field, v, lo); });
  }
  return *this;
}

int Options::fail(const std::string& msg) const {
  fprintf(stderr, "%s: %s\n", tool_, msg.c_str());
  return 2;
}

// Returns -1 when the program should go on, otherwise its exit code: 0 after --help, 2 for a usage
// error. args is filled only in the first case, while options met before an error have already
// taken effect.
int Options::parse(int argc, char** argv, size_t min_args, size_t max_args, std::vector<std::string>* args) {
  // getopt_long's table, built from the rows: a row's index is its code, far
  // from the short options' characters.
  constexpr int kFirstRow = 1000;
  std::vector<option> longopts;
  std::string shorts = ":h";  // leading ':' so a missing value is told apart from an unknown option
  for (size_t i = 0; i < rows_.size(); ++i) {
    // A row without a short name gets 1000 plus its index, so row 3 answers to 1003. The lookup
    // below repeats this expression and must stay in step with it.
    const int code = rows_[i].short_name ? rows_[i].short_name : kFirstRow + static_cast<int>(i);
    longopts.push_back({rows_[i].name, rows_[i].has_value ? required_argument : no_argument, nullptr, code});
    if (rows_[i].short_name) shorts += rows_[i].short_name;
  }
  // 'h' is answered before the rows are searched, so a row with that short name would never run.
  longopts.push_back({"help", no_argument, nullptr, 'h'});
  longopts.push_back({nullptr, 0, nullptr, 0});
  // Silences getopt's own messages, so errors come out once, through fail. Setting optind back to
  // 1 starts the scan at the first argument even if getopt ran before.
  opterr = 0;
  optind = 1;
  int opt;
  while ((opt = getopt_long(argc, argv, shorts.c_str(), longopts.data(), nullptr)) != -1) {
    if (opt == 'h') {
      usage_(stdout);
      return 0;
    }
    if (opt == ':') return fail(std::string("option ") + argv[optind - 1] + " needs a value");
    const Row* row = nullptr;
    for (size_t i = 0; i < rows_.size() && !row; ++i)
      if (opt == (rows_[i].short_name ? rows_[i].short_name : kFirstRow + static_cast<int>(i)))
        row = &rows_[i];
    if (!row) return fail(std::string("unknown option ") + argv[optind - 1] + " (see --help)");
    // A second word that starts with "--" is taken for the next option and so for a missing value;
    // a single dash passes, which lets negative numbers through.
    if (row->take_pair) {
      // The second word is the next argument, taken here before getopt
      // moves on.
      if (optind >= argc || std::string(argv[optind]).rfind("--", 0) == 0)
        return fail(std::string("--") + row->name + ": expected " + row->expected);
      // Stepping optind past the second word keeps getopt from reading it again as an argument of
      // its own.
      row->take_pair(optarg, argv[optind++]);
      continue;
    }
    // optarg is null for an option without a value, and a std::string cannot be built from null.
    const std::string complaint = row->take(optarg ? optarg : "");
    if (!complaint.empty()) return fail(complaint);
  }
  const size_t n = static_cast<size_t>(argc - optind);
  if (n < min_args || n > max_args) {
    usage_(stderr);
    return 2;
  }
  args->assign(argv + optind, argv + argc);
  return -1;
}

}  // namespace warpkit
