// How close a calibration came to the lens the pictures were made with:
// the truth a generated shot set carries (truth.json of dewarp-scene) against
// the fit in a calibration's report.json.
#pragma once

#include <string>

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

}  // namespace calib
