// How close a calibration came to the lens the pictures were made with:
// the truth a generated shot set carries (truth.json of dewarp-scene) against
// the fit in a calibration's report.json.
#pragma once

#include <string>
#include <vector>

#include "outputs.h"

namespace calib {

struct TruthCheck {
  bool ok = false;
  std::string why;
  // Over the image circle, sampled evenly by area: the share of points the
  // fitted lens (centre and curve) puts within 0.5 px of where the true lens
  // does, and the worst distance.
  double within_half_px = 0, worst_px = 0;
  // Over the field, sampled evenly by angle: the share where the fitted
  // curve is within 0.5 px of the true one (the centre left aside).
  double curve_within_half_px = 0;
  double centre_error_px = 0;
  std::string misprinted;  // name of the shot with the misprinted board, or ""
};

TruthCheck check_against_truth(const std::string& truth_json_path, const std::string& report_json_path);

// OpenCV's standard model (cv::calibrateCamera, with the given flags) fitted
// to the very corners a calibration used: the reference for real pictures,
// whose truth nobody has. Its radial curve is f x (1 + k1 x^2 + k2 x^4 + k3
// x^6) at x = tan(incidence), f the mean of fx and fy.
struct OpenCvModel {
  bool ok = false;
  double cx = 0, cy = 0, fx = 0, fy = 0, rms = 0;
  std::vector<double> dist;  // k1, k2, p1, p2, k3
  // OpenCV's own standard deviation of its lens centre (stdDeviationsIntrinsics
  // of cv::calibrateCamera): how far the corners pin the centre down, in
  // pixels along x and y.
  double cx_sd = 0, cy_sd = 0;
  double radius(double theta) const;
  // How far the tangential terms (p1, p2) move a point at picture position
  // (x, y), pixels: what a radial lens cannot follow.
  double tangential_px(double x, double y) const;
};
OpenCvModel opencv_standard(const Outcome& o, const BoardShape& board, int flags = 0);

// The largest distance between a calibration's curve and the model's over
// the incidence the corners cover, pixels.
double covered_curve_gap(const Outcome& o, const OpenCvModel& m);

}  // namespace calib
