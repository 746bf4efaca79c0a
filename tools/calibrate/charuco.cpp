#include "charuco.h"

#include <cstdio>
#include <opencv2/aruco/charuco.hpp>
#include <opencv2/imgproc.hpp>

namespace calib {
namespace {

bool dictionary_of(const std::string& name, cv::aruco::PREDEFINED_DICTIONARY_NAME* out, int* size) {
  static const struct {
    const char* name;
    cv::aruco::PREDEFINED_DICTIONARY_NAME id;
    int size;
  } kDicts[] = {
      {"4x4_50", cv::aruco::DICT_4X4_50, 50},    {"4x4_100", cv::aruco::DICT_4X4_100, 100},
      {"4x4_250", cv::aruco::DICT_4X4_250, 250}, {"4x4_1000", cv::aruco::DICT_4X4_1000, 1000},
      {"5x5_50", cv::aruco::DICT_5X5_50, 50},    {"5x5_100", cv::aruco::DICT_5X5_100, 100},
      {"5x5_250", cv::aruco::DICT_5X5_250, 250}, {"5x5_1000", cv::aruco::DICT_5X5_1000, 1000},
      {"6x6_50", cv::aruco::DICT_6X6_50, 50},    {"6x6_100", cv::aruco::DICT_6X6_100, 100},
      {"6x6_250", cv::aruco::DICT_6X6_250, 250}, {"6x6_1000", cv::aruco::DICT_6X6_1000, 1000},
      {"7x7_50", cv::aruco::DICT_7X7_50, 50},    {"7x7_100", cv::aruco::DICT_7X7_100, 100},
      {"7x7_250", cv::aruco::DICT_7X7_250, 250}, {"7x7_1000", cv::aruco::DICT_7X7_1000, 1000},
  };
  for (const auto& d : kDicts)
    if (name == d.name) return *out = d.id, *size = d.size, true;
  return false;
}

cv::Ptr<cv::aruco::CharucoBoard> make_board(const CharucoLayout& layout, int cols, int rows) {
  cv::aruco::PREDEFINED_DICTIONARY_NAME id;
  int size;
  if (!dictionary_of(layout.dictionary, &id, &size)) return nullptr;
  return cv::aruco::CharucoBoard::create(cols + 1, rows + 1, 1.0f, static_cast<float>(layout.marker),
                                         cv::aruco::getPredefinedDictionary(id));
}

}  // namespace

bool parse_charuco(const std::string& s, int cols, int rows, CharucoLayout* layout) {
  CharucoLayout c;
  const auto colon = s.find(':');
  c.dictionary = s.substr(0, colon);
  if (colon != std::string::npos) {
    char* end = nullptr;
    c.marker = std::strtod(s.c_str() + colon + 1, &end);
    if (*end != '\0' || !(c.marker >= 0.3 && c.marker <= 0.9)) return false;
  }
  cv::aruco::PREDEFINED_DICTIONARY_NAME id;
  int size;
  if (!dictionary_of(c.dictionary, &id, &size)) return false;
  // One marker a white square: half the squares.
  if ((cols + 1) * (rows + 1) / 2 > size) return false;
  c.on = true;
  *layout = c;
  return true;
}

std::vector<uint8_t> charuco_print(const CharucoLayout& layout, int cols, int rows, int squares_px) {
  cv::Ptr<cv::aruco::CharucoBoard> board = make_board(layout, cols, rows);
  if (!board) return {};
  cv::Mat img;
  board->draw(cv::Size((cols + 1) * squares_px, (rows + 1) * squares_px), img, 0, 1);
  return std::vector<uint8_t>(img.begin<uint8_t>(), img.end<uint8_t>());
}

namespace {

// The board's corners through the markers seen in one picture.
int corners_through_markers(const cv::Mat& grey, const cv::Ptr<cv::aruco::CharucoBoard>& board,
                            std::vector<cv::Point2f>* corners, std::vector<int>* ids, int* markers) {
  std::vector<std::vector<cv::Point2f>> found, rejected;
  std::vector<int> marker_ids;
  cv::Ptr<cv::aruco::DetectorParameters> params = cv::aruco::DetectorParameters::create();
  cv::aruco::detectMarkers(grey, board->dictionary, found, marker_ids, params, rejected);
  *markers = static_cast<int>(marker_ids.size());
  corners->clear(), ids->clear();
  if (marker_ids.empty()) return 0;
  // Without a camera model: each corner from the homography of the markers
  // around it, then refined in the picture.
  cv::Mat cc, ci;
  cv::aruco::interpolateCornersCharuco(found, marker_ids, grey, board, cc, ci, cv::noArray(), cv::noArray(),
                                       2);
  for (int i = 0; i < cc.rows; ++i) corners->push_back(cc.at<cv::Point2f>(i)), ids->push_back(ci.at<int>(i));
  return static_cast<int>(corners->size());
}

}  // namespace

bool detect_charuco(const cv::Mat& grey, const CharucoLayout& layout, int cols, int rows,
                    std::vector<cv::Point2f>* corners, std::vector<int>* ids, int* markers) {
  cv::Ptr<cv::aruco::CharucoBoard> board = make_board(layout, cols, rows);
  corners->clear(), ids->clear();
  *markers = 0;
  if (!board) return false;
  if (corners_through_markers(grey, board, corners, ids, markers) >= 6) return true;
  // Small markers (a board far off or near a fisheye's rim) are read at
  // twice the size; pixel k of the picture sits at 2k + 0.5 of that.
  cv::Mat big;
  cv::resize(grey, big, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
  std::vector<cv::Point2f> c2;
  std::vector<int> i2;
  int m2 = 0;
  if (corners_through_markers(big, board, &c2, &i2, &m2) > static_cast<int>(corners->size())) {
    for (auto& p : c2) p = cv::Point2f((p.x - 0.5f) * 0.5f, (p.y - 0.5f) * 0.5f);
    *corners = c2, *ids = i2, *markers = m2;
  }
  return corners->size() >= 6;
}

}  // namespace calib
