// The one table of the library's view modes on the host side: each mode's
// name on the command line, its title, the arguments it takes, the most
// records its view writes, its view call and both point mappings (single
// and batch), all through one argument record. The viewer, the studio, the
// fuzz target, the benchmarks and the tests read the modes from here; a new
// view mode is one row of kViewModes (view_table.cpp) and one enumerator of
// Mode. Depends on the library alone, so that the firmware's tests and the
// cross build can use it too.
#pragma once

#include <cstdint>

#include "dewarp.h"

namespace warpkit {

// In the order of the rows of kViewModes.
enum class Mode {
  NoTransform,
  WallNormal,
  WallPanorama,
  WallSubRoi,
  WallSubAngle,
  CeilingNormal,
  CeilingPanorama,
  CeilingSubRoi,
  CeilingSubAngle,
  DesktopNormal,
  DesktopPanorama,
  DesktopSubRoi,
  DesktopSubAngle,
};
constexpr int kModeCount = 13;

// What a mode reads from ViewArgs.
enum ArgUse : unsigned {
  USE_ROI_RECT = 1,  // no transform: rectangle of the pre-main buffer
  USE_ORIENTATION = 2,
  USE_MAX_ANGLE = 4,
  USE_RANGE = 8,
  USE_ROI_POINT = 16,
  USE_ANGLES = 32,
};

// Every argument any mode takes besides the vectors and the points; a mode
// reads the ones its ArgUse bits name.
struct ViewArgs {
  warp_region_t region{1280, 720, 0, 0, {1, 1}};
  roi_rect_t roi_rect{0, 0, 0, 0};
  orientation_t orientation = ORIENT_NORTH;
  float max_angle = 90.0f;
  float range = 180.0f;
  fpoint_t roi{0, 0};
  pantilt_angle_t angles{0, 0};
};

struct ModeInfo {
  Mode mode;
  const char* name;   // command-line name, e.g. "ceiling-panorama"
  const char* title;  // the library's own title of the view
  unsigned args;      // ArgUse bits
  int most_areas;     // the most records the view call writes
  // The view call: records written or -1. roi_out (by-angle sub-regions) and
  // angle_out (by-ROI sub-regions) may be null; the other modes ignore them.
  int32_t (*view)(const ViewArgs& a, warp_vector_t* v, fpoint_t* roi_out, pantilt_angle_t* angle_out);
  // The library's own point mappings of the mode, null for no transform,
  // which has none. The by-angle sub-regions map through the ROI point
  // their angles stand for. angle_out (sub-regions) may be null.
  int32_t (*to_fisheye)(const ViewArgs& a, const fpoint_t* in, fpoint_t* out, pantilt_angle_t* angle_out);
  int32_t (*from_fisheye)(const ViewArgs& a, const fpoint_t* in, fpoint_t* out);
  int32_t (*to_fisheye_batch)(const ViewArgs& a, const fpoint_t* in, fpoint_t* out,
                              pantilt_angle_t* angle_out, int32_t count, int32_t* status);
  int32_t (*from_fisheye_batch)(const ViewArgs& a, const fpoint_t* in, fpoint_t* out, int32_t count,
                                int32_t* status);
  // True for the modes whose mappings are the library's calls with the
  // mode's own arguments as they stand (not no transform, not by angle):
  // the nine modes of the library's eighteen mappings.
  bool own_mappings;
};

extern const ModeInfo kViewModes[kModeCount];

const ModeInfo& mode_info(Mode m);
const ModeInfo* find_mode(const char* name);
Mode mode_at(int i);  // 0 .. kModeCount - 1, in the order above

}  // namespace warpkit
