// Lens calibration from pictures of a flat checkerboard: corners found in
// each picture, the image circle found from where the pictures are lit, and
// one fit of everything at once by Levenberg-Marquardt: the lens centre, an
// odd polynomial of the incidence angle for the lens curve, and the pose of
// the board in every picture. The projection is written with the angle from
// the axis, not a tangent, so it holds at 90 degrees and beyond.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "lens_curve.h"

namespace calib {

struct BoardSpec {
  int cols = 8, rows = 6;  // inner corners
  double square = 30.0;    // millimetres (only ratios matter to the lens)
};

struct Picture {
  std::string name;
  cv::Size size;
  bool found = false;
  std::vector<cv::Point2f> corners;  // row by row, as the board's corners
};

// Finds the board's inner corners to a fraction of a pixel. The picture is
// read as grey; false leaves the picture without corners.
bool detect_board(const cv::Mat& grey, const BoardSpec& board, std::vector<cv::Point2f>* corners);

struct Circle {
  bool found = false;
  double x = 0, y = 0, r = 0;
};

// The image circle: the edge of what any of the pictures shows, fitted as a
// circle. Not found when the lit area reaches the border of the frame along
// much of its edge (a lens whose circle is larger than the sensor).
Circle find_image_circle(const std::vector<cv::Mat>& greys);

struct Fit {
  bool ok = false;
  std::string why;
  double cx = 0, cy = 0;
  std::vector<double> k;          // lens curve coefficients (odd powers)
  std::vector<cv::Vec6d> poses;   // per used picture: rotation vector, translation
  std::vector<double> rms;        // per used picture, pixels
  double total_rms = 0;
  int iterations = 0;
  double max_theta_seen = 0;      // largest incidence angle among the corners
  OddPolynomial curve() const { return OddPolynomial(k); }
};

struct FitInput {
  BoardSpec board;
  std::vector<const Picture*> pictures;  // those with corners
  double cx0 = 0, cy0 = 0;               // first guess of the centre
  double f0 = 0;                         // first guess of the focal length
  int terms = 4;                         // odd coefficients of the curve
};

Fit fit_lens(const FitInput& in);

// Where a board corner lands through a fitted lens (for residuals and plots).
cv::Point2d project(const Fit& fit, const cv::Vec6d& pose, const cv::Point3d& board_point, double* theta = nullptr);

// A picture whose board does not fit the rest: the fit without each picture
// in turn; the one whose leaving out lowers the error of the rest the most
// spoils the fit when the rest then fit clearly better (their error drops by
// more than 15%) and its own error is more than twice theirs.
struct Spoiler {
  int index = -1;        // into FitInput::pictures, -1 when none spoils
  double rms_with = 0;   // total error with every picture
  double rms_without = 0;
};

}  // namespace calib
