// The camera's default lens module, shared by the dewarp tests and the
// benchmarks (which include it from here), so that both measure and check
// the same lens. No test framework in here: the ARM benchmark drivers use it
// too.
#ifndef DEWARP_DEFAULT_LENS_H
#define DEWARP_DEFAULT_LENS_H

#include <vector>

#include "dewarp.h"

// A 185-degree lens on a 2048 x 2048 pre-main buffer, lens centre in the
// middle, as the camera's default module has.
inline dewarp_init_t lens_init(uint32_t mode)
{
    dewarp_init_t init = {};
    init.projection_mode = mode;
    init.max_fov = 185.0f;
    init.max_radius = 1000;
    init.pre_main_width = 2048;
    init.pre_main_height = 2048;
    init.lens_center_x = 1024;
    init.lens_center_y = 1024;
    init.focal_length = 620;
    init.radius_lut = nullptr;
    return init;
}

// A strictly increasing radius table for degrees 0..92 that bends like a
// real lens (slightly more than equidistant towards the rim).
inline const int32_t *sample_radius_lut()
{
    static std::vector<int32_t> table = [] {
        std::vector<int32_t> t;
        for (int i = 0; i <= 92; ++i)
            t.push_back((int32_t)(10.8 * i + 0.01 * i * i));
        return t;
    }();
    return table.data();
}

#endif
