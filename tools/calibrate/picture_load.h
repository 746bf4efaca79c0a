// Pictures for a calibration, one at a time and within a memory budget: a
// picture's size is read from its file's header before anything is decoded
// (a header that claims more than a calibration takes is refused with a
// message), and its board is searched for in a copy small enough for the
// detector, whose working memory grows by some 300 bytes a pixel; the
// corners found are refined in the picture itself. Only the corners are
// kept.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calibration.h"

namespace calib {

// The most pixels a picture may have: the largest phone sensors (200 MP,
// 16320 x 12240) fit; its grey and the search copy stay within the budget.
constexpr long kMaxPicturePixels = 200L * 1000 * 1000;

struct PictureHeader {
  const char* format = "";  // "PNG", "JPEG", ...; "" when the header is not one known here
  long width = 0, height = 0;
};

// Reads the size from a PNG, JPEG, BMP, TIFF, WebP or PNM header. False with
// *err when the file cannot be opened or a known header is broken; true
// with an empty format for a file of another kind.
bool read_picture_header(const std::string& path, PictureHeader* h, std::string* err);

// The picture as 8-bit grey, refused before decoding when it claims more
// than kMaxPicturePixels or is not a picture; false with *err, never an
// exception.
bool read_grey_picture(const std::string& path, cv::Mat* grey, std::string* err);

// Holds the working memory of the pictures being worked on at once below a
// budget: a picture waits until its share fits, but one always goes on.
class MemoryGate {
 public:
  explicit MemoryGate(double budget_bytes) : free_(budget_bytes), budget_(budget_bytes) {}
  void enter(double bytes);
  void leave(double bytes);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  double free_, budget_;
  int inside_ = 0;
};

// What a picture of width x height takes while its board is searched for.
double detection_bytes(long width, long height);

// The memory the pictures being worked on at once may take.
constexpr double kPictureBudget = 768.0 * 1024 * 1024;

// Reads a picture once the gate lets its working set in and hands it to
// use; false with *err when it cannot be read (use is then not called).
bool with_picture(const std::string& path, MemoryGate* gate, const std::function<void(const cv::Mat&)>& use,
                  std::string* err);

// detect_board on the picture, or on a copy of it small enough for the
// detector's memory, the corners then refined in the picture.
bool detect_board_bounded(const cv::Mat& grey, const BoardShape& board, Picture* pic);

// The focal length in millimetres a picture's EXIF gives, or 0.
double exif_focal_mm(const std::string& path);

// What the pictures' EXIF says of the focal length, as a line for the report
// ("" when none says), and the focal length when they all give the same one
// (else 0).
std::string exif_focal_line(const std::vector<std::string>& paths, double* common_mm);

}  // namespace calib
