// Grids of dark dots on white (OpenCV's symmetric circle grid): the dots'
// centres are the points a calibration fits, counted row by row, COLS dots
// across and ROWS down. The whole grid must be in the picture: unlike a
// checkerboard's corners, a dot has no place of its own on a grid cut short.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace calib {

// The centres of a grid of cols x rows dark dots, row by row, as OpenCV's
// blob finder gives them: the middles of the dot's outlines at many
// thresholds, which a darkness-weighted middle does not better (the dots of
// real prints carry marks and the paper is not evenly lit). False with *why
// (what was seen) when it is not found.
bool detect_dot_grid(const cv::Mat& grey, int cols, int rows, std::vector<cv::Point2f>* centres,
                     std::string* why);

}  // namespace calib
