/*
 * Turns incidence angles into image radii, by an odd polynomial with optional corrections or by a
 * monotone cubic through table rows, and searches such a curve for an angle or for its turn. The
 * searches go through the virtual radius() alone, so they serve either kind. Whole-degree samples
 * become the integer table, which model_distances takes back to compare with the curve beside two
 * fitted closed forms. A TableCurve gives 0 until set() has succeeded.
 */
#include "lens_curve.h"

#include <algorithm>
#include <cmath>

#include "lens.h"

namespace calib {

LensCurve::Reach LensCurve::reach(double r, double limit) const {
  // Steps of a twentieth of a degree while the curve grows, then bisection
  // within the step that passes r: any monotone start of the curve, however
  // it goes on beyond.
  Reach out;
  const double step = deg(0.05);
  double lo = 0, r_lo = radius(0);
  // The last step is cut to land on limit; lo then equals limit, which ends the loop.
  for (double t = step; lo < limit; t = std::min(limit, t + step)) {
    const double r_t = radius(t);
    // Tested before the turn, so an r at or below radius(0) counts as found and the bisection
    // closes in on angle 0.
    if (r_t >= r) {
      double hi = t;
      for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (radius(mid) < r ? lo : hi) = mid;
      }
      out.found = true;
      out.theta = 0.5 * (lo + hi);
      return out;
    }
    // A flat step counts as a turn too; lo is the last angle up to which the samples grew.
    if (r_t <= r_lo) {
      out.turn = lo;
      return out;
    }
    lo = t, r_lo = r_t;
  }
  return out;
}

// Returns the far end of the first step that fails to grow, where reach() reports the near end.
// The 1e-12 keeps rounding in the summed steps from skipping limit itself.
double LensCurve::first_fall(double limit) const {
  const double step = deg(0.1);
  double prev = radius(0);
  for (double t = step; t <= limit + 1e-12; t += step) {
    double r = radius(t);
    if (r <= prev) return t;
    prev = r;
  }
  return -1;
}

double per_degree_correction(const double* c, int n, double theta) {
  if (n <= 0 || theta <= 0) return 0;
  const double d = to_deg(theta);
  const int i = static_cast<int>(d);  // between degree i and i + 1
  // With c = {2, 5}, 1.5 degrees gives 2 + 3 * 0.5 = 3.5, and from 2 degrees on the result stays
  // 5.
  if (i >= n) return c[n - 1];
  const double lo = i == 0 ? 0.0 : c[i - 1];
  return lo + (c[i] - lo) * (d - i);
}

double OddPolynomial::radius(double theta) const {
  const double t2 = theta * theta;
  double p = theta, r = 0;
  for (double k : k_) r += k * p, p *= t2;
  return r + per_degree_correction(c_.data(), static_cast<int>(c_.size()), theta);
}

bool TableCurve::set(const std::vector<double>& theta, const std::vector<double>& r, std::string* err) {
  if (theta.size() != r.size() || theta.size() < 2) {
    *err = "a lens table needs at least two rows";
    return false;
  }
  if (theta[0] != 0 || r[0] != 0) {
    *err = "a lens table starts at angle 0 with height 0";
    return false;
  }
  // Written as negated comparisons so that a NaN is refused as well.
  for (size_t i = 1; i < theta.size(); ++i)
    if (!(theta[i] > theta[i - 1]) || !(r[i] > r[i - 1])) {
      *err = "row " + std::to_string(i + 1) + ": angle and image height must both grow from row to row";
      return false;
    }
  // Stored only after every check, so a refused table leaves the earlier one in place.
  t_ = theta, r_ = r;
  // Fritsch and Carlson's slopes: a cubic through monotone data that stays
  // monotone between the rows.
  const size_t n = t_.size();
  std::vector<double> d(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) d[i] = (r_[i + 1] - r_[i]) / (t_[i + 1] - t_[i]);
  m_.assign(n, 0);
  m_[0] = d[0];
  m_[n - 1] = d[n - 2];
  for (size_t i = 1; i + 1 < n; ++i) m_[i] = (d[i - 1] + d[i]) * 0.5;
  for (size_t i = 0; i + 1 < n; ++i) {
    double a = m_[i] / d[i], b = m_[i + 1] / d[i];
    double s = a * a + b * b;
    // Slopes outside the circle of radius 3 are scaled back onto it. Secants 1 and 9 start with
    // slopes 1, 5, 9; the first interval has s = 26, so its slopes become about 0.59 and 2.94.
    // This can lower m_[0], which focal() returns.
    if (s > 9) {
      double tau = 3 / std::sqrt(s);
      m_[i] = tau * a * d[i];
      m_[i + 1] = tau * b * d[i];
    }
  }
  return true;
}

double TableCurve::radius(double theta) const {
  if (t_.empty()) return 0;
  if (theta <= 0) return m_[0] * theta;
  if (theta >= t_.back()) return r_.back() + m_.back() * (theta - t_.back());
  // The last row at or before theta; the two returns above guarantee that row i + 1 exists.
  size_t i = static_cast<size_t>(std::upper_bound(t_.begin(), t_.end(), theta) - t_.begin()) - 1;
  double h = t_[i + 1] - t_[i], s = (theta - t_[i]) / h;
  double h00 = (2 * s - 3) * s * s + 1, h10 = ((s - 2) * s + 1) * s, h01 = (3 - 2 * s) * s * s,
         h11 = (s - 1) * s * s;
  return h00 * r_[i] + h10 * h * m_[i] + h01 * r_[i + 1] + h11 * h * m_[i + 1];
}

double TableCurve::focal() const { return m_.empty() ? 0 : m_[0]; }

std::vector<int32_t> library_table(const LensCurve& c, double max_fov_deg, int* raised) {
  // The library reads the degrees 0 .. integer part of max_fov / 2.
  const int total = static_cast<int>(1.0 + static_cast<float>(max_fov_deg) * 0.5);
  std::vector<int32_t> t(static_cast<size_t>(total));
  *raised = 0;
  for (int i = 0; i < total; ++i) {
    long v = std::lround(c.radius(deg(i)));
    // Compared with the entry already raised, so raises carry on: rounded radii 0, 5, 5, 5 become
    // 0, 5, 6, 7 with *raised at 2.
    if (i > 0 && v <= t[static_cast<size_t>(i - 1)]) {
      v = t[static_cast<size_t>(i - 1)] + 1;
      ++*raised;
    }
    t[static_cast<size_t>(i)] = i == 0 ? 0 : static_cast<int32_t>(v);
  }
  return t;
}

std::vector<ModelDistance> model_distances(const LensCurve& c, double field,
                                           const std::vector<int32_t>& table) {
  std::vector<double> th, r;
  for (double t = 0; t <= field + 1e-12; t += deg(0.1)) th.push_back(t), r.push_back(c.radius(t));
  auto measure = [&](ModelDistance* m, auto model) {
    double sum = 0;
    for (size_t i = 0; i < th.size(); ++i) {
      double e = std::fabs(model(th[i]) - r[i]);
      m->max_px = std::max(m->max_px, e);
      sum += e * e;
    }
    m->rms_px = std::sqrt(sum / static_cast<double>(th.size()));
  };
  // One free parameter each, linear in it: r = f g(theta), f = sum(r g) / sum(g g).
  auto best_f = [&](auto g) {
    double a = 0, b = 0;
    for (size_t i = 0; i < th.size(); ++i) a += r[i] * g(th[i]), b += g(th[i]) * g(th[i]);
    return b > 0 ? a / b : 0.0;
  };
  std::vector<ModelDistance> out;
  ModelDistance eq;
  eq.model = "equidistant";
  auto g_eq = [](double t) { return t; };
  eq.param = best_f(g_eq);
  eq.max_radius = static_cast<int>(std::lround(eq.param * field));
  measure(&eq, [&](double t) { return eq.param * t; });
  out.push_back(eq);

  ModelDistance st;
  st.model = "stereographic";
  // The tangent of half the angle diverges here. The entry is still added, with its distances left
  // at 0, so usable must be read first.
  if (field >= kPi - 1e-9) {
    st.usable = false;
    st.why = "its radius is infinite at 180 degrees of incidence (a 360-degree field)";
  } else {
    auto g_st = [](double t) { return 2 * std::tan(t * 0.5); };
    st.param = best_f(g_st);
    st.max_radius = static_cast<int>(std::lround(st.param * g_st(field)));
    measure(&st, [&](double t) { return st.param * g_st(t); });
  }
  out.push_back(st);

  ModelDistance lut;
  lut.model = "lookup-table";
  warpkit::LensParams table_lens;
  table_lens.projection = 2;
  table_lens.lut = table;
  // The focal length is rounded to whole pixels, and param reports that rounded value.
  table_lens.focal = static_cast<int>(std::lround(c.focal()));
  table_lens.fov_deg = to_deg(field) * 2;
  const warpkit::LensTruth as_library(table_lens);
  lut.param = table_lens.focal;
  measure(&lut, [&](double t) { return as_library.radius(t); });
  out.push_back(lut);
  return out;
}

}  // namespace calib
