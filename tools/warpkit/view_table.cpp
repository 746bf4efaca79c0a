/*
 * Gives the view modes one calling form: a table row per mode, with small functions that unpack a
 * ViewArgs into the argument list of the matching fisheye library call. Callers pick a row by
 * mode, by name or by index and call through it, without a switch over modes. The by-ROI rows call
 * the library directly, while the by-angle rows turn their angles into an ROI point and go back
 * through mode_info to the by-ROI row. The table is constant and no state is kept between calls,
 * but its rows must stand in the order of the Mode values.
 */
#include "view_table.h"

#include <cstring>

namespace warpkit {
namespace {

// One mode's rows, written once for the three argument shapes of the
// library's calls.
#define VIEW(body)                                                                         \
  [](const ViewArgs& a, warp_vector_t* v, fpoint_t* roi_out, pantilt_angle_t* angle_out) { \
    (void)roi_out;                                                                         \
    (void)angle_out;                                                                       \
    return body;                                                                           \
  }
// Maps one view point to the fisheye picture. The body is pasted into the lambda, so it must use
// the parameter names given here: a, in, out and angle_out. The lambda captures nothing, and
// whatever else a call needs has to come from the ViewArgs. Only the sub-region rows pass
// angle_out on; the others leave it untouched, so a caller must not read it after them, and the
// cast to void keeps the compiler quiet about it.
#define TO(body)                                                                         \
  [](const ViewArgs& a, const fpoint_t* in, fpoint_t* out, pantilt_angle_t* angle_out) { \
    (void)angle_out;                                                                     \
    return body;                                                                         \
  }
// The opposite direction, from a fisheye point to a view point. The library's calls report no
// angles this way, so there is no angle_out, and since the bodies use all three parameters no
// casts are needed.
#define FROM(body) [](const ViewArgs& a, const fpoint_t* in, fpoint_t* out) { return body; }
// The same mapping for count points in one library call, with in and out as arrays. Mode values go
// before count and status in the library's argument lists, for example a.range in the panoramas
// and angle_out in the sub-regions, so a new row must follow the order of its own call.
#define TO_BATCH(body)                                                                                \
  [](const ViewArgs& a, const fpoint_t* in, fpoint_t* out, pantilt_angle_t* angle_out, int32_t count, \
     int32_t* status) {                                                                               \
    (void)angle_out;                                                                                  \
    return body;                                                                                      \
  }
// Batch form of the fisheye-to-view direction; count and status are handed to the library as they
// come.
#define FROM_BATCH(body) \
  [](const ViewArgs& a, const fpoint_t* in, fpoint_t* out, int32_t count, int32_t* status) { return body; }

// The by-angle sub-regions: the mappings of their by-ROI twin, at the ROI
// point their angles stand for.
#define AT_ROI(angle2roi) \
  ViewArgs b = a;         \
  angle2roi(&a.angles, &b.roi)
// Expands to four lambdas separated by commas, which fill the row's mapping columns in the order
// to, from, to batch, from batch. Each works on a copy of the arguments, so the caller's own stay
// as they were and an ROI point given there is replaced by the one from the angles. A batch
// converts the angles once, not per point. For Mode::WallSubAngle, config_wallsub_angle2roi fills
// b.roi and the WallSubRoi row does the mapping. The twin is looked up when the call runs, and it
// must be a by-ROI row: a by-angle row naming itself would never return.
#define BY_ANGLE(twin, angle2roi)                                                                         \
  [](const ViewArgs& a, const fpoint_t* in, fpoint_t* out, pantilt_angle_t* angle_out) {                  \
    AT_ROI(angle2roi);                                                                                    \
    return mode_info(twin).to_fisheye(b, in, out, angle_out);                                             \
  },                                                                                                      \
      [](const ViewArgs& a, const fpoint_t* in, fpoint_t* out) {                                          \
        AT_ROI(angle2roi);                                                                                \
        return mode_info(twin).from_fisheye(b, in, out);                                                  \
      },                                                                                                  \
      [](const ViewArgs& a, const fpoint_t* in, fpoint_t* out, pantilt_angle_t* angle_out, int32_t count, \
         int32_t* status) {                                                                               \
        AT_ROI(angle2roi);                                                                                \
        return mode_info(twin).to_fisheye_batch(b, in, out, angle_out, count, status);                    \
      },                                                                                                  \
      [](const ViewArgs& a, const fpoint_t* in, fpoint_t* out, int32_t count, int32_t* status) {          \
        AT_ROI(angle2roi);                                                                                \
        return mode_info(twin).from_fisheye_batch(b, in, out, count, status);                             \
      }

}  // namespace

// Rows stand in the order of the Mode values, because mode_info uses the value as an index; a row
// out of place would silently run another mode's calls. The USE_ flags name the ViewArgs members a
// row's functions read besides the region: the ceiling panorama lists orientation, maximum angle
// and range, and its calls take those three. Change the flags and the calls together. The
// no-transform row has null mappings, so callers must test the pointers before using them. The
// last column is false for that row and for the three by-angle rows.
const ModeInfo kViewModes[kModeCount] = {
    {Mode::NoTransform, "none", "No Transform", USE_ROI_RECT, 1,
     VIEW(fisheye_no_transform(&a.region, &a.roi_rect, v)), nullptr, nullptr, nullptr, nullptr, false},
    {Mode::WallNormal, "wall-normal", "Wall Normal", 0, 4, VIEW(fisheye_wall_normal(&a.region, v)),
     TO(point_mapping_wall_normal_to_fisheye(&a.region, in, out)),
     FROM(point_mapping_fisheye_to_wall_normal(&a.region, in, out)),
     TO_BATCH(point_mapping_wall_normal_to_fisheye_batch(&a.region, in, out, count, status)),
     FROM_BATCH(point_mapping_fisheye_to_wall_normal_batch(&a.region, in, out, count, status)), true},
    {Mode::WallPanorama, "wall-panorama", "Wall Panorama", USE_RANGE, 2,
     VIEW(fisheye_wall_panorama(&a.region, v, a.range)),
     TO(point_mapping_wall_panorama_to_fisheye(&a.region, in, out, a.range)),
     FROM(point_mapping_fisheye_to_wall_panorama(&a.region, in, out, a.range)),
     TO_BATCH(point_mapping_wall_panorama_to_fisheye_batch(&a.region, in, out, a.range, count, status)),
     FROM_BATCH(point_mapping_fisheye_to_wall_panorama_batch(&a.region, in, out, a.range, count, status)),
     true},
    {Mode::WallSubRoi, "wall-sub-roi", "Wall Subregion by ROI", USE_ROI_POINT, 1,
     VIEW(fisheye_wall_subregion_roi(&a.region, &a.roi, v, angle_out)),
     TO(point_mapping_wall_subregion_to_fisheye(&a.region, &a.roi, in, out, angle_out)),
     FROM(point_mapping_fisheye_to_wall_subregion(&a.region, &a.roi, in, out)),
     TO_BATCH(
         point_mapping_wall_subregion_to_fisheye_batch(&a.region, &a.roi, in, out, angle_out, count, status)),
     FROM_BATCH(point_mapping_fisheye_to_wall_subregion_batch(&a.region, &a.roi, in, out, count, status)),
     true},
    {Mode::WallSubAngle, "wall-sub-angle", "Wall Subregion by Angle", USE_ANGLES, 1,
     VIEW(fisheye_wall_subregion_angle(&a.region, &a.angles, v, roi_out)),
     BY_ANGLE(Mode::WallSubRoi, config_wallsub_angle2roi), false},
    {Mode::CeilingNormal, "ceiling-normal", "Ceiling Normal", USE_ORIENTATION | USE_MAX_ANGLE, 2,
     VIEW(fisheye_ceiling_normal(&a.region, a.orientation, v, a.max_angle)),
     TO(point_mapping_ceiling_normal_to_fisheye(&a.region, a.orientation, in, out, a.max_angle)),
     FROM(point_mapping_fisheye_to_ceiling_normal(&a.region, a.orientation, in, out, a.max_angle)),
     TO_BATCH(point_mapping_ceiling_normal_to_fisheye_batch(&a.region, a.orientation, in, out, a.max_angle,
                                                            count, status)),
     FROM_BATCH(point_mapping_fisheye_to_ceiling_normal_batch(&a.region, a.orientation, in, out, a.max_angle,
                                                              count, status)),
     true},
    {Mode::CeilingPanorama, "ceiling-panorama", "Ceiling Panorama",
     USE_ORIENTATION | USE_MAX_ANGLE | USE_RANGE, 2,
     VIEW(fisheye_ceiling_panorama(&a.region, a.orientation, v, a.max_angle, a.range)),
     TO(point_mapping_ceiling_panorama_to_fisheye(&a.region, a.orientation, in, out, a.max_angle, a.range)),
     FROM(point_mapping_fisheye_to_ceiling_panorama(&a.region, a.orientation, in, out, a.max_angle, a.range)),
     TO_BATCH(point_mapping_ceiling_panorama_to_fisheye_batch(&a.region, a.orientation, in, out, a.max_angle,
                                                              a.range, count, status)),
     FROM_BATCH(point_mapping_fisheye_to_ceiling_panorama_batch(&a.region, a.orientation, in, out,
                                                                a.max_angle, a.range, count, status)),
     true},
    {Mode::CeilingSubRoi, "ceiling-sub-roi", "Ceiling Subregion by ROI", USE_ROI_POINT, 2,
     VIEW(fisheye_ceiling_subregion_roi(&a.region, &a.roi, v, angle_out)),
     TO(point_mapping_ceiling_subregion_to_fisheye(&a.region, &a.roi, in, out, angle_out)),
     FROM(point_mapping_fisheye_to_ceiling_subregion(&a.region, &a.roi, in, out)),
     TO_BATCH(point_mapping_ceiling_subregion_to_fisheye_batch(&a.region, &a.roi, in, out, angle_out, count,
                                                               status)),
     FROM_BATCH(point_mapping_fisheye_to_ceiling_subregion_batch(&a.region, &a.roi, in, out, count, status)),
     true},
    {Mode::CeilingSubAngle, "ceiling-sub-angle", "Ceiling Subregion by Angle", USE_ANGLES, 2,
     VIEW(fisheye_ceiling_subregion_angle(&a.region, &a.angles, v, roi_out)),
     BY_ANGLE(Mode::CeilingSubRoi, config_ceilsub_angle2roi), false},
    {Mode::DesktopNormal, "desktop-normal", "Desktop Normal", USE_ORIENTATION | USE_MAX_ANGLE, 2,
     VIEW(fisheye_desktop_normal(&a.region, a.orientation, v, a.max_angle)),
     TO(point_mapping_desktop_normal_to_fisheye(&a.region, a.orientation, in, out, a.max_angle)),
     FROM(point_mapping_fisheye_to_desktop_normal(&a.region, a.orientation, in, out, a.max_angle)),
     TO_BATCH(point_mapping_desktop_normal_to_fisheye_batch(&a.region, a.orientation, in, out, a.max_angle,
                                                            count, status)),
     FROM_BATCH(point_mapping_fisheye_to_desktop_normal_batch(&a.region, a.orientation, in, out, a.max_angle,
                                                              count, status)),
     true},
    {Mode::DesktopPanorama, "desktop-panorama", "Desktop Panorama",
     USE_ORIENTATION | USE_MAX_ANGLE | USE_RANGE, 2,
     VIEW(fisheye_desktop_panorama(&a.region, a.orientation, v, a.max_angle, a.range)),
     TO(point_mapping_desktop_panorama_to_fisheye(&a.region, a.orientation, in, out, a.max_angle, a.range)),
     FROM(point_mapping_fisheye_to_desktop_panorama(&a.region, a.orientation, in, out, a.max_angle, a.range)),
     TO_BATCH(point_mapping_desktop_panorama_to_fisheye_batch(&a.region, a.orientation, in, out, a.max_angle,
                                                              a.range, count, status)),
     FROM_BATCH(point_mapping_fisheye_to_desktop_panorama_batch(&a.region, a.orientation, in, out,
                                                                a.max_angle, a.range, count, status)),
     true},
    {Mode::DesktopSubRoi, "desktop-sub-roi", "Desktop Subregion by ROI", USE_ROI_POINT, 2,
     VIEW(fisheye_desktop_subregion_roi(&a.region, &a.roi, v, angle_out)),
     TO(point_mapping_desktop_subregion_to_fisheye(&a.region, &a.roi, in, out, angle_out)),
     FROM(point_mapping_fisheye_to_desktop_subregion(&a.region, &a.roi, in, out)),
     TO_BATCH(point_mapping_desktop_subregion_to_fisheye_batch(&a.region, &a.roi, in, out, angle_out, count,
                                                               status)),
     FROM_BATCH(point_mapping_fisheye_to_desktop_subregion_batch(&a.region, &a.roi, in, out, count, status)),
     true},
    {Mode::DesktopSubAngle, "desktop-sub-angle", "Desktop Subregion by Angle", USE_ANGLES, 2,
     VIEW(fisheye_desktop_subregion_angle(&a.region, &a.angles, v, roi_out)),
     BY_ANGLE(Mode::DesktopSubRoi, config_desksub_angle2roi), false},
};

// Indexes the table directly with no range check, so m must be one of the modes that have a row.
// The reference stays valid for the whole run.
const ModeInfo& mode_info(Mode m) { return kViewModes[static_cast<int>(m)]; }

// Finds a row by its short name, compared exactly and with case: "wall-normal" is found, while the
// title "Wall Normal" is not. An unknown name gives null, which the caller must check; name itself
// must not be null. The result points into the constant table and is not to be freed.
const ModeInfo* find_mode(const char* name) {
  // A plain scan from the first row, which needs a name in each one: a row left out of the table
  // would be filled with zeros and hand strcmp a null pointer.
  for (const ModeInfo& i : kViewModes)
    if (std::strcmp(name, i.name) == 0) return &i;
  return nullptr;
}

// Lets callers walk the modes by number, with i from 0 to kModeCount - 1 and no check on it. It
// reads the row's own mode member, so with the rows in order mode_info(mode_at(i)) is row i again.
Mode mode_at(int i) { return kViewModes[i].mode; }

}  // namespace warpkit
