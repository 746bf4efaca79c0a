// The lens curve a calibration produces: image radius in pixels against the
// incidence angle in radians, measured from the optical axis, up to the
// lens's field (beyond 90 degrees where the lens sees behind itself), and
// what can be said about it: the library's table, and how far each of the
// library's closed-form models would stray from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace calib {

constexpr double kPi = 3.14159265358979323846;
inline double deg(double d) { return d * kPi / 180.0; }
inline double to_deg(double r) { return r * 180.0 / kPi; }

class LensCurve {
 public:
  virtual ~LensCurve() = default;
  virtual double radius(double theta) const = 0;
  // Slope at the axis in pixels per radian: the focal length of the lens.
  virtual double focal() const = 0;
  // Where the curve, growing from the axis, first reaches radius r, up to
  // the angle limit: found, or where it stopped growing first (turn) when
  // it turns before, or neither when it grows throughout and stays short.
  struct Reach {
    bool found = false;
    double theta = 0;  // found: the angle of radius r
    double turn = -1;  // not found: the angle where the curve stops growing, or -1
  };
  Reach reach(double r, double limit) const;
  // First angle in (0, limit] where the curve stops growing, or a negative
  // value when it grows throughout.
  double first_fall(double limit) const;
};

// r = k[0] t + k[1] t^3 + k[2] t^5 + ...: odd, so the curve is symmetric about
// the axis and has no image offset at the centre; optionally plus a
// correction per whole degree (c[0] at 1 degree, c[1] at 2 ..., 0 at the
// axis, straight in between, the last one kept beyond).
double per_degree_correction(const double* c, int n, double theta);

class OddPolynomial : public LensCurve {
 public:
  explicit OddPolynomial(std::vector<double> k, std::vector<double> per_degree = {})
      : k_(std::move(k)), c_(std::move(per_degree)) {}
  double radius(double theta) const override;
  double focal() const override { return k_.empty() ? 0 : k_[0]; }
  const std::vector<double>& coefficients() const { return k_; }
  const std::vector<double>& per_degree() const { return c_; }

 private:
  std::vector<double> k_, c_;
};

// Through given points (angle, radius), monotone cubic between them (the
// curve cannot wiggle between a maker's table rows); the first point must be
// (0, 0). Beyond the last point it continues with the last slope.
class TableCurve : public LensCurve {
 public:
  // False with *err unless the angles and radii both grow strictly.
  bool set(const std::vector<double>& theta, const std::vector<double>& r, std::string* err);
  double radius(double theta) const override;
  double focal() const override;

 private:
  std::vector<double> t_, r_, m_;
};

// The library's table: whole pixels for the whole degrees 0 .. max_fov / 2,
// as many as the library reads for that field. Each entry is the curve's
// radius rounded, raised where needed to one pixel above the one before
// (the library refuses a table that does not grow); *raised counts those.
std::vector<int32_t> library_table(const LensCurve& c, double max_fov_deg, int* raised);

// How far a model stays from the curve over [0, field]: the largest and the
// root-mean-square difference of radius, sampled every tenth of a degree.
struct ModelDistance {
  const char* model = "";
  bool usable = true;  // false: the model cannot reach the field at all
  std::string why;     // when not usable
  double param = 0;    // equidistant, stereographic: best focal length
  int max_radius = 0;  // the init record's max_radius for that focal length
  double max_px = 0, rms_px = 0;
};

// Equidistant and stereographic fitted by least squares (their one free
// parameter), and the table model as the library interpolates `table`.
std::vector<ModelDistance> model_distances(const LensCurve& c, double field,
                                           const std::vector<int32_t>& table);

}  // namespace calib
