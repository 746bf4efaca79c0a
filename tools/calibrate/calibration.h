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

#include "charuco.h"
#include "lens_curve.h"

namespace calib {

struct BoardShape {
  int cols = 8, rows = 6;  // inner corners
  double square = 30.0;    // millimetres (only ratios matter to the lens)
  CharucoLayout charuco;   // a ChArUco board: its corners found through its markers
  bool dots = false;       // a grid of dark dots on white: cols x rows dots, their centres the points
};

struct Circle {
  bool found = false;
  double x = 0, y = 0, r = 0;
};

// What one picture shows of the lens's image circle: a dark surround at the
// frame's corners (flat and near black, as a sensor sees past the circle)
// and a sharp edge between it and the lit picture that is a circle.
struct Surround {
  bool dark_corners = false;  // at least three of the frame's four corners dark
  Circle circle;              // found: the edge is a circle
  std::string seen;           // what was seen, in words, when there is no circle
};

Surround find_surround(const cv::Mat& grey);

struct Picture {
  std::string name;
  cv::Size size;
  bool found = false;
  std::string why;  // when not found: what was seen and what to do
  std::vector<cv::Point2f> corners;
  std::vector<int> ids;  // per corner, its place on the board: row * cols + column
  int grid_cols = 0;     // a part of the board: the columns of the part found (ids count in it)
  bool partial = false;  // only a part of the board was found (it runs out of the picture)
  int dropped = 0;       // corners found but out of line with their neighbours
  Surround surround;
};

// The board point of corner c of a picture, in squares.
cv::Point3d board_point(const Picture& pic, size_t c, const BoardShape& b);

// Finds the board's inner corners to a fraction of a pixel and drops any
// corner that none of its neighbours' lines lead to (a misread corner): the
// whole board by the sector-based detector (at twice the size for a small
// one) or the classic one, else the part of it that is in the picture. The
// picture is read as grey; pic->surround is taken as found (the classic
// detector is not tried within an image circle). False leaves the picture
// without corners and pic->why says what was seen.
bool detect_board(const cv::Mat& grey, const BoardShape& board, Picture* pic);

// The image circle of a set, decided from every picture's surround: seen
// when most pictures show one and they agree (a picture that does not is
// named in *odd, and left aside); else not found. *why says which and why.
Circle decide_image_circle(const std::vector<Picture>& pictures, std::string* why,
                           std::vector<std::string>* odd);

struct Fit {
  bool ok = false;
  std::string why;
  double cx = 0, cy = 0;
  std::vector<double> k;           // lens curve coefficients (odd powers)
  std::vector<double> per_degree;  // corrections per whole degree from 1, when the corners ask for them
  std::vector<cv::Vec6d> poses;    // per used picture: rotation vector, translation
  std::vector<double> rms;         // per used picture, pixels
  double total_rms = 0;
  int iterations = 0;
  double max_theta_seen = 0;  // largest incidence angle among the corners
  OddPolynomial curve() const { return OddPolynomial(k, per_degree); }
};

struct FitInput {
  BoardShape board;
  std::vector<const Picture*> pictures;  // those with corners
  double cx0 = 0, cy0 = 0;               // first guess of the centre
  double f0 = 0;                         // first guess of the focal length
  int terms = 4;                         // odd coefficients of the curve
  bool per_degree = false;               // try corrections per whole degree on top
};

Fit fit_lens(const FitInput& in);

// Where a board corner lands through a fitted lens (for residuals and plots).
cv::Point2d project(const Fit& fit, const cv::Vec6d& pose, const cv::Point3d& board_point,
                    double* theta = nullptr);

// Corners the fit puts far from where they were found while the rest of
// their board fits: more than four times their board's median distance,
// three times the fit's error and half a pixel. Those are misread (the
// outer corners of a slanted board, where the paper's edge is near), and
// are taken out of their pictures; a misprinted board is off all over and
// keeps its corners. Returns how many were taken out.
int drop_misread_corners(const Fit& fit, const FitInput& in, std::vector<Picture*>* pictures);

}  // namespace calib
