// The lens as the tools know it: the description handed to dewarp_init, and
// an independent double-precision model of the same lens that the scene
// generator uses as ground truth (so the library is judged against geometry
// it did not compute itself).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dewarp.h"

namespace warpkit {

struct LensParams {
  uint32_t projection = PROJECTION_EQUIDISTANT;
  double fov_deg = 185.0;  // full field of view
  int radius = 1000;       // image-circle radius at fov / 2 (not used by the table model)
  int width = 2048;        // pre-main buffer
  int height = 2048;
  int center_x = 1024;  // lens centre in the pre-main buffer
  int center_y = 1024;
  int focal = 0;             // table model only
  std::vector<int32_t> lut;  // table model only: radius per whole degree 0 .. fov / 2
};

// Fills the table-model fields from a built-in lens curve when they are
// empty: an equisolid-like curve r = 2 f sin(theta / 2) through `radius` at
// fov / 2, whole pixels per degree, and its focal length (the slope at the
// centre). A curve that real fisheyes follow closely and that neither of the
// two closed-form models matches.
void fill_builtin_lut(LensParams* lens);

// Reads a radius table: whole numbers separated by blanks, commas or line
// ends; '#' starts a comment. Returns false with a reason.
bool read_lut_file(const std::string& path, std::vector<int32_t>* lut, std::string* err);
// The same from the file's text; `name` leads the messages.
bool parse_lut_text(const std::string& text, const std::string& name, std::vector<int32_t>* lut,
                    std::string* err);

// The init record for the library. The record points into lens->lut, which
// must outlive the library's use of it.
dewarp_init_t to_init(const LensParams& lens);

// Ground truth in double precision, with the true value of pi.
class LensTruth {
 public:
  explicit LensTruth(const LensParams& lens);
  // A lens none of the library's closed forms describes: an odd polynomial
  // r = k[0] theta + k[1] theta^3 + k[2] theta^5 + ..., seen up to
  // max_theta (radians, beyond 90 degrees for lenses wider than 180). The
  // polynomial must grow over that range.
  static LensTruth polynomial(const std::vector<double>& k, double max_theta);
  // A lens known by its radius every `step` radians from the axis (a real
  // lens's profile, radius[0] = 0 and growing), a cubic through the samples,
  // seen up to the last one.
  static LensTruth sampled(const std::vector<double>& radius, double step);
  double radius(double theta) const;  // incidence angle (radians) -> image radius (pixels)
  double angle(double r) const;       // image radius -> incidence angle
  double focal() const { return f_; }
  // Largest incidence angle that lands inside the image circle.
  double max_theta() const { return max_theta_; }

 private:
  LensTruth() = default;
  uint32_t mode_ = PROJECTION_EQUIDISTANT;
  double f_ = 0;
  std::vector<double> poly_;  // odd coefficients of the polynomial lens, or the sampled lens's radii
  double step_ = 0;           // the sampled lens's spacing
  double max_theta_ = 0;
  std::vector<double> lut_;  // radius per degree
};

const char* projection_name(uint32_t mode);
// "equidistant", "stereographic", "lut" (also 0, 1, 2). False when unknown.
bool parse_projection(const std::string& s, uint32_t* mode);

}  // namespace warpkit
