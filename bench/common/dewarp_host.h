// The host side every dewarp benchmark needs: silent log functions (the
// benchmarks measure the geometry, not logging) and the default lens. Include
// it in exactly one source file of an executable: it defines the four log
// functions the library resolves from its host.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../../dewarp/tests/default_lens.h"
#include "dewarp.h"

extern "C" {
void log_error(const char*, const char*, ...) {}
void log_info(const char*, const char*, ...) {}
void log_debug(const char*, const char*, ...) {}
void log_trace(const char*, const char*, ...) {}
}

namespace bench {

// The camera's default module (the tests' lens, default_lens.h): a
// 185-degree lens with a 1000-pixel image circle on a 2048 x 2048 pre-main
// buffer, centre in the middle; for the table model the tests' radius table
// and a 620-pixel focal length. Aborts when the library refuses it, which no
// benchmark can go on from. init_call is the dewarp_init of the library to
// set up (a host may load several builds of it side by side).
inline void init_lens_with(int32_t (*init_call)(const dewarp_init_t*),
                           uint32_t mode = PROJECTION_EQUIDISTANT) {
  dewarp_init_t init = lens_init(mode);
  init.radius_lut = sample_radius_lut();
  if (init_call(&init) != 0) std::abort();
}

inline void init_lens(uint32_t mode = PROJECTION_EQUIDISTANT) { init_lens_with(dewarp_init, mode); }

}  // namespace bench
