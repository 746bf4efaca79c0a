/*
 * Serves each view mode from its table row, found through mode_info: the row's functions make the
 * warp records and map points, and its argument bits decide which options are printed. Where a row
 * has no point mapping, the two exact mappings scale the rectangle themselves, and they are each
 * other's inverse. They then read the lens centre from the global g_max_input, so it must be set
 * before they are called.
 */
#include "views.h"

#include <cstdio>
#include <cstring>

namespace warpkit {
namespace {

const char* orientation_word(orientation_t o) {
  switch (o) {
    case ORIENT_EAST:
      return "east";
    case ORIENT_NORTH:
      return "north";
    case ORIENT_WEST:
      return "west";
    case ORIENT_SOUTH:
      return "south";
    // A value outside the four still gives a printable line.
    default:
      return "?";
  }
}

}  // namespace

// The arrays have no initialisers of their own, so a new set gets its zeroes and addresses here.
VectorSet::VectorSet() { reset(); }

// The records point into this same object, so they hold only while it stays alive and in place.
// Clearing comes first, since it wipes the addresses too.
void VectorSet::reset() {
  memset(v, 0, sizeof v);
  memset(tables, 0, sizeof tables);
  // Area i owns tables 2i (vertical) and 2i + 1 (horizontal): area 3 has 6 and 7.
  for (int i = 0; i < 4; ++i) {
    v[i].ver_map.addr = tables[2 * i];
    v[i].hor_map.addr = tables[2 * i + 1];
  }
  count = 0;
}

int make_view(Mode m, const ViewArgs& a, VectorSet* set, fpoint_t* roi_out, pantilt_angle_t* angle_out) {
  // Nothing of an earlier view with more areas may remain.
  set->reset();
  const int n = mode_info(m).view(a, set->v, roi_out, angle_out);
  // A failure leaves an empty set, so loops over count do nothing, while the caller still sees the
  // -1.
  set->count = n > 0 ? n : 0;
  return n;
}

int exact_to_fisheye(Mode m, const ViewArgs& a, fpoint_t p, fpoint_t* f) {
  const ModeInfo& i = mode_info(m);
  if (i.to_fisheye) return i.to_fisheye(a, &p, f, nullptr);
  // No transform: a plain resize of the rectangle onto the output.
  const warp_region_t* r = &a.region;
  const roi_rect_t& q = a.roi_rect;
  // Buffer position minus lens centre: with a 1280 wide rectangle at 0, output width 768 and
  // centre 640, x = 384 gives 640 - 640 = 0.
  f->x = static_cast<float>(q.offset_x + static_cast<double>(p.x) * q.width / r->output_width -
                            g_max_input.lens_center_x);
  f->y = static_cast<float>(q.offset_y + static_cast<double>(p.y) * q.height / r->output_height -
                            g_max_input.lens_center_y);
  return 0;
}

int exact_from_fisheye(Mode m, const ViewArgs& a, fpoint_t f, fpoint_t* p) {
  const ModeInfo& i = mode_info(m);
  if (i.from_fisheye) return i.from_fisheye(a, &f, p);
  const warp_region_t* r = &a.region;
  const roi_rect_t& q = a.roi_rect;
  // The inverse divides by the rectangle's size, so an empty one is refused.
  if (q.width <= 0 || q.height <= 0) return -1;
  // Same numbers backwards: (0 + 640 - 0) * 768 / 1280 = 384. The result is not clamped, so points
  // outside the rectangle land outside the output.
  p->x = static_cast<float>((f.x + g_max_input.lens_center_x - q.offset_x) *
                            static_cast<double>(r->output_width) / q.width);
  p->y = static_cast<float>((f.y + g_max_input.lens_center_y - q.offset_y) *
                            static_cast<double>(r->output_height) / q.height);
  return 0;
}

ViewArgs example_args(Mode m, int width, int height, float radius) {
  ViewArgs a;
  a.roi_rect = {width, height, 0, 0};
  a.orientation = ORIENT_NORTH;
  a.max_angle = 90.0f;
  a.range = 180.0f;
  // Sets the output size alone; the region's other fields keep their defaults, zoom 1/1 among
  // them.
  auto size = [&](int w, int h) {
    a.region.output_width = w;
    a.region.output_height = h;
  };
  switch (m) {
    case Mode::NoTransform:
      size(768, 768);
      break;
    case Mode::WallNormal:
      size(1280, 768);
      break;  // 768 rows split in two: four areas
    case Mode::WallPanorama:
      size(1920, 640);
      break;
    case Mode::WallSubRoi:
      size(960, 720);
      // Fractions of the radius keep the point inside any lens's image circle: radius 500 gives
      // (-225, -75), about 0.47 of the radius out.
      a.roi = {-0.45f * radius, -0.15f * radius};
      break;
    case Mode::WallSubAngle:
      size(960, 720);
      a.angles = {35.0f, 20.0f};
      break;
    case Mode::CeilingNormal:
    case Mode::DesktopNormal:
      size(1280, 768);
      break;
    case Mode::CeilingPanorama:
    case Mode::DesktopPanorama:
      // Across azimuth the fisheye x of a source row grows like tan(azimuth),
      // which a 64-pixel grid follows to a few pixels only up to about 120
      // degrees; wider ranges bend visibly near the ends.
      size(1920, 640);
      a.range = 120.0f;
      break;
    case Mode::CeilingSubRoi:  // pan near -40: split in two areas
      size(960, 720);
      a.roi = {0.35f * radius, -0.42f * radius};
      break;
    case Mode::CeilingSubAngle:
      size(960, 720);
      a.angles = {0.0f, -60.0f};
      break;
    case Mode::DesktopSubRoi:
      size(960, 720);
      a.roi = {-0.35f * radius, 0.42f * radius};
      break;
    case Mode::DesktopSubAngle:  // pan 120: split in two areas
      size(960, 720);
      a.angles = {120.0f, 55.0f};
      break;
  }
  return a;
}

std::string describe_args(Mode m, const ViewArgs& a) {
  const ModeInfo& i = mode_info(m);
  char buf[512];
  // n is the length of the untruncated text, so a mode name must stay short enough for the whole
  // to fit buf.
  int n = snprintf(buf, sizeof buf, "--mode %s --size %dx%d", i.name, a.region.output_width,
                   a.region.output_height);
  std::string s(buf, static_cast<size_t>(n));
  // Both parts are compared with 1, so 2/2 is printed although its ratio is 1.
  if (a.region.zoom.num != 1 || a.region.zoom.denom != 1) {
    snprintf(buf, sizeof buf, " --zoom %d/%d", a.region.zoom.num, a.region.zoom.denom);
    s += buf;
  }
  // Options the mode does not read are left out, even when their fields are set.
  if (i.args & USE_ROI_RECT) {
    snprintf(buf, sizeof buf, " --rect %dx%d+%d+%d", a.roi_rect.width, a.roi_rect.height, a.roi_rect.offset_x,
             a.roi_rect.offset_y);
    s += buf;
  }
  if (i.args & USE_ORIENTATION) s += std::string(" --orientation ") + orientation_word(a.orientation);
  if (i.args & USE_MAX_ANGLE) {
    snprintf(buf, sizeof buf, " --max-angle %g", static_cast<double>(a.max_angle));
    s += buf;
  }
  if (i.args & USE_RANGE) {
    snprintf(buf, sizeof buf, " --range %g", static_cast<double>(a.range));
    s += buf;
  }
  if (i.args & USE_ROI_POINT) {
    // %g keeps six significant digits: 123.45678 prints as 123.457, so the line may not restore
    // the exact floats.
    snprintf(buf, sizeof buf, " --roi %g,%g", static_cast<double>(a.roi.x), static_cast<double>(a.roi.y));
    s += buf;
  }
  if (i.args & USE_ANGLES) {
    snprintf(buf, sizeof buf, " --pan %g --tilt %g", static_cast<double>(a.angles.pan),
             static_cast<double>(a.angles.tilt));
    s += buf;
  }
  return s;
}

}  // namespace warpkit
