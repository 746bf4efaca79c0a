// calibrate_vs_opencv [DATA_DIR]: on the real photograph sets of opencv-doc
// (left*.jpg, right*.jpg: 13 pictures each of a 9x6 board, 640x480; BSD
// licence, /usr/share/doc/opencv-doc/copyright), our calibration side by
// side with OpenCV's standard model (cv::calibrateCamera) and its fisheye
// model (cv::fisheye::calibrate): the lens centre, the largest distance of
// each curve from the standard model's over the covered field, and the time.
//
// The reference is the standard model fitted to the very corners our fit
// used, so that the fits are compared and not the corner finders. OpenCV's
// own way (its classic finder and the standard model on all it finds) is
// printed too: its classic finder's refinement misplaces corners at the
// board's outer row in several pictures (left02.jpg by 7.7 px), which moves
// its centre by 2 px.
#include <glob.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "picture_fit.h"
#include "truth_check.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<std::string> files(const std::string& pattern) {
  glob_t g;
  std::vector<std::string> out;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
  globfree(&g);
  return out;
}

struct Corners {
  std::vector<std::vector<cv::Point3f>> board;
  std::vector<std::vector<cv::Point2f>> image;
};

// A result as the table shows it: centre, focal length, radius at incidence t.
struct Row {
  std::string what;
  bool ok = false;
  double cx = 0, cy = 0, f = 0, rms = 0, secs = 0;
  std::function<double(double)> radius;
};

Row from_model(const char* what, const calib::OpenCvModel& m, double secs) {
  Row r;
  r.what = what;
  r.ok = m.ok, r.secs = secs, r.rms = m.rms;
  r.cx = m.cx, r.cy = m.cy, r.f = 0.5 * (m.fx + m.fy);
  r.radius = [m](double t) { return m.radius(t); };
  return r;
}

// The standard model on the corners of the calibration o used.
Row same_corners(const char* what, const calib::Outcome& o, const calib::BoardSpec& b, int flags = 0) {
  auto t0 = Clock::now();
  const calib::OpenCvModel m = calib::opencv_standard(o, b, flags);
  return from_model(what, m, since(t0));
}

// The standard model on OpenCV's own corners.
Row standard(const char* what, const Corners& c, cv::Size size) {
  calib::OpenCvModel m;
  cv::Mat K, D;
  std::vector<cv::Mat> rv, tv;
  auto t0 = Clock::now();
  m.rms = cv::calibrateCamera(c.board, c.image, size, K, D, rv, tv);
  const double secs = since(t0);
  m.cx = K.at<double>(0, 2), m.cy = K.at<double>(1, 2), m.fx = K.at<double>(0, 0), m.fy = K.at<double>(1, 1);
  m.dist.assign(D.begin<double>(), D.end<double>());
  m.ok = true;
  return from_model(what, m, secs);
}

Row fisheye(const Corners& c, cv::Size size) {
  Row r;
  r.what = "OpenCV fisheye";
  std::vector<std::vector<cv::Point3d>> b(c.board.size());
  std::vector<std::vector<cv::Point2d>> im(c.image.size());
  for (size_t i = 0; i < c.board.size(); ++i)
    for (size_t k = 0; k < c.board[i].size(); ++k)
      b[i].emplace_back(c.board[i][k]), im[i].emplace_back(c.image[i][k]);
  cv::Matx33d K;
  cv::Vec4d D;
  std::vector<cv::Vec3d> rv, tv;
  auto t0 = Clock::now();
  try {
    r.rms = cv::fisheye::calibrate(
        b, im, size, K, D, rv, tv, cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-12));
    r.ok = true;
  } catch (const cv::Exception& e) {
    r.what += std::string(" (failed: ") + e.err + ")";
  }
  r.secs = since(t0);
  r.cx = K(0, 2), r.cy = K(1, 2), r.f = 0.5 * (K(0, 0) + K(1, 1));
  const double f = r.f;
  r.radius = [=](double t) {
    const double t2 = t * t;
    return f * t * (1 + D[0] * t2 + D[1] * t2 * t2 + D[2] * t2 * t2 * t2 + D[3] * t2 * t2 * t2 * t2);
  };
  return r;
}

// The classic finder with the refinement OpenCV's samples use.
Corners classic_corners(const std::vector<std::string>& paths, cv::Size pattern, cv::Size* size,
                        double* secs) {
  Corners c;
  std::vector<cv::Point3f> board;
  for (int j = 0; j < pattern.height; ++j)
    for (int i = 0; i < pattern.width; ++i)
      board.emplace_back(static_cast<float>(i), static_cast<float>(j), 0.f);
  auto t0 = Clock::now();
  for (const std::string& p : paths) {
    cv::Mat g = cv::imread(p, cv::IMREAD_GRAYSCALE);
    *size = g.size();
    std::vector<cv::Point2f> found;
    if (!cv::findChessboardCorners(g, pattern, found,
                                   cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
      continue;
    cv::cornerSubPix(g, found, cv::Size(11, 11), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
    c.board.push_back(board), c.image.push_back(found);
  }
  *secs = since(t0);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string data = argc > 1 ? argv[1] : "/usr/share/doc/opencv-doc/examples/data";
  struct Set {
    const char* name;
    std::string pattern;
    int cols, rows;
  } sets[] = {{"opencv-left", data + "/left[0-9]*.jpg", 9, 6},
              {"opencv-right", data + "/right[0-9]*.jpg", 9, 6}};
  for (const Set& s : sets) {
    const std::vector<std::string> paths = files(s.pattern);
    if (paths.empty()) {
      printf("%s: no pictures at %s (Debian: opencv-doc)\n", s.name, s.pattern.c_str());
      continue;
    }
    calib::PictureFitOptions opt;
    opt.board.cols = s.cols, opt.board.rows = s.rows;
    calib::PictureSet set;
    calib::Outcome o;
    std::string err;
    Row ours;
    ours.what = "ours (dewarp-calibrate)";
    auto t0 = Clock::now();
    ours.ok = calib::load_pictures(paths, opt.board, &set, &err) && calib::fit_pictures(opt, set, &o, &err);
    ours.secs = since(t0);
    if (!ours.ok) {
      printf("%s: ours failed: %s\n", s.name, err.c_str());
      continue;
    }
    ours.cx = o.cx, ours.cy = o.cy, ours.f = o.curve->focal(), ours.rms = o.total_final;
    ours.radius = [&](double t) { return o.curve->radius(t); };
    // The corners our fit used, and the field they cover.
    Corners same;
    double covered = 0;
    for (size_t i = 0; i < o.pictures.size(); ++i) {
      if (o.theta[i].empty()) continue;
      std::vector<cv::Point3f> b;
      for (int id : o.pictures[i].ids)
        b.emplace_back(static_cast<float>(id % s.cols), static_cast<float>(id / s.cols), 0.f);
      same.board.push_back(b), same.image.push_back(o.pictures[i].corners);
      for (double t : o.theta[i]) covered = std::max(covered, t);
    }
    const cv::Size size(o.width, o.height);
    double t_classic = 0;
    cv::Size csize;
    const Corners classic = classic_corners(paths, cv::Size(s.cols, s.rows), &csize, &t_classic);
    std::vector<Row> rows = {same_corners("OpenCV standard", o, opt.board), fisheye(same, size), ours,
                             same_corners("OpenCV standard, radial only", o, opt.board,
                                          cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_ASPECT_RATIO)};
    Row own = standard("OpenCV's own corners, standard", classic, size);
    own.secs += t_classic;
    rows.push_back(own);
    const Row& ref = rows[0];
    printf(
        "\n%s: %zu pictures %dx%d; our corner finder found the board in %d, OpenCV's classic one in %zu;\n"
        "covered field %.1f degrees of incidence. Reference: OpenCV's standard model on the corners ours "
        "used.\n",
        s.name, paths.size(), o.width, o.height, o.used, classic.board.size(), calib::to_deg(covered));
    printf("  %-32s %8s %8s %8s %10s %12s %8s %8s\n", "", "cx", "cy", "f", "centre off", "curve off",
           "rms px", "time s");
    for (const Row& r : rows) {
      if (!r.ok) {
        printf("  %s\n", r.what.c_str());
        continue;
      }
      double worst = 0;
      for (double t = 0; t <= covered; t += calib::deg(0.1))
        worst = std::max(worst, std::fabs(r.radius(t) - ref.radius(t)));
      printf("  %-32s %8.2f %8.2f %8.2f %10.2f %12.3f %8.3f %8.3f\n", r.what.c_str(), r.cx, r.cy, r.f,
             std::hypot(r.cx - ref.cx, r.cy - ref.cy), worst, r.rms, r.secs);
    }
  }
  printf(
      "\n(time: ours from the files to the lens; OpenCV's fits alone, its own corners with their finding)\n");
  return 0;
}
