// The picture route of a calibration: the pictures read and their corners
// found (each picture on its own, the picture itself not kept), then the
// lens fitted to all of them, misread corners and a spoiling picture taken
// out, and the field found.
#pragma once

#include <string>
#include <vector>

#include "calibration.h"
#include "outputs.h"

namespace calib {

// What the pictures gave, picture by picture (their corners and surround;
// not the pictures themselves).
struct PictureSet {
  std::vector<Picture> pictures;
  int width = 0, height = 0;
};

// Reads every picture (as grey), finds its board and what it shows of the
// image circle; false with *err when a picture cannot be read or is not of
// the first one's size.
bool load_pictures(const std::vector<std::string>& paths, const BoardShape& board, PictureSet* set,
                   std::string* err);

struct PictureFitOptions {
  BoardShape board;
  int terms = 4;
  double fov_guess_deg = 190;  // first guess of the full field
  bool fov_guess_given = false;
  double fov_deg = 0;  // the full field to describe; 0: from the circle
  bool circle_given = false;
  Circle circle;  // when given
};

// The lens from the pictures, into *o (curve, centre, field, the pictures'
// errors and notes); false with *err when no lens can be made.
bool fit_pictures(const PictureFitOptions& opt, PictureSet set, Outcome* o, std::string* err);

}  // namespace calib
