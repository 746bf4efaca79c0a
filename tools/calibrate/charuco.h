// ChArUco boards (OpenCV's aruco module): a checkerboard with an ArUco
// marker in every white square, so that each corner seen is known by its
// place on the board however little of the board is in the picture. The
// board of COLSxROWS inner corners has (COLS + 1) x (ROWS + 1) squares.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace calib {

struct CharucoLayout {
  bool on = false;
  std::string dictionary = "4x4_50";  // OpenCV's DICT_4X4_50, ...
  double marker = 0.7;                // marker side over square side
};

// "DICT" or "DICT:RATIO" (e.g. "5x5_100:0.75"), the dictionaries OpenCV
// predefines as NxN_COUNT (4x4, 5x5, 6x6, 7x7 of 50, 100, 250 or 1000); false
// when it is not one or the ratio is not between 0.3 and 0.9, or the board's
// white squares need more markers than the dictionary has.
bool parse_charuco(const std::string& s, int cols, int rows, CharucoLayout* layout);

// The board's print over its squares, grey 0 (black) or 255, squares_px
// pixels a square, square (0, 0) at the top left.
std::vector<uint8_t> charuco_print(const CharucoLayout& layout, int cols, int rows, int squares_px);

// The corners found through the markers seen: their ids count row by row
// over the board's inner corners. False when fewer than six are found.
bool detect_charuco(const cv::Mat& grey, const CharucoLayout& layout, int cols, int rows,
                    std::vector<cv::Point2f>* corners, std::vector<int>* ids, int* markers);

}  // namespace calib
