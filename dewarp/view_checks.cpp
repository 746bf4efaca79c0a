// Argument checks of the view modes, shared by the view calls and the point
// mappings so that both refuse the same arguments with the same words.
#include "dewarp.h"
#include "dewarp_internal.h"
#include "view_pipeline.h"

namespace {

// Compares the two integers without dividing, so 3/2 and 4/4 pass and 1/2 is refused. The region
// is read without a null test, so check_call_opening has to have accepted it first.
int32_t check_zoom(const char *tag, const char *title, const warp_region_t *region)
{
    // Integers as they stand: a zero denominator passes here and counts as
    // no zoom when the record is loaded.
    if (region->zoom.num < region->zoom.denom) {
        log_error(tag, "[%s] Zoom %d/%d should be no less than 1. Only support zoom in.\n", title,
                  region->zoom.num, region->zoom.denom);
        return -1;
    }
    return 0;
}

// null_msg is used as the format string with title as its one argument, so it must hold exactly
// one %s. The tests run from the null pointer to the point to the zoom, and only the first failure
// is logged.
int32_t check_sub_roi(const char *tag, const char *null_msg, const char *title, const warp_region_t *region,
                      const fpoint_t *roi)
{
    if (!roi) {
        log_error(tag, null_msg, title);
        return -1;
    }
    const float x = roi->x, y = roi->y;
    // The y axis grows downwards: upper is the smallest y allowed and lower the largest. A point
    // on an edge passes within the comparison's tolerance, while a NaN coordinate is refused here,
    // before it can reach the geometry.
    if (beyond_lower(x, g_max_input.left) || beyond_lower(y, g_max_input.upper) ||
        beyond_upper(x, g_max_input.right) || beyond_upper(y, g_max_input.lower)) {
        log_error(tag, "[%s] ROI point [%f, %f] is out of main buffer %dx%d\n", title, x, y,
                  g_max_input.width, g_max_input.height);
        return -1;
    }
    // The rectangle alone is not enough, because its corners can lie outside the circle. With a
    // radius of 1000, the point (800, 800) gives 1280000 against 1000000 and is refused, though
    // each coordinate is below the radius. Comparing squares avoids a square root, and the
    // tolerance then applies to the squared values.
    if (beyond_upper(x * x + y * y, g_radius_pi_div_2 * g_radius_pi_div_2)) {
        log_error(tag, "[%s] ROI point [%f, %f] is out of 90 degree circle radius [%f].\n", title, x, y,
                  g_radius_pi_div_2);
        return -1;
    }
    return check_zoom(tag, title, region);
}

// The ceiling and desktop sub-regions share the pan test; their tilts lie on
// opposite sides of the horizon.
int32_t check_sub_angle(const char *tag, const char *title, const warp_region_t *region,
                        const pantilt_angle_t *angle, bool ceiling)
{
    if (!angle) {
        log_error(tag, "[%s] Invalid pan tilt angle parameter.\n", title);
        return -1;
    }
    // Both ends are accepted, so the pan covers a full turn and -180 and 180 name the same
    // direction.
    if (beyond_upper(angle->pan, 180.0f) || beyond_lower(angle->pan, -180.0f)) {
        log_error(tag, "[%s] Pan degree [%0.1f] is out of the range [%.0f, %.0f].\n", title, angle->pan,
                  -180.0f, 180.0f);
        return -1;
    }
    // A tilt of -30 passes for the ceiling and is refused for the desktop, and 30 the reverse. The
    // horizon itself, 0, belongs to both ranges.
    if (ceiling) {
        if (beyond_upper(angle->tilt, 0.0f) || beyond_lower(angle->tilt, -90.0f)) {
            log_error(tag, "[%s] Tilt degree [%0.1f] is out of the range [%.0f, 0].\n", title, angle->tilt,
                      -90.0f);
            return -1;
        }
    } else {
        if (beyond_lower(angle->tilt, 0.0f) || beyond_upper(angle->tilt, 90.0f)) {
            log_error(tag, "[%s] Tilt degree [%0.1f] is out of the range [0, %.0f].\n", title, angle->tilt,
                      90.0f);
            return -1;
        }
    }
    return check_zoom(tag, title, region);
}

} // namespace

// The opening checks every view call and point mapping makes, in this order:
// the library is set up, the caller's addresses are there, the region is
// there and has a size.
int32_t check_call_opening(const char *tag, const char *title, bool addresses_given,
                           const warp_region_t *region)
{
    if (!g_dewarp_inited) {
        log_error(tag, "Fisheye dewarp library is not initialized.\n");
        return -1;
    }
    // Logged after the set-up test, so a call refused for a missing initialization leaves no
    // banner, while one refused further down does.
    log_debug(tag,
              "============================================= %s "
              "=============================================\n",
              title);
    // The caller has already reduced its own pointers to this one flag, which lets calls with
    // different outputs share the test.
    if (!addresses_given) {
        log_error(tag, "[%s] The address of vector or vector map is NULL.\n", title);
        return -1;
    }
    // Must come before the size test, which reads through the pointer. The mode checks that follow
    // rely on it as well.
    if (!region) {
        log_error(tag, "[%s] region is NULL.\n", title);
        return -1;
    }
    // Negative sizes are refused along with zero.
    if (region->output_width <= 0 || region->output_height <= 0) {
        log_error(tag, "[%s] The warp region output size [%dx%d] cannot be zero.\n", title,
                  region->output_width, region->output_height);
        return -1;
    }
    return 0;
}

extern "C" {

// Has its own range tests instead of using check_sub_angle: here pan and tilt both run from -90 to
// 90, so a pan of 120 that a ceiling sub-region takes is refused.
int32_t check_wallsub_angle(const char *title, const warp_region_t *region, const pantilt_angle_t *angle)
{
    static const char tag[] = "check_wallsub_angle";
    if (!angle) {
        log_error(tag, "[%s] Invalid pan tilt angle parameter.\n", title);
        return -1;
    }
    if (beyond_upper(angle->pan, 90.0f) || beyond_lower(angle->pan, -90.0f)) {
        log_error(tag, "[%s] Pan degree [%0.1f] is out of the range [-%.0f, %.0f].\n", title, angle->pan,
                  90.0f, 90.0f);
        return -1;
    }
    if (beyond_upper(angle->tilt, 90.0f) || beyond_lower(angle->tilt, -90.0f)) {
        log_error(tag, "[%s] Tilt degree [%0.1f] is out of the range [-%.0f, %.0f].\n", title, angle->tilt,
                  90.0f, 90.0f);
        return -1;
    }
    return check_zoom(tag, title, region);
}

int32_t check_ceilsub_angle(const char *title, const warp_region_t *region, const pantilt_angle_t *angle)
{
    return check_sub_angle("check_ceilsub_angle", title, region, angle, true);
}

int32_t check_desksub_angle(const char *title, const warp_region_t *region, const pantilt_angle_t *angle)
{
    return check_sub_angle("check_desksub_angle", title, region, angle, false);
}

int32_t check_wallpanor(const char *title, float hor_range)
{
    // Zero is excluded and 180 included. The lower test also refuses values within the tolerance
    // of zero, and NaN is caught by beyond_upper.
    if (dewarp_cmp(hor_range, 0.0f) <= 0 || beyond_upper(hor_range, 180.0f)) {
        log_error("check_wallpanor", "[%s] Horizontal range [%0.1f] must be in the range (0, %d]\n", title,
                  hor_range, 180);
        return -1;
    }
    return 0;
}

int32_t check_wallsub_roi(const char *title, const warp_region_t *region, const fpoint_t *roi)
{
    return check_sub_roi("check_wallsub_roi", "[%s] Invalid roi parameter.\n", title, region, roi);
}

// The desktop sub-region's mode check comes through here too, so its refusals carry this tag.
int32_t check_ceilsub_roi(const char *title, const warp_region_t *region, const fpoint_t *roi)
{
    return check_sub_roi("check_ceilsub_roi", "[%s] Invalid ROI parameter.\n", title, region, roi);
}

// Expects a positive angle for the desktop view as well; the desktop configuration negates it only
// after this check.
int32_t check_ceilnor(const char *title, float max_angle)
{
    static const char tag[] = "check_ceilnor";
    if (beyond_upper(max_angle, 90.0f) || dewarp_cmp(max_angle, 0.0f) <= 0) {
        log_error(tag, "[%s] Max angle (top or bottom) [%.0f] degree is out of the range (0, %0.f].\n", title,
                  max_angle, 90.0f);
        return -1;
    }
    // Advice only: 75 is logged and still accepted, and 80 passes without a message.
    if (dewarp_cmp(max_angle, 80.0f) < 0)
        log_info(tag,
                 "[%s] Max angle (top or bottom) [%0.1f] degree is small. The bottom may seem to be over "
                 "distorted.\n",
                 title, max_angle);
    return 0;
}

// Takes the zoom by itself instead of the region and reads it without a null test, so the caller
// must pass a valid address.
int32_t check_ceilpanor(const char *title, const fraction_t *zoom, float max_angle, float hor_range)
{
    static const char tag[] = "check_ceilpanor";
    if (beyond_upper(max_angle, 90.0f) || dewarp_cmp(max_angle, 0.0f) <= 0) {
        log_error(tag, "[%s] Max angle (top or bottom) [%0.1f] degree is out of the range (0, %.0f].\n",
                  title, max_angle, 90.0f);
        return -1;
    }
    if (beyond_upper(hor_range, 180.0f) || dewarp_cmp(hor_range, 0.0f) <= 0) {
        log_error(tag, "[%s] Horizontal range [%0.1f] degree must be in the range (0, %.1f]\n", title,
                  hor_range, 180.0f);
        return -1;
    }
    // The same integer comparison as check_zoom, so a zero denominator with a numerator of 1
    // passes here too.
    if (zoom->num < zoom->denom) {
        log_error(tag, "[%s] Zoom %d/%d should be no less than 1. Only support zoom in.\n", title, zoom->num,
                  zoom->denom);
        return -1;
    }
    return 0;
}

} // extern "C"
