// The view both point benches map into and the same lens as OpenCV's fisheye
// model sees it: the library's default lens (bench::init_lens) on a
// 2048x2048 pre-main buffer, an undistorted 1080p view of it. Equidistant
// with no distortion terms is OpenCV's fisheye model with D = 0.
#pragma once

#include <opencv2/core.hpp>

#include "common/dewarp_host.h"
#include "dewarp.h"

namespace bench {

const int kW = 1920, kH = 1080;
const double kCentre = 1024.0;

struct OpenCvCamera {
  cv::Matx33d K;  // the fisheye's camera matrix
  cv::Matx33d P;  // the view's
  cv::Vec4d D;    // fisheye distortion terms
};

// Once bench::init_lens has set the library's lens.
inline OpenCvCamera opencv_camera() {
  const double f = g_focal_length;
  return {cv::Matx33d(f, 0, kCentre, 0, f, kCentre, 0, 0, 1),
          cv::Matx33d(f, 0, kW / 2.0, 0, f, kH / 2.0, 0, 0, 1), cv::Vec4d(0, 0, 0, 0)};
}

}  // namespace bench
