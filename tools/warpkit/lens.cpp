/*
 * Models how a fisheye lens maps the angle from its axis to a distance from the image centre, and
 * prepares the same lens for the dewarp library. A LensParams gets its radius table from text or
 * from the built-in curve; to_init then passes it to the library, while LensTruth computes the
 * mapping in floating point. LensTruth::radius and LensTruth::angle are inverses within the lens's
 * range, and both switch on the mode set at construction. Angles are in radians, but radius tables
 * are indexed by whole degrees.
 */
#include "lens.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace warpkit {
namespace {
constexpr double kPi = 3.14159265358979323846;
// Not a library model: marks the polynomial lens.
constexpr uint32_t kPolynomial = 0x100;
constexpr uint32_t kSampled = 0x101;
double rad(double deg) { return deg * kPi / 180.0; }
}  // namespace

// The built-in curve is r = 2f sin(angle / 2), with f chosen so that half the field of view lands
// on lens->radius. For 180 degrees and radius 1000, f is 707.1, the table has 91 entries and the
// last is 1000. An existing table is kept, and so is a non-zero focal.
void fill_builtin_lut(LensParams* lens) {
  const double half = rad(lens->fov_deg * 0.5);
  const double f = lens->radius / (2.0 * std::sin(half * 0.5));
  bool generated = false;
  if (lens->lut.empty()) {
    // Degrees 0 .. fov / 2, as many entries as the library reads.
    int total = static_cast<int>(1.0 + lens->fov_deg * 0.5);
    for (int i = 0; i < total; ++i)
      lens->lut.push_back(static_cast<int32_t>(std::lround(2.0 * f * std::sin(rad(i) * 0.5))));
    generated = true;
  }
  // Zero means not given. Entry 1 is the radius at one degree, so a caller's table with 12 there
  // gives 12 * 180 / pi = 687.5, stored as 688.
  if (lens->focal == 0) {
    // A table of the caller's own: its slope at the centre, in pixels per radian.
    double slope = lens->lut.size() > 1 ? lens->lut[1] * 180.0 / kPi : f;
    lens->focal = static_cast<int>(std::lround(generated ? f : slope));
  }
}

bool parse_lut_text(const std::string& text, const std::string& name, std::vector<int32_t>* lut,
                    std::string* err) {
  std::istringstream in(text);
  lut->clear();
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    auto hash = line.find('#');
    // Cuts off a comment; commas then become spaces, so "0, 12 # edge" yields 0 and 12.
    if (hash != std::string::npos) line.resize(hash);
    for (char& c : line)
      if (c == ',') c = ' ';
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      char* end = nullptr;
      // strtol sets errno on overflow but never clears it, so an old value would reject a good
      // number.
      errno = 0;
      long v = std::strtol(w.c_str(), &end, 10);
      if (*end != 0 || errno != 0 || v < 0 || v > 100000) {
        *err = name + ":" + std::to_string(lineno) + ": not a radius in pixels: " + w;
        return false;
      }
      lut->push_back(static_cast<int32_t>(v));
    }
  }
  if (lut->size() < 2) {
    *err = name + ": a radius table needs at least two entries";
    return false;
  }
  return true;
}

bool read_lut_file(const std::string& path, std::vector<int32_t>* lut, std::string* err) {
  std::ifstream in(path);
  if (!in) {
    *err = path + ": cannot open";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_lut_text(ss.str(), path, lut, err);
}

dewarp_init_t to_init(const LensParams& lens) {
  dewarp_init_t init{};
  init.projection_mode = lens.projection;
  init.max_fov = static_cast<float>(lens.fov_deg);
  init.max_radius = lens.radius;
  init.pre_main_width = lens.width;
  init.pre_main_height = lens.height;
  init.lens_center_x = lens.center_x;
  init.lens_center_y = lens.center_y;
  init.focal_length = lens.focal;
  // Borrowed, not copied: lens must outlive the use of init, and its table must not be resized
  // meanwhile.
  init.radius_lut = lens.lut.empty() ? nullptr : lens.lut.data();
  return init;
}

LensTruth::LensTruth(const LensParams& lens) : mode_(lens.projection) {
  const double full = rad(lens.fov_deg);
  switch (mode_) {
    case PROJECTION_STEREOGRAPHIC:
      // Solves radius = 2f tan(angle / 2) at the edge of the field: 180 degrees and radius 1000
      // give f = 500. The default case does the same for radius = f * angle, giving 636.6.
      f_ = lens.radius * 0.5 / std::tan(full * 0.25);
      break;
    case PROJECTION_LOOKUP_TABLE:
      f_ = lens.focal;
      for (int32_t r : lens.lut) lut_.push_back(r);
      break;
    default:
      f_ = 2.0 * lens.radius / full;
      break;
  }
  max_theta_ = full * 0.5;
}

// k holds the coefficients of the odd powers: k[0] * a + k[1] * a^3 + k[2] * a^5 and so on. The
// first is therefore the slope at the axis, kept as f_.
LensTruth LensTruth::polynomial(const std::vector<double>& k, double max_theta) {
  LensTruth t;
  t.mode_ = kPolynomial;
  t.poly_ = k;
  t.f_ = k.empty() ? 0.0 : k[0];
  t.max_theta_ = max_theta;
  return t;
}

// Sample i is the radius at angle i * step. At least two samples are needed, as radius() takes its
// end slope from the last two.
LensTruth LensTruth::sampled(const std::vector<double>& radius, double step) {
  LensTruth t;
  t.mode_ = kSampled;
  t.poly_ = radius;
  t.step_ = step;
  t.f_ = radius.size() > 1 ? radius[1] / step : 0.0;
  t.max_theta_ = step * static_cast<double>(radius.size() - 1);
  return t;
}

double LensTruth::radius(double theta) const {
  const double a = std::fabs(theta);
  double r;
  switch (mode_) {
    case kSampled: {
      // Catmull-Rom through the samples, mirrored about the axis (the curve
      // is odd) and continued straight past the last one.
      const long n = static_cast<long>(poly_.size());
      const double x = a / step_;
      const double last = poly_[static_cast<size_t>(n - 1)], slope = last - poly_[static_cast<size_t>(n - 2)];
      if (x >= static_cast<double>(n - 1)) {
        r = last + (x - static_cast<double>(n - 1)) * slope;
        break;
      }
      // Here k is at most n - 2, so the four points run from index -1 to n; at() supplies the two
      // that lie outside the samples.
      const long k = static_cast<long>(x);
      const double u = x - static_cast<double>(k);
      auto at = [&](long i) {
        if (i < 0) return -poly_[static_cast<size_t>(-i)];
        if (i >= n) return last + static_cast<double>(i - n + 1) * slope;
        return poly_[static_cast<size_t>(i)];
      };
      const double p0 = at(k - 1), p1 = at(k), p2 = at(k + 1), p3 = at(k + 2);
      // Samples 0, 10, 20, 28 at x = 1.5 give k = 1, u = 0.5 and r = 15.125.
      r = p1 + 0.5 * u * (p2 - p0 + u * (2 * p0 - 5 * p1 + 4 * p2 - p3 + u * (3 * (p1 - p2) + p3 - p0)));
      break;
    }
    case kPolynomial: {
      r = 0;
      const double a2 = a * a;
      double p = a;
      for (double k : poly_) r += k * p, p *= a2;
      break;
    }
    case PROJECTION_STEREOGRAPHIC:
      r = 2.0 * f_ * std::tan(a * 0.5);
      break;
    case PROJECTION_LOOKUP_TABLE: {
      // The table is the lens: straight lines between its whole degrees,
      // one pixel per degree past its end.
      double d = a * 180.0 / kPi;
      // With a table of 0, 12, 25, an angle of 1.5 degrees gives 12 + 13 * 0.5 = 18.5, and 4
      // degrees, two past the end, gives 27.
      auto i = static_cast<size_t>(d);
      if (i + 1 < lut_.size()) {
        r = lut_[i] + (lut_[i + 1] - lut_[i]) * (d - static_cast<double>(i));
      } else {
        r = lut_.back() + (d - static_cast<double>(lut_.size() - 1));
      }
      break;
    }
    default:
      r = f_ * a;
      break;
  }
  // The curve was evaluated for the absolute angle; the sign is put back here, as angle() does for
  // its radius.
  return theta < 0 ? -r : r;
}

double LensTruth::angle(double r) const {
  const double a = std::fabs(r);
  double t;
  switch (mode_) {
    case kSampled:
    case kPolynomial: {
      // The radius grows with the angle: bisection is slow but cannot stray.
      double lo = 0, hi = max_theta_ * 1.5 + 0.1;
      while (radius(hi) < a && hi < 10.0) hi *= 1.5;
      // Sixty halvings bring an interval of 15 radians down to about 1e-17. A radius that even hi
      // does not reach ends up at hi.
      for (int i = 0; i < 60; ++i) {
        double mid = 0.5 * (lo + hi);
        (radius(mid) < a ? lo : hi) = mid;
      }
      t = 0.5 * (lo + hi);
      break;
    }
    case PROJECTION_STEREOGRAPHIC:
      t = 2.0 * std::atan(a * 0.5 / f_);
      break;
    case PROJECTION_LOOKUP_TABLE: {
      // Finds the segment whose upper entry reaches a. In the table 0, 12, 25, a radius of 18.5
      // stops at i = 1 and gives 1 + 6.5 / 13 = 1.5 degrees. The span test avoids dividing by zero
      // when the first two entries are equal.
      size_t i = 0;
      while (i + 1 < lut_.size() && lut_[i + 1] < a) ++i;
      double d;
      if (i + 1 < lut_.size()) {
        double span = lut_[i + 1] - lut_[i];
        d = static_cast<double>(i) + (span > 0 ? (a - lut_[i]) / span : 0.0);
      } else {
        d = static_cast<double>(lut_.size() - 1) + (a - lut_.back());
      }
      t = rad(d);
      break;
    }
    default:
      t = a / f_;
      break;
  }
  return r < 0 ? -t : t;
}

// The three known names are also accepted by parse_projection; LensTruth's private modes come out
// as "unknown", which is not.
const char* projection_name(uint32_t mode) {
  switch (mode) {
    case PROJECTION_EQUIDISTANT:
      return "equidistant";
    case PROJECTION_STEREOGRAPHIC:
      return "stereographic";
    case PROJECTION_LOOKUP_TABLE:
      return "lut";
    default:
      return "unknown";
  }
}

// Leaves *mode unchanged when the word is not recognised.
bool parse_projection(const std::string& s, uint32_t* mode) {
  if (s == "equidistant" || s == "0")
    *mode = PROJECTION_EQUIDISTANT;
  else if (s == "stereographic" || s == "1")
    *mode = PROJECTION_STEREOGRAPHIC;
  else if (s == "lut" || s == "lookup-table" || s == "2")
    *mode = PROJECTION_LOOKUP_TABLE;
  else
    return false;
  return true;
}

}  // namespace warpkit
