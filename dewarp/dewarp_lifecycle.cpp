// Initialisation, shut-down, per-mode area configuration and version query.
#include <cmath>
#include <cstring>

#include "dewarp_internal.h"

namespace {

// Checks a lens description, installs the projection functions that match it and publishes the
// derived globals that the angle, offset and projection helpers read. A successful init fills the
// sensor rectangle, focal length and quarter-turn radius; deinit clears them and drops the
// projection. The per-mode area limits live apart from that cycle: they can be read or set before
// init and survive deinit. Each setter validates its input before it changes shared state.
struct config_rule {
    int32_t fisheye_config_t::*field;
    int32_t max;
    const char *message;
};

// Checked in this order, so a config with several bad fields is refused with the message of the
// earliest one. Each message takes the rejected value first and the limit second.
const config_rule kConfigRules[] = {
    {&fisheye_config_t::wall_normal, 4,
     "Max area number [%d] for wall normal must be in the range [1, %d].\n"},
    {&fisheye_config_t::wall_panorama, 2,
     "Max area number [%d] for wall panorama must be in the range [1, %d].\n"},
    {&fisheye_config_t::ceiling_normal, 2,
     "Max area number [%d] for ceiling normal must be in the range [1, %d].\n"},
    {&fisheye_config_t::ceiling_panorama, 2,
     "Max area number [%d] for ceiling panorama must be in the range [1, %d].\n"},
    {&fisheye_config_t::ceiling_subregion, 2,
     "Max area number [%d] for ceiling sub region must be in the range [1, %d].\n"},
    {&fisheye_config_t::desktop_normal, 2,
     "Max area number [%d] for desktop normal must be in the range [1, %d].\n"},
    {&fisheye_config_t::desktop_panorama, 2,
     "Max area number [%d] for desktop panorama must be in the range [1, %d].\n"},
    {&fisheye_config_t::desktop_subregion, 2,
     "Max area number [%d] for desktop sub region must be in the range [1, %d].\n"},
};

} // namespace

extern "C" {

int32_t dewarp_init(const dewarp_init_t *init)
{
    static const char tag[] = "dewarp_init";
    if (init == nullptr) {
        log_error(tag, "Invalid fisheye init parameter.\n");
        return -1;
    }
    if (init->projection_mode > PROJECTION_LOOKUP_TABLE) {
        log_error(tag, "Unknown projection mode %d.\n", (int)init->projection_mode);
        return -1;
    }
    // The tolerance makes a tiny value such as 0.0000005 count as zero here; a larger negative one
    // passes on to the range check below.
    if (dewarp_cmp(init->max_fov, 0.0f) == 0) {
        log_error(tag, "Max FOV cannot be zero.\n");
        return -1;
    }
    if (!(init->max_fov > 0.0f && init->max_fov <= DEWARP_MAX_FOV)) {
        log_error(tag, "Max FOV [%f] is out of the range (0, %.0f].\n", (double)init->max_fov,
                  (double)DEWARP_MAX_FOV);
        return -1;
    }
    // The table model is exempt because its focal length function ignores the radius and returns
    // the length given at init.
    if (init->projection_mode != PROJECTION_LOOKUP_TABLE && init->max_radius == 0) {
        log_error(tag, "Max radius [%d] cannot be zero in projection mode [%d].\n", init->max_radius,
                  (int)init->projection_mode);
        return -1;
    }
    if (init->pre_main_width == 0 || init->pre_main_height == 0) {
        log_error(tag, "Pre main size cannot be zero (%dx%d).\n", init->pre_main_width,
                  init->pre_main_height);
        return -1;
    }
    // On failure the projection (and any tables it uses) is left as it was,
    // so an earlier initialisation stays consistent and usable.
    if (map_lens_projection((int32_t)init->projection_mode, init->focal_length, init->radius_lut,
                            init->max_fov) != 0)
        return -1;

    // The rectangle is held relative to the lens centre, with y growing downward. A 2048-wide
    // picture centred at 1024 gets left -1024 and right 1024.
    g_max_input.width = init->pre_main_width;
    g_max_input.height = init->pre_main_height;
    g_max_input.lens_center_x = init->lens_center_x;
    g_max_input.lens_center_y = init->lens_center_y;
    g_max_input.left = -(float)init->lens_center_x;
    g_max_input.upper = -(float)init->lens_center_y;
    g_max_input.right = g_max_input.left + (float)init->pre_main_width;
    g_max_input.lower = g_max_input.upper + (float)init->pre_main_height;

    // Must follow map_lens_projection, which installs the function called here and, for the table
    // model, sets the focal length it returns. An equidistant lens of radius 1000 and 185 degrees
    // gives 2000 / 3.22886, about 619.4.
    g_focal_length = fisheye_focal_length_func((float)init->max_radius, degree_to_radian(init->max_fov));
    // The closed-form radius functions read g_focal_length, so this has to come after it is set.
    // With the equidistant lens above the result is about 973 pixels.
    g_radius_pi_div_2 = fisheye_radius_func(DEWARP_PI_DIV_2);
    g_dewarp_inited = 1;

    log_info(tag, "Focal length %f\n", (double)g_focal_length);
    log_info(tag, "Max correction radius is %f (FOV = 90 degree)\n", (double)g_radius_pi_div_2);
    return 0;
}

int32_t dewarp_deinit(void)
{
    // A repeated call, or one without a successful init, skips the clearing and still returns 0.
    if (g_dewarp_inited) {
        memset(&g_max_input, 0, sizeof g_max_input);
        g_focal_length = 0.0f;
        g_radius_pi_div_2 = 0.0f;
        unmap_lens_projection();
        g_dewarp_inited = 0;
    }
    log_debug("dewarp_deinit", "Fisheye library deinited.\n");
    return 0;
}

int32_t fisheye_set_config(const fisheye_config_t *config)
{
    if (config == nullptr) {
        log_error("fisheye_set_config", "fisheye_config_t ptr is NULL!");
        return -1;
    }
    // Every field is checked before the copy below, so a refused config leaves the previous limits
    // whole.
    for (const config_rule &rule : kConfigRules) {
        const int32_t value = config->*rule.field;
        if (value < 1 || value > rule.max) {
            log_error("fisheye_set_config", rule.message, value, rule.max);
            return -1;
        }
    }
    fisheye_config = *config;
    return 0;
}

int32_t fisheye_get_config(fisheye_config_t *config)
{
    if (config == nullptr) {
        log_error("fisheye_get_config", "fisheye_config_t ptr is NULL!");
        return -1;
    }
    *config = fisheye_config;
    return 0;
}

int32_t dewarp_get_version(version_t *version)
{
    if (version == nullptr) {
        log_error("dewarp_get_version", "version_t ptr is NULL!");
        return -1;
    }
    *version = dewarp_version;
    return 0;
}

} // extern "C"
