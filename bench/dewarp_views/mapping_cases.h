// The eighteen point mappings as the dewarp benchmarks call them: the same
// arguments and the same 64 points for each, through a table of the
// library's entry points, so that one run can call the linked library and
// another builds loaded side by side alike.
#pragma once

#include <cstring>
#include <vector>

#include "dewarp.h"

namespace bench {

#define BENCH_POINT_MAPPINGS(X)                                                                     \
  X(wall_normal_to_fisheye)                                                                         \
  X(wall_panorama_to_fisheye) X(wall_subregion_to_fisheye) X(ceiling_normal_to_fisheye)             \
      X(ceiling_panorama_to_fisheye) X(ceiling_subregion_to_fisheye) X(desktop_normal_to_fisheye)   \
          X(desktop_panorama_to_fisheye) X(desktop_subregion_to_fisheye) X(fisheye_to_wall_normal)  \
              X(fisheye_to_wall_panorama) X(fisheye_to_wall_subregion) X(fisheye_to_ceiling_normal) \
                  X(fisheye_to_ceiling_panorama) X(fisheye_to_ceiling_subregion)                    \
                      X(fisheye_to_desktop_normal) X(fisheye_to_desktop_panorama)                   \
                          X(fisheye_to_desktop_subregion)

// One library's entry points.
struct mapping_api {
#define BENCH_API_FIELD(n) decltype(&point_mapping_##n) n;
  BENCH_POINT_MAPPINGS(BENCH_API_FIELD)
#undef BENCH_API_FIELD
};

// The library this executable is linked against.
inline mapping_api linked_mapping_api() {
  mapping_api a;
#define BENCH_API_LINKED(n) a.n = point_mapping_##n;
  BENCH_POINT_MAPPINGS(BENCH_API_LINKED)
#undef BENCH_API_LINKED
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
  return all;
}

const fpoint_t kMappingWallRoi = {250.0f, -150.0f};
const fpoint_t kMappingCeilRoi = {300.0f, 200.0f};
const fpoint_t kMappingDeskRoi = {-200.0f, 250.0f};

using map_call = int (*)(const mapping_api&, const warp_region_t*, const fpoint_t*, fpoint_t*);

struct mapping {
  const char* name;
  map_call call;
  bool to_fisheye;
};

// The sub-regions to fisheye also return the angles that centre a new
// sub-region on the mapped point, as the main application asks for them.
const mapping kMappings[] = {
    {"wall_normal_to_fisheye",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.wall_normal_to_fisheye(r, i, o);
     },
     true},
    {"wall_panorama_to_fisheye",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.wall_panorama_to_fisheye(r, i, o, 180.0f);
     },
     true},
    {"wall_subregion_to_fisheye",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       pantilt_angle_t g;
       return a.wall_subregion_to_fisheye(r, &kMappingWallRoi, i, o, &g);
     },
     true},
    {"ceiling_normal_to_fisheye",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.ceiling_normal_to_fisheye(r, ORIENT_NORTH, i, o, 90.0f);
     },
     true},
    {"ceiling_panorama_to_fisheye",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.ceiling_panorama_to_fisheye(r, ORIENT_NORTH, i, o, 90.0f, 180.0f);
     },
     true},
    {"ceiling_subregion_to_fisheye",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       pantilt_angle_t g;
       return a.ceiling_subregion_to_fisheye(r, &kMappingCeilRoi, i, o, &g);
     },
     true},
    {"desktop_normal_to_fisheye",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.desktop_normal_to_fisheye(r, ORIENT_NORTH, i, o, 90.0f);
     },
     true},
    {"desktop_panorama_to_fisheye",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.desktop_panorama_to_fisheye(r, ORIENT_NORTH, i, o, 90.0f, 180.0f);
     },
     true},
    {"desktop_subregion_to_fisheye",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       pantilt_angle_t g;
       return a.desktop_subregion_to_fisheye(r, &kMappingDeskRoi, i, o, &g);
     },
     true},
    {"fisheye_to_wall_normal",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.fisheye_to_wall_normal(r, i, o);
     },
     false},
    {"fisheye_to_wall_panorama",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.fisheye_to_wall_panorama(r, i, o, 180.0f);
     },
     false},
    {"fisheye_to_wall_subregion",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.fisheye_to_wall_subregion(r, &kMappingWallRoi, i, o);
     },
     false},
    {"fisheye_to_ceiling_normal",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.fisheye_to_ceiling_normal(r, ORIENT_NORTH, i, o, 90.0f);
     },
     false},
    {"fisheye_to_ceiling_panorama",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.fisheye_to_ceiling_panorama(r, ORIENT_NORTH, i, o, 90.0f, 180.0f);
     },
     false},
    {"fisheye_to_ceiling_subregion",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.fisheye_to_ceiling_subregion(r, &kMappingCeilRoi, i, o);
     },
     false},
    {"fisheye_to_desktop_normal",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.fisheye_to_desktop_normal(r, ORIENT_SOUTH, i, o, 90.0f);
     },
     false},
    {"fisheye_to_desktop_panorama",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.fisheye_to_desktop_panorama(r, ORIENT_SOUTH, i, o, 90.0f, 180.0f);
     },
     false},
    {"fisheye_to_desktop_subregion",
     [](const mapping_api& a, const warp_region_t* r, const fpoint_t* i, fpoint_t* o) {
       return a.fisheye_to_desktop_subregion(r, &kMappingDeskRoi, i, o);
     },
     false},
};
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
