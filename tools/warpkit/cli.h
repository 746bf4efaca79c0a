// Strict parsing of command-line values shared by the warp tools: a value
// that does not parse completely is an error, never a silent zero.
#pragma once

#include <cstdio>
#include <functional>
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

struct LensOptions {
  LensParams desc;
  bool radius_set = false, center_set = false;
  std::string lut_path;
  std::string lens_path;   // --lens: the whole lens from a lens file
  bool field_set = false;  // any option that gives one field of the lens
};

// Completes the lens for a pre-main buffer of width x height: default centre
// (the middle) and radius (half the shorter side), the radius table (file or
// built-in curve) and its checks. A lens file must describe a pre-main buffer
// of exactly that size (its centre would be wrong on any other) and stands
// alone. False with *err when the description cannot work.
bool finish_lens(LensOptions* lo, int width, int height, std::string* err);

extern const char* const kLensHelp;

// The option frame of every tool's main: each option is one row (its long
// name, what its value must be, where it goes), the lens options come as one
// set, and the frame says the same words in every tool for -h/--help, a bad
// value ("--NAME: EXPECTED, got 'VALUE'"), a missing value, an unknown option
// and a wrong number of arguments (the usage on stderr).
class Options {
 public:
  // The tool's name begins every complaint; usage(stdout) answers --help.
  Options(const char* tool, void (*usage)(FILE*));

  // --NAME VALUE; take parses the value, false gives "--NAME: EXPECTED, got 'VALUE'".
  Options& value(const char* name, const char* expected, std::function<bool(const std::string&)> take);
  // --NAME VALUE that cannot be wrong (a path, a name).
  Options& text(const char* name, std::string* out);
  // --NAME VALUE whose complaint depends on the value: take returns "" or the
  // whole complaint.
  Options& check(const char* name, std::function<std::string(const std::string&)> take);
  // --NAME, or -C where short_name is given; on runs each time it is seen.
  Options& flag(const char* name, std::function<void()> on, char short_name = 0);
  // --NAME FIRST SECOND: an option of two words (a maker and a model); the
  // second may not be an option itself, else "--NAME: expected EXPECTED".
  Options& pair(const char* name, const char* expected,
                std::function<void(const std::string&, const std::string&)> take);
  // The lens options of kLensHelp, into *lo.
  Options& lens(LensOptions* lo);

  static constexpr int kGoOn = -1;

  // Parses the command line. Returns kGoOn, with the arguments after the
  // options in *args (between min_args and max_args of them), else the exit
  // status to return at once: 0 after --help, 2 after a complaint.
  int parse(int argc, char** argv, size_t min_args, size_t max_args, std::vector<std::string>* args);

  // "TOOL: MSG" on stderr; returns 2, the status of every usage error.
  int fail(const std::string& msg) const;

 private:
  struct Row {
    const char* name;
    bool has_value;
    char short_name;
    std::function<std::string(const std::string&)> take;
    std::function<void(const std::string&, const std::string&)> take_pair = nullptr;  // pair only
    const char* expected = "";                                                        // pair only
  };
  const char* tool_;
  void (*usage_)(FILE*);
  std::vector<Row> rows_;
};

}  // namespace warpkit
