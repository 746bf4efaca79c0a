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
  // Markers far off or near a fisheye's rim are squeezed to two pixels a
  // cell or less: their borders are found by thresholds of windows from 3 to
  // 53 pixels (a marker of 8 px and one of 80 alike), and each cell is read
  // from 8 x 8 samples of the unwarped marker leaving a fifth of it at its
  // edges, where the blur mixes in the cell next to it.
  params->adaptiveThreshWinSizeMin = 3;
  params->adaptiveThreshWinSizeMax = 53;
  params->adaptiveThreshWinSizeStep = 4;
  params->perspectiveRemovePixelPerCell = 8;
  params->perspectiveRemoveIgnoredMarginPerCell = 0.2;
  cv::aruco::detectMarkers(grey, board->dictionary, found, marker_ids, params, rejected);
  *markers = static_cast<int>(marker_ids.size());
  corners->clear(), ids->clear();
  if (marker_ids.empty()) return 0;
  // Without a camera model: each corner from the homography of the markers
  // around it, then refined in the picture. One marker next to a corner is
  // enough: on a board cut by the frame or read at the rim its other
  // neighbour is often out of the picture or too small to read.
  cv::Mat cc, ci;
  cv::aruco::interpolateCornersCharuco(found, marker_ids, grey, board, cc, ci, cv::noArray(), cv::noArray(),
                                       1);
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
  if (corners_through_markers(grey, board, corners, ids, markers) >= cols * rows) return true;
  // Small markers (a board far off or near a fisheye's rim) are read at two
  // and three times the size, the most corners kept; pixel k of the picture
  // sits at s k + (s - 1) / 2 of one s times its size.
  for (int s : {2, 3}) {
    cv::Mat big;
    cv::resize(grey, big, cv::Size(), s, s, cv::INTER_CUBIC);
    std::vector<cv::Point2f> cs;
    std::vector<int> is;
    int ms = 0;
    if (corners_through_markers(big, board, &cs, &is, &ms) > static_cast<int>(corners->size())) {
      const float off = 0.5f * static_cast<float>(s - 1), k = 1.0f / static_cast<float>(s);
      for (auto& p : cs) p = cv::Point2f((p.x - off) * k, (p.y - off) * k);
      *corners = cs, *ids = is, *markers = ms;
    }
  }
  return corners->size() >= 6;
}

}  // namespace calib
