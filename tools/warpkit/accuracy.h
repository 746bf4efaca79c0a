// How far the warp grids stray from the exact geometry: for every output
// pixel of a view, the distance between the source position the engine model
// samples and the fisheye point the library's exact point mapping gives.
#pragma once

#include <string>
#include <vector>

#include "lens.h"
#include "views.h"

namespace warpkit {

struct Accuracy {
  int areas = 0;     // areas the view call wrote
  long pixels = 0;   // output pixels measured
  long outside = 0;  // pixels whose exact source lies outside the image circle or the buffer (not measured)
  double max = 0;    // largest distance, fisheye pixels
  double p99 = 0;    // 99th percentile
  double mean = 0;
  int worst_x = 0, worst_y = 0;  // output pixel of the largest distance
  // Measured pixels whose exact source lies outside the input rectangle of
  // their own area, which the engine cannot read: the rectangle the library
  // chose is short, not the grid.
  long off_rect = 0;
  double max_in_rect = 0;  // largest distance over the other pixels
};

// Measures one view; the library must be initialised with `lens`. When
// `error_map` is given it receives the distance of every output pixel
// (row-major, negative where not measured). False with a reason when the view
// call or the engine fails.
bool measure_view(Mode m, const ViewArgs& a, const LensParams& lens, Accuracy* out, std::string* err,
                  std::vector<float>* error_map = nullptr);

}  // namespace warpkit
