/*
 * Measures how far a fitted lens lies from the known one by walking rings of growing angle and
 * comparing where the two curves and centres put the same ray. Both JSON files are loaded first;
 * if either fails, the result goes back with ok still false and the reason in why. One pass over
 * the rings gathers the curve share, the area share and the worst distance, and ok is set last.
 */
#include "truth_check.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lens_curve.h"

namespace calib {
namespace {

bool load(const std::string& path, nlohmann::json* j, std::string* why) {
  std::ifstream in(path);
  *j = nlohmann::json::parse(in, nullptr, false);
  if (j->is_discarded()) {
    *why = path + ": not readable JSON";
    return false;
  }
  return true;
}

// Radius at d degrees from a curve sampled every quarter degree.
double at(const nlohmann::json& curve, double d) {
  const size_t n = curve.size();
  double p = d / 0.25;
  size_t i = static_cast<size_t>(p);
  // The last sample has no right neighbour, so the final segment serves there: with 361 samples, d
  // = 90 gives p = 360, i drops to 359 and the fraction becomes 1, which lands on the last sample.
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
  // Rings stop at the shorter of the two curves' ranges.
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
    for (int j = 0; j < k; ++j) {
      double ph = 2 * kPi * j / k;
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

}  // namespace calib
