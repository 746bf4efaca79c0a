// What a calibration hands on: the lens for the library (JSON for the tools,
// C source for firmware), the lens description for viewing clients (XML),
// and the report with its two plots.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calibration.h"
#include "lens.h"
#include "lens_curve.h"

namespace calib {

// Everything the outputs are made of, whichever way the curve was found.
struct Outcome {
  std::string source;                // one line: what the lens was made from
  std::vector<std::string> details;  // lines on that source (a profile's terms, the pictures' EXIF)
  std::shared_ptr<const LensCurve> curve;
  double cx = 0, cy = 0;      // lens centre, pixels (fractions kept)
  double circle_r = 0;        // image-circle radius, pixels
  double field = 0;           // half the field of view, radians
  double focal_mm = 0;        // the lens's focal length when known (a profile, EXIF), else 0
  int width = 0, height = 0;  // picture size
  warpkit::LensParams lens;   // the library's table model of the lens
  int raised = 0;             // table entries raised to keep it growing
  std::vector<ModelDistance> models;
  std::vector<std::string> notes;  // warnings for the report

  // Where the field's edge comes from, and how it was decided.
  enum class FieldFrom { kCircle, kGivenCircle, kFrame, kGivenFov, kTable };
  FieldFrom field_from = FieldFrom::kTable;
  std::string field_why;  // one line: which case was found and why

  // From pictures only.
  std::vector<Picture> pictures;
  std::vector<std::vector<double>> theta;   // per picture and corner, in the final fit (empty if unused)
  std::vector<std::vector<double>> radial;  // signed radial residual per corner, pixels
  std::vector<double> rms_all;              // per picture: error in the fit with every picture (-1: not used)
  std::vector<double> rest_without;         // per picture: error of the rest without it (-1: not computed)
  std::vector<int> spoilers;                // pictures left out, in the order found
  double total_all = 0, total_final = 0;
  int used = 0;
  bool from_pictures = false;
  // The incidence the corners reach, and how sure the curve is (pixels, from
  // the spread of the fits that leave one picture out; -1: not known) where
  // they were seen and beyond them up to the field's edge.
  double covered = 0;
  double covered_px = -1, band_px = -1;
};

// Fills lens, raised and models from curve, centre, field and size.
void make_library_lens(Outcome* o);

std::string c_source(const Outcome& o, const std::string& name);
// The ONVIF lens description (onvif_lens.h).
std::string client_xml(const Outcome& o);
std::string report_text(const Outcome& o);
std::string report_json(const Outcome& o);

// Field coverage: the image circle, lines of equal incidence and every
// corner found, the spoiling pictures' in red.
bool plot_coverage(const Outcome& o, const std::string& path);
// Residual curve: radial error against incidence (the fit's residuals per
// corner and their RMS per two degrees), and the written table's distance
// from the curve.
bool plot_residuals(const Outcome& o, const std::string& path);

}  // namespace calib
