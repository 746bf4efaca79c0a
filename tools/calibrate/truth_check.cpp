/*
 * Judges a lens calibration in two ways: against the known lens of a generated set, from two JSON
 * files, and against OpenCV's standard model fitted to the same corners. The first way samples
 * both radial curves over their common field and turns the distances into shares within half a
 * pixel. The second builds an OpenCvModel whose radius() is then compared with the calibrated
 * curve. Both results start with ok false and set it last, so an early return reads as failure.
 */
#include "truth_check.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>

#include "lens_curve.h"

namespace calib {
namespace {

bool load(const std::string& path, nlohmann::json* j, std::string* why) {
  std::ifstream in(path);
  *j = nlohmann::json::parse(in, nullptr, false);
  // Parsing runs with exceptions off, so a missing file and malformed text both arrive here as a
  // discarded value.
  if (j->is_discarded()) {
    *why = path + ": not readable JSON";
    return false;
  }
  return true;
}

// Radius at d degrees from a curve sampled every quarter degree.
double at(const nlohmann::json& curve, double d) {
  const size_t n = curve.size();
  // At d = 10.1, p is 40.4, which gives 0.6 of sample 40 plus 0.4 of sample 41.
  double p = d / 0.25;
  size_t i = static_cast<size_t>(p);
  // From the last sample on, the final segment is extended in a straight line; this needs at least
  // two samples.
  if (i + 1 >= n) i = n - 2;
  double a = curve[i][1].get<double>(), b = curve[i + 1][1].get<double>();
  return a + (b - a) * (p - static_cast<double>(i));
}

}  // namespace

TruthCheck check_against_truth(const std::string& truth_path, const std::string& report_path) {
  TruthCheck c;
  nlohmann::json t, r;
  if (!load(truth_path, &t, &c.why) || !load(report_path, &r, &c.why)) return c;
  const auto& tc = t["curve"];
  const auto& fc = r["curve"];
  // Stops at the smaller of the two fields, so neither curve is judged beyond its own range.
  const double field = std::min(t["max_theta_deg"].get<double>(), fc.back()[0].get<double>());
  const double tx = t["center_x"], ty = t["center_y"], fx = r["center_x"], fy = r["center_y"];
  c.centre_error_px = std::hypot(tx - fx, ty - fy);
  long n = 0, near = 0, cn = 0, cnear = 0;
  const int rings = 400;
  for (int i = 1; i <= rings; ++i) {
    double d = field * i / rings;
    double rt = at(tc, d), rf = at(fc, d);
    ++cn;
    cnear += std::fabs(rt - rf) <= 0.5;
    // Points along the ring in proportion to its length: even by area.
    int k = static_cast<int>(2 * kPi * rt / 4) + 1;
    // A ring of 100 px radius gets 158 points, about 4 px apart.
    for (int j = 0; j < k; ++j) {
      double ph = 2 * kPi * j / k;
      // Both points share the same azimuth, so e combines the centre offset with the radius
      // difference.
      double e = std::hypot(tx + rt * std::cos(ph) - fx - rf * std::cos(ph),
                            ty + rt * std::sin(ph) - fy - rf * std::sin(ph));
      ++n;
      near += e <= 0.5;
      c.worst_px = std::max(c.worst_px, e);
    }
  }
  c.within_half_px = static_cast<double>(near) / static_cast<double>(n);
  c.curve_within_half_px = static_cast<double>(cnear) / static_cast<double>(cn);
  int shot = t.value("misprinted_shot", 0);
  if (shot > 0) {
    char name[32];
    snprintf(name, sizeof name, "shot-%02d.png", shot);
    c.misprinted = name;
  }
  c.ok = true;
  return c;
}

double OpenCvModel::radius(double theta) const {
  const double x = std::tan(theta), x2 = x * x;
  // dist[2] and dist[3] are tangential and left to tangential_px(), hence the jump to dist[4].
  return 0.5 * (fx + fy) * x * (1 + dist[0] * x2 + dist[1] * x2 * x2 + dist[4] * x2 * x2 * x2);
}

double OpenCvModel::tangential_px(double x, double y) const {
  const double u = (x - cx) / fx, v = (y - cy) / fy, r2 = u * u + v * v, p1 = dist[2], p2 = dist[3];
  return std::hypot(fx * (2 * p1 * u * v + p2 * (r2 + 2 * u * u)),
                    fy * (p1 * (r2 + 2 * v * v) + 2 * p2 * u * v));
}

OpenCvModel opencv_standard(const Outcome& o, const BoardShape& board, int flags) {
  OpenCvModel m;
  std::vector<std::vector<cv::Point3f>> obj;
  std::vector<std::vector<cv::Point2f>> img;
  for (size_t i = 0; i < o.pictures.size(); ++i) {
    if (i >= o.theta.size() || o.theta[i].empty()) continue;  // not in the final fit
    const Picture& p = o.pictures[i];
    std::vector<cv::Point3f> b;
    for (size_t c = 0; c < p.corners.size(); ++c) {
      const cv::Point3d q = board_point(p, c, board);
      b.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y), 0.f);
    }
    obj.push_back(b), img.push_back(p.corners);
  }
  if (obj.size() < 3) return m;
  cv::Mat K, D, sd_in, sd_ex, per_view;
  std::vector<cv::Mat> rv, tv;
  m.rms =
      cv::calibrateCamera(obj, img, cv::Size(o.width, o.height), K, D, rv, tv, sd_in, sd_ex, per_view, flags);
  // Ordered fx, fy, cx, cy, then the distortion.
  m.cx_sd = sd_in.at<double>(2), m.cy_sd = sd_in.at<double>(3);
  m.cx = K.at<double>(0, 2), m.cy = K.at<double>(1, 2), m.fx = K.at<double>(0, 0), m.fy = K.at<double>(1, 1);
  m.dist.assign(D.begin<double>(), D.end<double>());
  // radius() reads index 4, so a shorter vector is padded with zeros.
  m.dist.resize(5, 0.0);
  m.ok = true;
  return m;
}

double covered_curve_gap(const Outcome& o, const OpenCvModel& m) {
  double worst = 0;
  // The slack lets the last angle be reached despite rounding in the summed steps.
  for (double t = 0; t <= o.covered + 1e-9; t += deg(0.1))
    worst = std::max(worst, std::fabs(o.curve->radius(t) - m.radius(t)));
  return worst;
}

}  // namespace calib
