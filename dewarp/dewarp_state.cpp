// Process-wide state of the library and its load-time values.
#include "dewarp_internal.h"

extern "C" {

int g_dewarp_inited = 0;

max_input_t g_max_input = {0, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f};
float g_focal_length = 0.0f;
float g_radius_pi_div_2 = 0.0f;

// Built-in max area numbers, until the host sets its own.
fisheye_config_t fisheye_config = {
    4, // wall_normal
    2, // wall_panorama
    2, // ceiling_normal
    1, // ceiling_panorama
    2, // ceiling_subregion
    2, // desktop_normal
    1, // desktop_panorama
    2, // desktop_subregion
};

version_t dewarp_version = {3, 2, 2, 0x20140228u, "Tormalune Q9 Dewarp Library"};

fisheye_radius_func_t fisheye_radius_func = nullptr;
fisheye_incident_angle_func_t fisheye_incident_angle_func = nullptr;
fisheye_focal_length_func_t fisheye_focal_length_func = nullptr;
fisheye_to_perspective_func_t fisheye_to_perspective_func = nullptr;
perspective_to_fisheye_func_t perspective_to_fisheye_func = nullptr;
fisheye_to_world_func_t fisheye_to_world_func = nullptr;
world_to_fisheye_func_t world_to_fisheye_func = nullptr;

lut_radius_t lut_radius = {0, nullptr, nullptr};
lut_angle_t lut_angle = {0, nullptr};

} // extern "C"
