// The eighteen point mappings as the dewarp benchmarks call them: the same
// arguments and the same 64 points for each, through a table of the
// library's entry points, so that one run can call the linked library and
// another builds loaded side by side alike. Each mapping comes with its
// steps: what it must compute, replayed from the library's building blocks
// (dewarp_mapping_steps times the two against each other).
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "dewarp.h"

namespace bench {

// One entry a line; clang-format would fold the lists of a macro.
// clang-format off
#define BENCH_POINT_MAPPINGS(X)   \
  X(wall_normal_to_fisheye)       \
  X(wall_panorama_to_fisheye)     \
  X(wall_subregion_to_fisheye)    \
  X(ceiling_normal_to_fisheye)    \
  X(ceiling_panorama_to_fisheye)  \
  X(ceiling_subregion_to_fisheye) \
  X(desktop_normal_to_fisheye)    \
  X(desktop_panorama_to_fisheye)  \
  X(desktop_subregion_to_fisheye) \
  X(fisheye_to_wall_normal)       \
  X(fisheye_to_wall_panorama)     \
  X(fisheye_to_wall_subregion)    \
  X(fisheye_to_ceiling_normal)    \
  X(fisheye_to_ceiling_panorama)  \
  X(fisheye_to_ceiling_subregion) \
  X(fisheye_to_desktop_normal)    \
  X(fisheye_to_desktop_panorama)  \
  X(fisheye_to_desktop_subregion)

// The building blocks the steps of the mappings are made of.
#define BENCH_MAPPING_BLOCKS(X) \
  X(config_wallnor)             \
  X(config_wallpanor)           \
  X(config_wallsub_roi2angle)   \
  X(config_wallsub_rotate)      \
  X(config_wallsub)             \
  X(config_ceil_rotate)         \
  X(config_desk_rotate)         \
  X(config_ceilnor)             \
  X(config_desknor)             \
  X(config_ceilpanor)           \
  X(config_deskpanor)           \
  X(config_ceilsub_roi2angle)   \
  X(config_desksub_roi2angle)   \
  X(config_ceilsub_rotate)      \
  X(config_ceilsub)
// clang-format on

// One library's entry points, and its building blocks and area counts for
// the steps.
struct mapping_api {
#define BENCH_API_FIELD(n) decltype(&point_mapping_##n) n;
  BENCH_POINT_MAPPINGS(BENCH_API_FIELD)
#undef BENCH_API_FIELD
#define BENCH_BLOCK_FIELD(n) decltype(&::n) n;
  BENCH_MAPPING_BLOCKS(BENCH_BLOCK_FIELD)
#undef BENCH_BLOCK_FIELD
  const fisheye_config_t* fisheye_config;
};

// The library this executable is linked against.
inline mapping_api linked_mapping_api() {
  mapping_api a;
#define BENCH_API_LINKED(n) a.n = point_mapping_##n;
  BENCH_POINT_MAPPINGS(BENCH_API_LINKED)
#undef BENCH_API_LINKED
#define BENCH_BLOCK_LINKED(n) a.n = ::n;
  BENCH_MAPPING_BLOCKS(BENCH_BLOCK_LINKED)
#undef BENCH_BLOCK_LINKED
  a.fisheye_config = &::fisheye_config;
  return a;
}

// A loaded library: sym(name) gives the address of an exported symbol, or
// null; false when one is missing.
template <typename Sym>
bool loaded_mapping_api(Sym&& sym, mapping_api* a) {
  bool all = true;
#define BENCH_API_LOADED(n)                                          \
  a->n = reinterpret_cast<decltype(a->n)>(sym("point_mapping_" #n)); \
  all = all && a->n;
  BENCH_POINT_MAPPINGS(BENCH_API_LOADED)
#undef BENCH_API_LOADED
#define BENCH_BLOCK_LOADED(n)                       \
  a->n = reinterpret_cast<decltype(a->n)>(sym(#n)); \
  all = all && a->n;
  BENCH_MAPPING_BLOCKS(BENCH_BLOCK_LOADED)
#undef BENCH_BLOCK_LOADED
  a->fisheye_config = reinterpret_cast<const fisheye_config_t*>(sym("fisheye_config"));
  return all && a->fisheye_config;
}

const fpoint_t kMappingWallRoi = {250.0f, -150.0f};
const fpoint_t kMappingCeilRoi = {300.0f, 200.0f};
const fpoint_t kMappingDeskRoi = {-200.0f, 250.0f};

// What a mapping is called with besides its point; each row's call and its
// steps read the same values, so the two cannot drift apart.
struct mapping_args {
  orientation_t orientation;
  float max_angle;
  float hor_range;
  const fpoint_t* roi;
};

// ---- the steps a mapping must compute ----
//
// A mapping's steps, replayed from the exported building blocks: the
// configuration calls of its mode in their order, the two transform
// evaluations, the zoom and placement arithmetic and the rotation, and for
// the sub-regions to fisheye the angles of the mapped point. No checks and
// no logging: what is left is what any implementation has to compute, so
// mapping / steps is what the library adds on top.

// The record as the configuration calls and the routines read it: output
// size and zooms loaded, everything else zero. Clearing the 12 KB of grid
// tables would cost more than some mappings themselves and nothing in a
// mapping reads them, so only the fields before them are cleared (196
// bytes on a 64-bit host). A null or zero-termed zoom counts as no zoom.
inline void steps_start(warp_config_t* w, const warp_region_t* r, bool hor_zoomed) {
  std::memset(w, 0, offsetof(warp_config_t, ver_table));
  w->output_width = r->output_width;
  w->output_height = r->output_height;
  const bool zoomed = r->zoom.num != 0 && r->zoom.denom != 0;
  w->ver_zoom = zoomed ? scale_pair_t{(float)r->zoom.denom, (float)r->zoom.num} : scale_pair_t{1.0f, 1.0f};
  w->hor_zoom = zoomed && hor_zoomed ? w->ver_zoom : scale_pair_t{1.0f, 1.0f};
}

// Where the output lies in view coordinates, given the roi's view point.
inline fpoint_t steps_place(warp_config_t* w, float rx, float ry) {
  w->output_upper_left = {rx - (float)w->output_width * w->roi_to_left_ratio,
                          ry - (float)w->output_height * w->roi_to_upper_ratio};
  return w->output_upper_left;
}

// Output point to fisheye point.
inline void steps_to_fisheye(warp_config_t* w, const fpoint_t* in, fpoint_t* out) {
  float rx = 0.0f, ry = 0.0f;
  w->to_view(&rx, &ry, w->roi, &w->params);
  const fpoint_t ul = steps_place(w, rx, ry);
  fpoint_t p = {ul.x + in->x, ul.y + in->y};
  p.x = (p.x - rx) * w->hor_zoom.first / w->hor_zoom.second + rx;
  p.y = (p.y - ry) * w->ver_zoom.first / w->ver_zoom.second + ry;
  float fx = 0.0f, fy = 0.0f;
  w->to_fisheye(&fx, &fy, p, &w->params);
  if (w->rotate_flip & ROTATE_HFLIP) fx = -fx;
  if (w->rotate_flip & ROTATE_VFLIP) fy = -fy;
  if (w->rotate_flip & ROTATE_90) {
    const float t = fx;
    fx = fy;
    fy = -t;
  }
  *out = {fx, fy};
}

// Fisheye point to output point.
inline void steps_to_target(warp_config_t* w, const fpoint_t* in, fpoint_t* out) {
  fpoint_t p = *in;
  if (w->rotate_flip & ROTATE_90) p = {-p.y, p.x};
  if (w->rotate_flip & ROTATE_VFLIP) p.y = -p.y;
  if (w->rotate_flip & ROTATE_HFLIP) p.x = -p.x;
  float vx = 0.0f, vy = 0.0f, rx = 0.0f, ry = 0.0f;
  w->to_view(&vx, &vy, p, &w->params);
  w->to_view(&rx, &ry, w->roi, &w->params);
  vx = (vx - rx) * w->hor_zoom.second / w->hor_zoom.first + rx;
  vy = (vy - ry) * w->ver_zoom.second / w->ver_zoom.first + ry;
  const fpoint_t ul = steps_place(w, rx, ry);
  *out = {vx - ul.x, vy - ul.y};
}

// The wall sub-region's configuration; the two directions call it in
// different orders.
inline void steps_wallsub(const mapping_api& a, warp_config_t* w, const fpoint_t* roi, bool rotate_first) {
  pantilt_angle_t local;
  if (rotate_first) a.config_wallsub_rotate(w, roi);
  a.config_wallsub_roi2angle(roi, &local);
  if (!rotate_first) a.config_wallsub_rotate(w, roi);
  a.config_wallsub(w, roi, &local);
}

// The ceiling or desktop sub-region's configuration: one area centred on
// the roi. The rotation runs while the ratios are still zero.
inline void steps_tiltsub(const mapping_api& a, warp_config_t* w, const fpoint_t* roi, int ceiling) {
  pantilt_angle_t local;
  (ceiling ? a.config_ceilsub_roi2angle : a.config_desksub_roi2angle)(roi, &local);
  a.config_ceilsub_rotate(w, &local, ceiling);
  a.config_ceilsub(w, &local);
  w->roi_to_left_ratio = 0.5f;
  w->roi_to_upper_ratio = 0.5f;
}

// The library's mapping, and its steps; angle is where the sub-regions to
// fisheye put the mapped point's angles (never null, ignored by the rest).
using map_call = int (*)(const mapping_api&, const mapping_args&, const warp_region_t*, const fpoint_t*,
                         fpoint_t*, pantilt_angle_t*);
using steps_call = void (*)(const mapping_api&, const mapping_args&, const warp_region_t*, const fpoint_t*,
                            fpoint_t*, pantilt_angle_t*);

struct mapping {
  const char* name;
  bool to_fisheye;
  mapping_args args;
  map_call map;
  steps_call steps;
  // The sub-regions to fisheye also return the angles that centre a new
  // sub-region on the mapped point, as the main application asks for them.
  int call(const mapping_api& a, const warp_region_t* r, const fpoint_t* in, fpoint_t* out,
           pantilt_angle_t* angle = nullptr) const {
    pantilt_angle_t scratch;
    return map(a, args, r, in, out, angle ? angle : &scratch);
  }
  void replay(const mapping_api& a, const warp_region_t* r, const fpoint_t* in, fpoint_t* out,
              pantilt_angle_t* angle = nullptr) const {
    pantilt_angle_t scratch;
    steps(a, args, r, in, out, angle ? angle : &scratch);
  }
};

#define BENCH_MAPPING_FN(...)                                                              \
  [](const mapping_api& a, [[maybe_unused]] const mapping_args& g, const warp_region_t* r, \
     const fpoint_t* i, fpoint_t* o, [[maybe_unused]] pantilt_angle_t* angle) __VA_ARGS__

// Each row: the mapping, then its steps. The zooms are the region's both
// ways, except the panoramas', which take it vertically only.
const mapping kMappings[] = {
    {"wall_normal_to_fisheye",
     true,
     {0, 0.0f, 0.0f, nullptr},
     BENCH_MAPPING_FN(->int { return a.wall_normal_to_fisheye(r, i, o); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       a.config_wallnor(&w);
       steps_to_fisheye(&w, i, o);
     })},
    {"wall_panorama_to_fisheye",
     true,
     {0, 0.0f, 180.0f, nullptr},
     BENCH_MAPPING_FN(->int { return a.wall_panorama_to_fisheye(r, i, o, g.hor_range); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, false);
       a.config_wallpanor(&w, g.hor_range);
       steps_to_fisheye(&w, i, o);
     })},
    {"wall_subregion_to_fisheye",
     true,
     {0, 0.0f, 0.0f, &kMappingWallRoi},
     BENCH_MAPPING_FN(->int { return a.wall_subregion_to_fisheye(r, g.roi, i, o, angle); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       steps_wallsub(a, &w, g.roi, true);
       steps_to_fisheye(&w, i, o);
       a.config_wallsub_roi2angle(o, angle);
     })},
    {"ceiling_normal_to_fisheye",
     true,
     {ORIENT_NORTH, 90.0f, 0.0f, nullptr},
     BENCH_MAPPING_FN(->int { return a.ceiling_normal_to_fisheye(r, g.orientation, i, o, g.max_angle); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       a.config_ceil_rotate(&w, g.orientation);
       a.config_ceilnor(&w, a.fisheye_config->ceiling_normal, g.max_angle);
       steps_to_fisheye(&w, i, o);
     })},
    {"ceiling_panorama_to_fisheye",
     true,
     {ORIENT_NORTH, 90.0f, 180.0f, nullptr},
     BENCH_MAPPING_FN(->int {
       return a.ceiling_panorama_to_fisheye(r, g.orientation, i, o, g.max_angle, g.hor_range);
     }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, false);
       a.config_ceil_rotate(&w, g.orientation);
       a.config_ceilpanor(&w, a.fisheye_config->ceiling_panorama, g.max_angle, g.hor_range);
       steps_to_fisheye(&w, i, o);
     })},
    {"ceiling_subregion_to_fisheye",
     true,
     {0, 0.0f, 0.0f, &kMappingCeilRoi},
     BENCH_MAPPING_FN(->int { return a.ceiling_subregion_to_fisheye(r, g.roi, i, o, angle); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       steps_tiltsub(a, &w, g.roi, 1);
       steps_to_fisheye(&w, i, o);
       a.config_ceilsub_roi2angle(o, angle);
     })},
    {"desktop_normal_to_fisheye",
     true,
     {ORIENT_NORTH, 90.0f, 0.0f, nullptr},
     BENCH_MAPPING_FN(->int { return a.desktop_normal_to_fisheye(r, g.orientation, i, o, g.max_angle); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       a.config_desk_rotate(&w, g.orientation);
       a.config_desknor(&w, g.max_angle);
       steps_to_fisheye(&w, i, o);
     })},
    {"desktop_panorama_to_fisheye",
     true,
     {ORIENT_NORTH, 90.0f, 180.0f, nullptr},
     BENCH_MAPPING_FN(->int {
       return a.desktop_panorama_to_fisheye(r, g.orientation, i, o, g.max_angle, g.hor_range);
     }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, false);
       a.config_desk_rotate(&w, g.orientation);
       a.config_deskpanor(&w, g.max_angle, g.hor_range);
       steps_to_fisheye(&w, i, o);
     })},
    {"desktop_subregion_to_fisheye",
     true,
     {0, 0.0f, 0.0f, &kMappingDeskRoi},
     BENCH_MAPPING_FN(->int { return a.desktop_subregion_to_fisheye(r, g.roi, i, o, angle); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       steps_tiltsub(a, &w, g.roi, 0);
       steps_to_fisheye(&w, i, o);
       a.config_desksub_roi2angle(o, angle);
     })},
    {"fisheye_to_wall_normal",
     false,
     {0, 0.0f, 0.0f, nullptr},
     BENCH_MAPPING_FN(->int { return a.fisheye_to_wall_normal(r, i, o); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       a.config_wallnor(&w);
       steps_to_target(&w, i, o);
     })},
    {"fisheye_to_wall_panorama",
     false,
     {0, 0.0f, 180.0f, nullptr},
     BENCH_MAPPING_FN(->int { return a.fisheye_to_wall_panorama(r, i, o, g.hor_range); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, false);
       a.config_wallpanor(&w, g.hor_range);
       steps_to_target(&w, i, o);
     })},
    {"fisheye_to_wall_subregion",
     false,
     {0, 0.0f, 0.0f, &kMappingWallRoi},
     BENCH_MAPPING_FN(->int { return a.fisheye_to_wall_subregion(r, g.roi, i, o); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       steps_wallsub(a, &w, g.roi, false);
       steps_to_target(&w, i, o);
     })},
    {"fisheye_to_ceiling_normal",
     false,
     {ORIENT_NORTH, 90.0f, 0.0f, nullptr},
     BENCH_MAPPING_FN(->int { return a.fisheye_to_ceiling_normal(r, g.orientation, i, o, g.max_angle); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       a.config_ceil_rotate(&w, g.orientation);
       a.config_ceilnor(&w, a.fisheye_config->ceiling_normal, g.max_angle);
       steps_to_target(&w, i, o);
     })},
    {"fisheye_to_ceiling_panorama",
     false,
     {ORIENT_NORTH, 90.0f, 180.0f, nullptr},
     BENCH_MAPPING_FN(->int {
       return a.fisheye_to_ceiling_panorama(r, g.orientation, i, o, g.max_angle, g.hor_range);
     }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, false);
       a.config_ceil_rotate(&w, g.orientation);
       a.config_ceilpanor(&w, a.fisheye_config->ceiling_panorama, g.max_angle, g.hor_range);
       steps_to_target(&w, i, o);
     })},
    {"fisheye_to_ceiling_subregion",
     false,
     {0, 0.0f, 0.0f, &kMappingCeilRoi},
     BENCH_MAPPING_FN(->int { return a.fisheye_to_ceiling_subregion(r, g.roi, i, o); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       steps_tiltsub(a, &w, g.roi, 1);
       steps_to_target(&w, i, o);
     })},
    {"fisheye_to_desktop_normal",
     false,
     {ORIENT_SOUTH, 90.0f, 0.0f, nullptr},
     BENCH_MAPPING_FN(->int { return a.fisheye_to_desktop_normal(r, g.orientation, i, o, g.max_angle); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       a.config_desk_rotate(&w, g.orientation);
       a.config_desknor(&w, g.max_angle);
       steps_to_target(&w, i, o);
     })},
    {"fisheye_to_desktop_panorama",
     false,
     {ORIENT_SOUTH, 90.0f, 180.0f, nullptr},
     BENCH_MAPPING_FN(->int {
       return a.fisheye_to_desktop_panorama(r, g.orientation, i, o, g.max_angle, g.hor_range);
     }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, false);
       a.config_desk_rotate(&w, g.orientation);
       a.config_deskpanor(&w, g.max_angle, g.hor_range);
       steps_to_target(&w, i, o);
     })},
    {"fisheye_to_desktop_subregion",
     false,
     {0, 0.0f, 0.0f, &kMappingDeskRoi},
     BENCH_MAPPING_FN(->int { return a.fisheye_to_desktop_subregion(r, g.roi, i, o); }),
     BENCH_MAPPING_FN({
       warp_config_t w;
       steps_start(&w, r, true);
       steps_tiltsub(a, &w, g.roi, 0);
       steps_to_target(&w, i, o);
     })},
};
#undef BENCH_MAPPING_FN
constexpr int kMappingCount = sizeof kMappings / sizeof kMappings[0];

// The region every mapping is timed in.
const warp_region_t kMappingRegion = {1920, 1080, 0, 0, {1, 1}};

// Output points across the region, or fisheye points in the half of the
// image that every one of these views shows (north for the ceiling, south
// for the desktop, the centre area for the wall).
inline std::vector<fpoint_t> mapping_points(const mapping& m) {
  std::vector<fpoint_t> pts;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      if (m.to_fisheye)
        pts.push_back({240.0f * i + 120.0f, 135.0f * j + 60.0f});
      else
        pts.push_back(
            {-200.0f + 50.0f * i, (std::strstr(m.name, "desktop") ? 1.0f : -1.0f) * (40.0f + 30.0f * j)});
    }
  return pts;
}

}  // namespace bench
