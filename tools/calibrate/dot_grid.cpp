#include "dot_grid.h"

#include <algorithm>
#include <cstdio>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

namespace calib {

namespace {

// Dots of any size a grid of this many can have in the picture, round or
// squeezed to an ellipse by a slant or a fisheye.
cv::Ptr<cv::FeatureDetector> dot_finder(const cv::Mat& grey, int dots) {
  cv::SimpleBlobDetector::Params p;
  p.filterByColor = true;
  p.blobColor = 0;
  p.filterByArea = true;
  p.minArea = 12;
  p.maxArea = static_cast<float>(grey.total()) / static_cast<float>(std::max(1, dots));
  p.filterByCircularity = true;
  p.minCircularity = 0.5f;
  p.filterByInertia = true;
  p.minInertiaRatio = 0.1f;
  p.filterByConvexity = true;
  p.minConvexity = 0.8f;
  return cv::SimpleBlobDetector::create(p);
}

// OpenCV's grid finder can return a grid with one dot in two places (seen
// on a photograph's enlargement): no two neighbours of a grid seen whole
// are a third as far apart as the grid's neighbours are in the middle.
bool sound_grid(const std::vector<cv::Point2f>& c, int cols, int rows) {
  std::vector<double> d;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const size_t at = static_cast<size_t>(j * cols + i);
      if (i + 1 < cols) d.push_back(cv::norm(c[at] - c[at + 1]));
      if (j + 1 < rows) d.push_back(cv::norm(c[at] - c[at + static_cast<size_t>(cols)]));
    }
  if (d.empty()) return false;
  std::sort(d.begin(), d.end());
  return d.front() > d[d.size() / 2] / 3;
}

}  // namespace

bool detect_dot_grid(const cv::Mat& grey, int cols, int rows, std::vector<cv::Point2f>* centres,
                     std::string* why) {
  centres->clear();
  // OpenCV's grid finder has its tolerances in pixels of pictures of about
  // VGA size: it finds none in a 12-megapixel picture whose dots it sees,
  // and misses some grids at twice VGA that it finds at VGA. The grid is
  // found in a copy of at most half a megapixel, else of a quarter, and each
  // centre then taken from the dots of the picture itself.
  const cv::Size grid(cols, rows);
  bool found = false;
  cv::Mat small;
  double k = 0;
  cv::Ptr<cv::FeatureDetector> finder;
  for (const double pixels : {0.5e6, 0.25e6}) {
    const double at = std::min(1.0, std::sqrt(pixels / static_cast<double>(grey.total())));
    if (found || at == k) continue;
    k = at;
    small = grey;
    if (k < 1) cv::resize(grey, small, cv::Size(), k, k, cv::INTER_AREA);
    finder = dot_finder(small, cols * rows);
    for (const int flags :
         {int{cv::CALIB_CB_SYMMETRIC_GRID}, cv::CALIB_CB_SYMMETRIC_GRID | cv::CALIB_CB_CLUSTERING})
      if (!found)
        found = cv::findCirclesGrid(small, grid, *centres, flags, finder) && sound_grid(*centres, cols, rows);
  }
  if (!found) {
    std::vector<cv::KeyPoint> dots;
    finder->detect(small, dots);
    char line[320];
    snprintf(
        line, sizeof line,
        "no grid of %dx%d dots was found (%zu dark dots seen): is the whole grid in the picture and sharp, "
        "and does --board count its dots across and down?",
        cols, rows, dots.size());
    *why = line;
    centres->clear();
    return false;
  }
  if (k == 1) return true;
  // Pixel i of the copy covers the picture's pixels from i kx - 0.5 on.
  const double kx = static_cast<double>(grey.cols) / small.cols,
               ky = static_cast<double>(grey.rows) / small.rows;
  std::vector<cv::Point2f>& c = *centres;
  for (auto& p : c)
    p = cv::Point2f(static_cast<float>((p.x + 0.5) * kx - 0.5), static_cast<float>((p.y + 0.5) * ky - 0.5));
  std::vector<cv::KeyPoint> dots;
  dot_finder(grey, cols * rows)->detect(grey, dots);
  const std::vector<cv::Point2f> copy = c;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const size_t at = static_cast<size_t>(j * cols + i);
      double spacing = 1e9;
      if (i + 1 < cols) spacing = std::min(spacing, cv::norm(copy[at] - copy[at + 1]));
      if (i > 0) spacing = std::min(spacing, cv::norm(copy[at] - copy[at - 1]));
      if (j + 1 < rows)
        spacing = std::min(spacing, cv::norm(copy[at] - copy[at + static_cast<size_t>(cols)]));
      if (j > 0) spacing = std::min(spacing, cv::norm(copy[at] - copy[at - static_cast<size_t>(cols)]));
      // The picture's own dot at the copy's centre, when there is one.
      double best = 0.25 * spacing;
      for (const cv::KeyPoint& d : dots)
        if (cv::norm(d.pt - copy[at]) < best) best = cv::norm(d.pt - copy[at]), c[at] = d.pt;
    }
  return true;
}

}  // namespace calib
