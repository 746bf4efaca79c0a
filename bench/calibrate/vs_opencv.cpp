// calibrate_vs_opencv [DATA_DIR [WORKDIR [VISP_DIR]]]: our calibration side by side
// with OpenCV's standard model (cv::calibrateCamera) and its fisheye model
// (cv::fisheye::calibrate), fitted to the very corners ours used (so that
// the fits are compared, not the corner finders): the lens centre, the
// curve's largest distance and its share within half a pixel, the error and
// the time.
// On the real photographs, which have no truth, also the held-out
// reprojection error of every model: how well each places the corners of
// a picture left out of its fit.
//
// On the real photographs of opencv-doc (left*.jpg, right*.jpg: 13 pictures
// each of a 9x6 board, 640x480; Apache-2.0 and BSD-3-Clause by
// /usr/share/doc/opencv-doc/copyright) the reference is the standard model,
// over the field the corners cover; OpenCV's own way (its classic finder
// and the standard model on all it finds) is printed too: the finder's
// refinement misplaces corners of the board's outer row in several pictures
// (left02.jpg's by 7.7 px), which moves its centre by 2 px. On boards
// rendered through four Lensfun fisheyes (CC BY-SA 3.0), 14 shots and 6
// across the rim, the reference is the truth, over the whole field; on a
// narrow lens rendered with its boards tilted up to 35 and up to 60 degrees,
// the truth over the covered field; on ChArUco boards through the
// generator's fisheye, out to its rim, the truth over the whole field.
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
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
Row same_corners(const char* what, const calib::Outcome& o, const calib::BoardShape& b, int flags = 0) {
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

// The classic finder with the refinement OpenCV's samples use; for a grid
// of dots, its circle-grid finder as it comes.
Corners classic_corners(const std::vector<std::string>& paths, cv::Size pattern, bool dots, cv::Size* size,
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
    if (dots) {
      if (!cv::findCirclesGrid(g, pattern, found, cv::CALIB_CB_SYMMETRIC_GRID)) continue;
    } else {
      if (!cv::findChessboardCorners(g, pattern, found,
                                     cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
        continue;
      cv::cornerSubPix(g, found, cv::Size(11, 11), cv::Size(-1, -1),
                       cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
    }
    c.board.push_back(board), c.image.push_back(found);
  }
  *secs = since(t0);
  return c;
}

// The truth of a rendered set: centre and radius per quarter degree.
struct Truth {
  bool ok = false;
  double cx = 0, cy = 0, field = 0;
  std::vector<double> r;
  double radius(double t) const {
    const double p = calib::to_deg(t) / 0.25;
    const size_t i = std::min(static_cast<size_t>(p), r.size() - 2);
    return r[i] + (r[i + 1] - r[i]) * (p - static_cast<double>(i));
  }
};

Truth read_truth(const std::string& path) {
  Truth t;
  std::ifstream in(path);
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) return t;
  t.cx = j["center_x"], t.cy = j["center_y"], t.field = calib::deg(j["max_theta_deg"].get<double>());
  for (const auto& row : j["curve"]) t.r.push_back(row[1]);
  t.ok = t.r.size() > 2;
  return t;
}

// Held-out reprojection error: a lens is as good as it places the corners of
// a picture it was not fitted to. Each picture in turn is left out, every
// model fitted to the rest, and the left-out board placed by its own corners
// with the fitted lens held; what remains between its corners and where the
// lens then puts them is what the lens gets wrong, and a model's extra
// terms only help here when the lens has them.

// A fitted lens as the measure needs it: a board pose (rotation vector,
// translation) and board points to pixels, and a pixel to its ray as a
// point on the plane z = 1 (false where the lens does not map it there).
struct HeldLens {
  std::function<std::vector<cv::Point2d>(const cv::Vec6d&, const std::vector<cv::Point3d>&)> project;
  std::function<bool(cv::Point2f, cv::Point2d*)> to_plane;
};

void pixel_residuals(const HeldLens& lens, const cv::Vec6d& pose, const std::vector<cv::Point3d>& board,
                     const std::vector<cv::Point2f>& image, cv::Mat* r) {
  const std::vector<cv::Point2d> q = lens.project(pose, board);
  r->create(static_cast<int>(2 * image.size()), 1, CV_64F);
  for (size_t c = 0; c < image.size(); ++c) {
    r->at<double>(static_cast<int>(2 * c)) = q[c].x - image[c].x;
    r->at<double>(static_cast<int>(2 * c + 1)) = q[c].y - image[c].y;
  }
}

// The board's pose with the lens held: a start from its corners' rays (a
// pinhole's pose, by solvePnP), then the six pose parameters refined by
// Levenberg-Marquardt on the distances in pixels, the same error every
// model's own fit makes small. Each corner's distance goes to *err.
bool place_board(const HeldLens& lens, const std::vector<cv::Point3d>& board,
                 const std::vector<cv::Point2f>& image, std::vector<double>* err) {
  std::vector<cv::Point3d> obj;
  std::vector<cv::Point2d> plane;
  for (size_t c = 0; c < image.size(); ++c) {
    cv::Point2d p;
    if (lens.to_plane(image[c], &p)) obj.push_back(board[c]), plane.push_back(p);
  }
  if (obj.size() < 4) return false;
  cv::Vec3d rv, tv;
  if (!cv::solvePnP(obj, plane, cv::Matx33d::eye(), cv::noArray(), rv, tv)) return false;
  cv::Vec6d pose(rv[0], rv[1], rv[2], tv[0], tv[1], tv[2]);
  cv::Mat r, r2;
  pixel_residuals(lens, pose, board, image, &r);
  double c = r.dot(r), lambda = 1e-3;
  for (int it = 0; it < 100; ++it) {
    cv::Mat J(r.rows, 6, CV_64F);
    for (int j = 0; j < 6; ++j) {
      cv::Vec6d q = pose;
      const double h = 1e-7 * std::max(1.0, std::fabs(q[j]));
      q[j] += h;
      pixel_residuals(lens, q, board, image, &r2);
      J.col(j) = (r2 - r) / h;
    }
    const cv::Mat JtJ = J.t() * J, g = J.t() * r;
    bool improved = false;
    double gain = 0;
    for (int tries = 0; tries < 12 && !improved; ++tries) {
      cv::Mat A = JtJ.clone();
      for (int d = 0; d < 6; ++d) A.at<double>(d, d) += lambda * std::max(JtJ.at<double>(d, d), 1e-12);
      cv::Mat step;
      cv::solve(A, -g, step, cv::DECOMP_SVD);
      cv::Vec6d q = pose;
      for (int d = 0; d < 6; ++d) q[d] += step.at<double>(d);
      pixel_residuals(lens, q, board, image, &r2);
      const double c2 = r2.dot(r2);
      if (c2 < c) {
        improved = true, gain = (c - c2) / std::max(c, 1e-30);
        pose = q, r = r2.clone(), c = c2;
        lambda = std::max(lambda * 0.3, 1e-12);
      } else {
        lambda *= 10;
      }
    }
    if (!improved || gain < 1e-12) break;
  }
  for (size_t k = 0; k < image.size(); ++k)
    err->push_back(
        std::hypot(r.at<double>(static_cast<int>(2 * k)), r.at<double>(static_cast<int>(2 * k + 1))));
  return std::isfinite(c);
}

cv::Matx33d rotation_of(const cv::Vec6d& pose) {
  cv::Matx33d R;
  cv::Rodrigues(cv::Vec3d(pose[0], pose[1], pose[2]), R);
  return R;
}

// Ours: the curve of incidence, about the fitted centre.
HeldLens ours_lens(const calib::Outcome& o) {
  HeldLens l;
  const std::shared_ptr<const calib::LensCurve> curve = o.curve;
  const double cx = o.cx, cy = o.cy;
  l.project = [=](const cv::Vec6d& pose, const std::vector<cv::Point3d>& board) {
    const cv::Matx33d R = rotation_of(pose);
    std::vector<cv::Point2d> out;
    for (const cv::Point3d& b : board) {
      const cv::Vec3d X = R * cv::Vec3d(b.x, b.y, b.z) + cv::Vec3d(pose[3], pose[4], pose[5]);
      const double rho = std::hypot(X[0], X[1]);
      const double r = curve->radius(std::atan2(rho, X[2]));
      out.push_back(rho < 1e-12 ? cv::Point2d(cx, cy)
                                : cv::Point2d(cx + X[0] / rho * r, cy + X[1] / rho * r));
    }
    return out;
  };
  // Through the curve's inverse to the incidence, then onto the plane,
  // which holds short of 90 degrees.
  l.to_plane = [=](cv::Point2f p, cv::Point2d* out) {
    const double dx = p.x - cx, dy = p.y - cy, r = std::hypot(dx, dy);
    if (r < 1e-9) return *out = {0, 0}, true;
    const calib::LensCurve::Reach at = curve->reach(r, calib::deg(85));
    if (!at.found) return false;
    const double s = std::tan(at.theta) / r;
    *out = {dx * s, dy * s};
    return true;
  };
  return l;
}

HeldLens standard_lens(const cv::Matx33d& K, const cv::Mat& D) {
  HeldLens l;
  l.project = [=](const cv::Vec6d& pose, const std::vector<cv::Point3d>& board) {
    std::vector<cv::Point2d> out;
    cv::projectPoints(board, cv::Vec3d(pose[0], pose[1], pose[2]), cv::Vec3d(pose[3], pose[4], pose[5]), K, D,
                      out);
    return out;
  };
  l.to_plane = [=](cv::Point2f p, cv::Point2d* out) {
    std::vector<cv::Point2d> in = {cv::Point2d(p)}, n;
    cv::undistortPoints(in, n, K, D);
    *out = n[0];
    return std::isfinite(n[0].x) && std::isfinite(n[0].y);
  };
  return l;
}

HeldLens fisheye_lens(const cv::Matx33d& K, const cv::Vec4d& D) {
  HeldLens l;
  l.project = [=](const cv::Vec6d& pose, const std::vector<cv::Point3d>& board) {
    std::vector<cv::Point2d> out;
    cv::fisheye::projectPoints(board, out, cv::Vec3d(pose[0], pose[1], pose[2]),
                               cv::Vec3d(pose[3], pose[4], pose[5]), K, D);
    return out;
  };
  l.to_plane = [=](cv::Point2f p, cv::Point2d* out) {
    std::vector<cv::Point2d> in = {cv::Point2d(p)}, n;
    cv::fisheye::undistortPoints(in, n, K, D);
    *out = n[0];
    return std::isfinite(n[0].x) && std::isfinite(n[0].y);
  };
  return l;
}

struct HeldOut {
  std::string what;
  int folds = 0, failed = 0;
  std::vector<double> err;  // every held-out corner's distance, px
  double rms() const {
    double s = 0;
    for (double e : err) s += e * e;
    return std::sqrt(s / static_cast<double>(std::max<size_t>(1, err.size())));
  }
  double p95() const {
    if (err.empty()) return 0;
    std::vector<double> s = err;
    std::sort(s.begin(), s.end());
    return s[static_cast<size_t>(std::ceil(0.95 * static_cast<double>(s.size()))) - 1];
  }
};

// Leave one picture out, for every picture ours used: ours fitted to the
// rest of those pictures' corners by its whole picture route (so it may
// again set corners or a picture aside), OpenCV's models fitted to the same
// rest; then the left-out board placed through each.
void held_out(const calib::PictureFitOptions& opt, const calib::Outcome& o, const Corners& same,
              const std::vector<size_t>& used) {
  const cv::Size size(o.width, o.height);
  struct Standard {
    const char* what;
    int flags;
  } standards[] = {
      {"OpenCV standard", 0},
      {"OpenCV standard, no tangential", cv::CALIB_ZERO_TANGENT_DIST},
      {"OpenCV standard, radial only", cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_ASPECT_RATIO}};
  std::vector<HeldOut> rows(5);
  rows[0].what = "ours (dewarp-calibrate)";
  for (int s = 0; s < 3; ++s) rows[1 + static_cast<size_t>(s)].what = standards[s].what;
  rows[4].what = "OpenCV fisheye";
  const size_t n = used.size();
  for (size_t out = 0; out < n; ++out) {
    std::vector<cv::Point3d> board;
    for (const cv::Point3f& p : same.board[out]) board.emplace_back(p);
    const std::vector<cv::Point2f>& image = same.image[out];
    auto place = [&](HeldOut* row, bool fitted, const HeldLens& lens) {
      ++row->folds;
      if (!fitted || !place_board(lens, board, image, &row->err)) ++row->failed;
    };
    // Ours, from the corners the full run kept.
    calib::PictureSet rest;
    rest.width = o.width, rest.height = o.height;
    for (size_t k = 0; k < n; ++k)
      if (k != out) rest.pictures.push_back(o.pictures[used[k]]);
    calib::Outcome fo;
    std::string err;
    const bool ok = calib::fit_pictures(opt, rest, &fo, &err);
    place(&rows[0], ok, ok ? ours_lens(fo) : HeldLens{});
    std::vector<std::vector<cv::Point3f>> b;
    std::vector<std::vector<cv::Point2f>> im;
    for (size_t k = 0; k < n; ++k)
      if (k != out) b.push_back(same.board[k]), im.push_back(same.image[k]);
    for (int s = 0; s < 3; ++s) {
      cv::Mat K, D;
      std::vector<cv::Mat> rv, tv;
      cv::calibrateCamera(b, im, size, K, D, rv, tv, standards[s].flags);
      place(&rows[1 + static_cast<size_t>(s)], true, standard_lens(cv::Matx33d(K), D));
    }
    std::vector<std::vector<cv::Point3d>> bd(b.size());
    std::vector<std::vector<cv::Point2d>> imd(b.size());
    for (size_t i = 0; i < b.size(); ++i)
      for (size_t k = 0; k < b[i].size(); ++k) bd[i].emplace_back(b[i][k]), imd[i].emplace_back(im[i][k]);
    cv::Matx33d K;
    cv::Vec4d D;
    std::vector<cv::Vec3d> rv, tv;
    bool fitted = true;
    try {
      cv::fisheye::calibrate(bd, imd, size, K, D, rv, tv,
                             cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW,
                             cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-12));
    } catch (const cv::Exception&) {
      fitted = false;
    }
    place(&rows[4], fitted, fitted ? fisheye_lens(K, D) : HeldLens{});
  }
  size_t corners = 0;
  for (const auto& im : same.image) corners += im.size();
  printf(
      "Held-out reprojection error: each of the %zu pictures left out in turn, every model fitted to the "
      "rest, the left-out board placed by its own corners with the lens held (%zu corners in all):\n",
      n, corners);
  printf("  %-32s %10s %10s %10s\n", "", "rms px", "95% px", "folds");
  for (const HeldOut& r : rows) {
    if (r.failed == r.folds) {
      printf("  %-32s %10s %10s %7d/%d  (no fit or no pose)\n", r.what.c_str(), "-", "-", 0, r.folds);
      continue;
    }
    printf("  %-32s %10.3f %10.3f %7d/%d%s\n", r.what.c_str(), r.rms(), r.p95(), r.folds - r.failed, r.folds,
           r.failed ? "  (over the folds that fitted)" : "");
  }
  // The lowest among the models that placed every held-out board.
  const HeldOut* best = nullptr;
  for (const HeldOut& r : rows)
    if (!r.failed && (!best || r.rms() < best->rms())) best = &r;
  const HeldOut& ours = rows[0];
  if (!best || ours.failed) {
    printf("  Ours did not fit every fold; no comparison.\n");
  } else if (best == &ours) {
    const HeldOut* next = nullptr;
    for (const HeldOut& r : rows)
      if (&r != &ours && !r.failed && (!next || r.rms() < next->rms())) next = &r;
    if (next)
      printf(
          "  Lowest held-out rms: ours, %.3f px; next %s, %.3f px (ours lower by %.3f px); 95%%: ours %.3f, "
          "it %.3f px.\n",
          ours.rms(), next->what.c_str(), next->rms(), next->rms() - ours.rms(), ours.p95(), next->p95());
    else
      printf("  Lowest held-out rms: ours, %.3f px.\n", ours.rms());
  } else {
    printf(
        "  Lowest held-out rms: %s, %.3f px; ours %.3f px, higher by %.3f px (%.0f%%); 95%%: ours %.3f, it "
        "%.3f px.\n",
        best->what.c_str(), best->rms(), ours.rms(), ours.rms() - best->rms(),
        100.0 * (ours.rms() - best->rms()) / best->rms(), ours.p95(), best->p95());
  }
  if (ours.failed) return;
  // What the standard model has that ours has not, term by term: a focal
  // length of its own along y (non-square pixels, or pictures scaled
  // unevenly) and tangential terms (a lens off its axis).
  cv::Mat K, D;
  std::vector<cv::Mat> rv, tv;
  cv::calibrateCamera(same.board, same.image, size, K, D, rv, tv, cv::CALIB_ZERO_TANGENT_DIST);
  const double kcx = K.at<double>(0, 2), kcy = K.at<double>(1, 2);
  printf(
      "  Ours against the standard model of its own kind (radial only, one focal length): %.3f against %.3f "
      "px. What the standard model adds: fx and fy of their own take %.3f px off the held-out rms (no "
      "tangential "
      "against radial only), tangential terms %.3f px (standard against no tangential). Without tangential "
      "terms, on all pictures: fx / fy %.4f, centre %.2f, %.2f (%.2f px from ours).\n",
      ours.rms(), rows[3].rms(), rows[3].rms() - rows[2].rms(), rows[2].rms() - rows[1].rms(),
      K.at<double>(0, 0) / K.at<double>(1, 1), kcx, kcy, std::hypot(kcx - o.cx, kcy - o.cy));
}

// One set: ours from the files, OpenCV's models on the corners ours used,
// and OpenCV's own way on real photographs. Measured against the truth when
// the set has one, else against the standard model.
void compare(const std::string& name, const std::vector<std::string>& paths, int cols, int rows,
             const Truth* truth, bool covered_only = false, bool dots = false,
             const char* charuco = nullptr) {
  calib::PictureFitOptions opt;
  opt.board.cols = cols, opt.board.rows = rows, opt.board.dots = dots;
#ifdef CALIBRATE_CHARUCO
  if (charuco) calib::parse_charuco(charuco, cols, rows, &opt.board.charuco);
#else
  (void)charuco;
#endif
  calib::PictureSet set;
  calib::Outcome o;
  std::string err;
  Row ours;
  ours.what = "ours (dewarp-calibrate)";
  auto t0 = Clock::now();
  ours.ok = calib::load_pictures(paths, opt.board, &set, &err);
  const double t_corners = since(t0);
  ours.ok = ours.ok && calib::fit_pictures(opt, set, &o, &err);
  ours.secs = since(t0);
  if (!ours.ok) {
    printf("%s: ours failed: %s\n", name.c_str(), err.c_str());
    return;
  }
  ours.cx = o.cx, ours.cy = o.cy, ours.f = o.curve->focal(), ours.rms = o.total_final;
  ours.radius = [&](double t) { return o.curve->radius(t); };
  Corners same;
  std::vector<size_t> used;  // same's pictures, by their place in o.pictures
  for (size_t i = 0; i < o.pictures.size(); ++i) {
    if (o.theta[i].empty()) continue;
    used.push_back(i);
    std::vector<cv::Point3f> b;
    for (size_t c = 0; c < o.pictures[i].corners.size(); ++c) {
      const cv::Point3d q = calib::board_point(o.pictures[i], c, opt.board);
      b.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y), 0.f);
    }
    same.board.push_back(b), same.image.push_back(o.pictures[i].corners);
  }
  const cv::Size size(o.width, o.height);
  std::vector<Row> table = {same_corners("OpenCV standard", o, opt.board), fisheye(same, size), ours,
                            same_corners("OpenCV standard, radial only", o, opt.board,
                                         cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_ASPECT_RATIO)};
  size_t classic_found = 0;
  if (!truth) {
    double t_classic = 0;
    cv::Size csize;
    const Corners classic = classic_corners(paths, cv::Size(cols, rows), dots, &csize, &t_classic);
    Row own = standard("OpenCV's own corners, standard", classic, size);
    own.secs += t_classic;
    table.push_back(own);
    classic_found = classic.board.size();
  }
  const double field = truth && !covered_only ? std::min(truth->field, o.field) : o.covered;
  printf("\n%s: %zu pictures %dx%d, the board found by ours in %d", name.c_str(), paths.size(), o.width,
         o.height, o.used);
  if (!truth) printf(", by OpenCV's classic finder in %zu", classic_found);
  printf(
      "; corners cover %.1f degrees of incidence, the field %.1f. Ours took %.2f s finding the corners, %.2f "
      "s "
      "fitting.\n",
      calib::to_deg(o.covered), calib::to_deg(o.field), t_corners, ours.secs - t_corners);
  printf(!truth ? "Against OpenCV's standard model on the corners ours used, over the covered field:\n"
         : covered_only ? "Against the truth over the covered field:\n"
                        : "Against the truth over the whole field (rim included):\n");
  printf("  %-32s %8s %8s %8s %10s %10s %10s %8s %8s\n", "", "cx", "cy", "f", "centre off", "curve off",
         "in 0.5 px", "rms px", "time s");
  const Row& ref = table[0];
  for (const Row& r : table) {
    if (!r.ok) {
      printf("  %s\n", r.what.c_str());
      continue;
    }
    double worst = 0;
    int n = 0, near = 0;
    for (double t = calib::deg(0.1); t <= field; t += calib::deg(0.1), ++n) {
      const double e = std::fabs(r.radius(t) - (truth ? truth->radius(t) : ref.radius(t)));
      worst = std::max(worst, e);
      near += e <= 0.5;
    }
    const double dc =
        truth ? std::hypot(r.cx - truth->cx, r.cy - truth->cy) : std::hypot(r.cx - ref.cx, r.cy - ref.cy);
    // A model in the tangent of the incidence goes to infinity at 90 degrees.
    char off[32];
    if (worst < 1e6)
      snprintf(off, sizeof off, "%10.3f", worst);
    else
      snprintf(off, sizeof off, "%10s", "> 1e6");
    printf("  %-32s %8.2f %8.2f %8.2f %10.2f %s %9.1f%% %8.3f %8.3f\n", r.what.c_str(), r.cx, r.cy, r.f, dc,
           off, 100.0 * near / std::max(1, n), r.rms, r.secs);
  }
  if (!truth || covered_only) {
    // What the corners determine of the centre: OpenCV's own standard
    // deviation of it, and what the tangential terms, which a radial lens
    // has no place for, amount to at the frame's corners. A centre closer to
    // the reference than that is as close as these pictures can tell.
    const calib::OpenCvModel m = calib::opencv_standard(o, opt.board);
    double tangential = 0;
    for (double x : {-0.5, o.width - 0.5})
      for (double y : {-0.5, o.height - 0.5}) tangential = std::max(tangential, m.tangential_px(x, y));
    const double dx = ours.cx - m.cx, dy = ours.cy - m.cy;
    printf(
        "  The standard model's own standard deviation of its centre: %.2f px along x, %.2f along y; ours is "
        "%.2f, %.2f px from it (%.1f and %.1f of them). Its tangential terms move the frame's corners by up "
        "to %.2f px.\n",
        m.cx_sd, m.cy_sd, dx, dy, std::fabs(dx) / m.cx_sd, std::fabs(dy) / m.cy_sd, tangential);
    // The same model without them, which is the library's kind of lens.
    const Row& radial = table[3];
    double worst = 0;
    for (double t = calib::deg(0.1); t <= field; t += calib::deg(0.1))
      worst = std::max(worst, std::fabs(ours.radius(t) - radial.radius(t)));
    printf(
        "  Ours against the standard model, radial only: centre %.2f px, curve %.3f px over the covered "
        "field.\n",
        std::hypot(ours.cx - radial.cx, ours.cy - radial.cy), worst);
  }
  if (!truth) held_out(opt, o, same, used);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string data = argc > 1 ? argv[1] : "/usr/share/doc/opencv-doc/examples/data";
  const std::string work = argc > 2 ? argv[2] : "/tmp/calibrate_vs_opencv";
  for (const char* side : {"left", "right"}) {
    const std::vector<std::string> paths = files(data + "/" + side + "[0-9]*.jpg");
    if (paths.empty())
      printf("opencv-%s: no pictures in %s (Debian: opencv-doc)\n", side, data.c_str());
    else
      compare(std::string("opencv-") + side, paths, 9, 6, nullptr);
  }
  // ViSP's four photographs of a grid of 6x6 dots, 640x480 (Debian's
  // visp-images-data, GPL-2 by its copyright file).
  const std::string visp = argc > 3 ? argv[3] : "/usr/share/visp-images-data/ViSP-images/calibration";
  const std::vector<std::string> grid = files(visp + "/grid36-[0-9]*.pgm");
  if (grid.empty())
    printf("\nvisp-grid36: no pictures in %s (Debian: visp-images-data)\n", visp.c_str());
  else
    compare("visp-grid36 (dots)", grid, 6, 6, nullptr, false, true);
  // Boards rendered through real fisheye profiles (Lensfun's database, CC
  // BY-SA 3.0), 14 shots and 6 across the rim, at 800 x 800.
  mkdir(work.c_str(), 0777);
  struct Profile {
    const char* name;
    const char* maker;
    const char* model;
  } profiles[] = {{"equidistant", "Samyang", "Samyang 7.5mm f/3.5 UMC Fish-eye MFT"},
                  {"equisolid", "Olympus", "Olympus M.Zuiko Digital ED 8mm f/1.8 Fisheye Pro"},
                  {"stereographic", "Samyang", "Samyang 8mm f/2.8 UMC Fish-eye"},
                  {"action-camera", "GoPro", "HD2"}};
  for (const Profile& p : profiles) {
    const std::string dir = work + "/" + p.name;
    const std::string cmd =
        std::string("rm -rf '") + dir + "' && " + SCENE_TOOL +
        " --board 8x6 --size 800x800 --true-center 398.7,402.4 --shots 14 --rim 6 --noise 2"
        " --blur 0.7 --lensfun '" +
        p.maker + "' '" + p.model + "' '" + dir + "' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      printf("\nlensfun-%s: could not render the shots (dewarp-scene built without Lensfun?)\n", p.name);
      continue;
    }
    const Truth truth = read_truth(dir + "/truth.json");
    if (truth.ok)
      compare(std::string("lensfun-") + p.name + " (" + p.model + ")", files(dir + "/shot-*.png"), 8, 6,
              &truth);
  }
  // A narrow lens that fills the frame (700 px focal length, 78 degrees
  // across the diagonal): its focal length is told from its boards'
  // distance only by their perspective, so the curve is only as sure as the
  // boards are tilted. At the generator's tilt of up to 35 degrees and at
  // up to 60, as a user would hold them.
  for (const char* tilt : {"35", "60"}) {
    const std::string dir = work + "/narrow-tilt" + tilt;
    const std::string cmd = std::string("rm -rf '") + dir + "' && " + SCENE_TOOL +
                            " --board 8x6 --size 800x600 --true-center 401.3,298.6 --poly 700,80 --fov 90"
                            " --shots 12 --rim 4 --noise 2 --blur 0.7 --tilt " +
                            tilt + " '" + dir + "' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      printf("\nnarrow: could not render the shots\n");
      continue;
    }
    const Truth truth = read_truth(dir + "/truth.json");
    if (truth.ok)
      compare(std::string("narrow lens, boards tilted up to ") + tilt + " degrees",
              files(dir + "/shot-*.png"), 8, 6, &truth, true);
  }
  // ChArUco boards through the generator's fisheye (185 degrees, radius 400
  // px), 14 shots and 6 across the rim: its boards shrink to markers of 8 px
  // and less towards the rim, where the corners come from the saddle points
  // the markers read lead to.
#ifdef CALIBRATE_CHARUCO
  {
    const std::string dir = work + "/charuco-fisheye";
    const std::string cmd =
        std::string("rm -rf '") + dir + "' && " + SCENE_TOOL +
        " --board 8x6 --charuco 4x4_50 --size 800x800 --true-center 398.7,402.4 --shots 14"
        " --rim 6 --noise 2 --blur 0.7 '" +
        dir + "' > /dev/null 2>&1";
    const Truth truth = std::system(cmd.c_str()) == 0 ? read_truth(dir + "/truth.json") : Truth{};
    if (truth.ok)
      compare("charuco-fisheye (the generator's, 4x4_50)", files(dir + "/shot-*.png"), 8, 6, &truth, false,
              false, "4x4_50");
    else
      printf("\ncharuco-fisheye: could not render the shots\n");
  }
#endif
  printf(
      "\n(time: ours from the files to the lens; OpenCV's fits alone, its own corners with their finding)\n");
  return 0;
}
