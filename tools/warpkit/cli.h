// Strict parsing of command-line values shared by the warp tools: a value
// that does not parse completely is an error, never a silent zero.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "dewarp.h"
#include "lens.h"

namespace warpkit {

// A whole text file, or false with "PATH: cannot open".
bool read_text_file(const std::string& path, std::string* text, std::string* err);

bool parse_int(const std::string& s, long lo, long hi, int* out);
bool parse_float(const std::string& s, double lo, double hi, float* out);
bool parse_double(const std::string& s, double lo, double hi, double* out);
bool parse_size(const std::string& s, int* w, int* h);             // WxH, both > 0
bool parse_point(const std::string& s, float* x, float* y);        // X,Y
bool parse_int_point(const std::string& s, int* x, int* y);        // X,Y whole numbers
bool parse_fraction(const std::string& s, int* num, int* denom);   // N/D or N
bool parse_rect(const std::string& s, roi_rect_t* r);              // WxH+X+Y
bool parse_orientation(const std::string& s, orientation_t* o);    // east|north|west|south|0..3
bool parse_areas(const std::string& s, fisheye_config_t* c);       // eight numbers, comma separated
bool parse_board(const std::string& s, int* cols, int* rows);      // COLSxROWS inner corners, 2..50 each
bool parse_doubles(const std::string& s, std::vector<double>* v);  // numbers, comma separated, at least one

// Lens options common to the tools. handle_lens_option returns 1 when the
// option was a lens option and its value parsed, 0 when it is not a lens
// option, -1 with *err on a bad value.
enum LensOpt {
  OPT_PROJECTION = 1000,
  OPT_FOV,
  OPT_RADIUS,
  OPT_CENTER,
  OPT_FOCAL,
  OPT_LUT,
  OPT_LENS,
};
#define WARPKIT_LENS_LONG_OPTIONS                                      \
  {"projection", required_argument, nullptr, warpkit::OPT_PROJECTION}, \
      {"fov", required_argument, nullptr, warpkit::OPT_FOV},           \
      {"radius", required_argument, nullptr, warpkit::OPT_RADIUS},     \
      {"center", required_argument, nullptr, warpkit::OPT_CENTER},     \
      {"focal", required_argument, nullptr, warpkit::OPT_FOCAL},       \
      {"lut", required_argument, nullptr, warpkit::OPT_LUT}, {         \
    "lens", required_argument, nullptr, warpkit::OPT_LENS              \
  }

struct LensOptions {
  LensSpec desc;
  bool radius_set = false, center_set = false;
  std::string lut_path;
  std::string lens_path;   // --lens: the whole lens from a lens file
  bool field_set = false;  // any option that gives one field of the lens
};
int handle_lens_option(int opt, const char* value, LensOptions* lo, std::string* err);

// Completes the lens for a pre-main buffer of width x height: default centre
// (the middle) and radius (half the shorter side), the radius table (file or
// built-in curve) and its checks. A lens file must describe a pre-main buffer
// of exactly that size (its centre would be wrong on any other) and stands
// alone. False with *err when the description cannot work.
bool finish_lens(LensOptions* lo, int width, int height, std::string* err);

extern const char* const kLensHelp;

// The end of every tool's option switch, for a getopt_long loop with a
// leading ':' in its option string: -h prints the tool's usage and gives 0;
// a missing value or an unknown option goes to the tool's fail, in the same
// words in every tool.
int other_option(int opt, char* const* argv, void (*usage)(FILE*), int (*fail)(const std::string&));

}  // namespace warpkit
