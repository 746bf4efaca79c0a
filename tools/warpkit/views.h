// The thirteen view modes of the library as the tools drive them: their names
// on the command line, the arguments each takes, the view call that makes
// their warp vectors, and the library's own exact mapping of one output pixel
// back into the fisheye image.
#pragma once

#include <string>

#include "dewarp.h"
#include "view_table.h"

namespace warpkit {

// The modes, their arguments and their calls are the table of view_table.h.
inline const ModeInfo* find_mode(const std::string& name) { return find_mode(name.c_str()); }

// The caller-owned memory of one view: up to four areas, each with its own
// two tables.
struct VectorSet {
  warp_vector_t v[4];
  int16_t tables[8][WARP_MAP_TABLE_BYTES / 2];
  int count = 0;
  VectorSet();
  void reset();  // sets every record's table addresses again
};

// Calls the mode's view function; returns its result (areas written or -1).
// Sub-region calls also fill the angle or ROI they report when asked.
int make_view(Mode m, const ViewArgs& a, VectorSet* set, fpoint_t* roi_out = nullptr,
              pantilt_angle_t* angle_out = nullptr);

// Maps an output pixel position (region coordinates) to the fisheye point the
// exact geometry gives, with the library's point mapping of the mode (the
// sub-region by angle through the ROI its angles stand for; no transform by
// its plain resize). Returns 0 or -1.
int exact_to_fisheye(Mode m, const ViewArgs& a, fpoint_t out_pt, fpoint_t* fisheye);

// The other direction: the output position (region coordinates) of a
// fisheye point (relative to the lens centre), by the mode's fisheye-to-view
// point mapping. Returns 0 or -1 (the library logs why).
int exact_from_fisheye(Mode m, const ViewArgs& a, fpoint_t fisheye, fpoint_t* out_pt);

// The arguments the gallery and the measurements use for each mode, for a
// lens of image-circle radius `radius` on a buffer of width x height: views
// that look at the walls from each mounting, some of them split into areas.
ViewArgs example_args(Mode m, int width, int height, float radius);

// Parameters of a view as one line of command-line options.
std::string describe_args(Mode m, const ViewArgs& a);

}  // namespace warpkit
