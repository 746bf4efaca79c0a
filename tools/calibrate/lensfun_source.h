// The lens from a Lensfun profile instead of pictures: the database's curve
// for the picture size, focal length and crop factor given, as the outcome
// every output is written from.
#pragma once

#include <string>

#include "lens_curve.h"
#include "outputs.h"

namespace calib {

struct LensfunRequest {
  std::string maker, model;
  double focal_mm = 0;  // 0: the lens's only focal length
  double crop = 0;      // 0: the profile's crop factor
  int width = 0, height = 0;
  double fov = 0;  // full field to describe; 0: as far as the profile goes
};

// Fills *o or gives *err.
bool outcome_from_lensfun(const LensfunRequest& r, Outcome* o, std::string* err);

// --list-lensfun: the database's fisheye lenses on stdout.
int list_lensfun();

}  // namespace calib
