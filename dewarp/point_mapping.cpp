// Point mapping between a view's output and the fisheye image, for the nine
// warp views. Each call configures the same working record as its view call
// but maps a single point instead of building grids.
#include "dewarp.h"
#include "dewarp_internal.h"
#include "view_pipeline.h"

namespace {

int32_t check_point_mapping(const char *title, const warp_region_t *region,
                            const fpoint_t *in, const fpoint_t *out)
{
    return check_call_opening("check_point_mapping", title, in && out, region);
}

// Only the far edges are refused: points left of or above the region map
// to where the view's geometry puts them.
int32_t check_point_mapping_to_fisheye(const char *title, const warp_region_t *region,
                                       const fpoint_t *point)
{
    if (beyond_upper(point->x, (float)region->output_width) ||
        beyond_upper(point->y, (float)region->output_height)) {
        log_error("check_point_mapping_to_fisheye",
                  "[%s] The point (%f, %f) is out of the warp region [%dx%d].\n",
                  title, point->x, point->y, region->output_width,
                  region->output_height);
        return -1;
    }
    return 0;
}

int32_t check_point_mapping_to_target(const char *title, const fpoint_t *point)
{
    const float r2 = point->x * point->x + point->y * point->y;
    if (beyond_upper(r2, g_radius_pi_div_2 * g_radius_pi_div_2)) {
        log_error("check_point_mapping_to_target",
                  "[%s] The point (%f, %f) is is out of 90 degree circle radius [%f].\n",
                  title, point->x, point->y, g_radius_pi_div_2);
        return -1;
    }
    return 0;
}

// A ceiling or desktop normal view or panorama shows one half of the image;
// a point of the other half has no place in it.
int32_t check_point_mapping_orient(const char *title, orientation_t orientation,
                                   const fpoint_t *point)
{
    static const char tag[] = "check_point_mapping_orient";
    const float x = point->x, y = point->y;
    const char *fmt = nullptr;
    switch (orientation) {
    case ORIENT_EAST:
        if (beyond_lower(x, 0.0f))
            fmt = "[%s] Point (%f, %f) in fisheye is not in EAST.\n";
        break;
    case ORIENT_NORTH:
        if (beyond_upper(y, 0.0f))
            fmt = "[%s] Point (%f, %f) in fisheye is not in NORTH.\n";
        break;
    case ORIENT_WEST:
        if (beyond_upper(x, 0.0f))
            fmt = "[%s] Point (%f, %f) in fisheye is not in WEST.\n";
        break;
    case ORIENT_SOUTH:
        if (beyond_lower(y, 0.0f))
            fmt = "[%s] Point (%f, %f) in fisheye is not in SOUTH.\n";
        break;
    default:
        log_error(tag, "[%s] Unknown orientation %d.\n", title, (int)orientation);
        return -1;
    }
    if (fmt) {
        log_error(tag, fmt, title, x, y);
        return -1;
    }
    return 0;
}

// Where the output is placed in view coordinates: around the roi, at the
// record's ratios.
// (rx, ry) is the roi in view coordinates.
fpoint_t place_output(warp_config_t *w, const char *tag, float rx, float ry)
{
    fpoint_t ul;
    ul.x = rx - (float)w->output_width * w->roi_to_left_ratio;
    ul.y = ry - (float)w->output_height * w->roi_to_upper_ratio;
    w->output_upper_left = ul;
    log_debug(tag,
              "output_roi (%f, %f), roi_to_left_ratio %f, roi_to_upper_ratio %f => "
              "output_upper_left (%f, %f)\n",
              rx, ry, w->roi_to_left_ratio, w->roi_to_upper_ratio, ul.x, ul.y);
    return ul;
}

void mapping_point_to_fisheye(warp_config_t *w, const fpoint_t *in, fpoint_t *out)
{
    float rx = 0.0f, ry = 0.0f;
    w->to_view(&rx, &ry, w->roi, &w->params);
    const fpoint_t ul = place_output(w, "mapping_point_to_fisheye", rx, ry);
    fpoint_t p;
    p.x = dewarp_scale(&w->hor_zoom, ul.x + in->x, rx);
    p.y = dewarp_scale(&w->ver_zoom, ul.y + in->y, ry);
    float fx = 0.0f, fy = 0.0f;
    w->to_fisheye(&fx, &fy, p, &w->params);
    // From the view's rotated frame back to the lens's own.
    if (w->rotate_flip & ROTATE_HFLIP)
        fx = -fx;
    if (w->rotate_flip & ROTATE_VFLIP)
        fy = -fy;
    if (w->rotate_flip & ROTATE_90) {
        const float t = fx;
        fx = fy;
        fy = -t;
    }
    // Like the transforms themselves: a point on the horizon arrives as the
    // largest float of its sign, never as infinity or NaN.
    dewarp_store(&out->x, fx);
    dewarp_store(&out->y, fy);
}

void mapping_point_to_target(warp_config_t *w, const fpoint_t *in, fpoint_t *out)
{
    fpoint_t p = *in;
    if (w->rotate_flip & ROTATE_90) {
        const float t = p.x;
        p.x = -p.y;
        p.y = t;
    }
    if (w->rotate_flip & ROTATE_VFLIP)
        p.y = -p.y;
    if (w->rotate_flip & ROTATE_HFLIP)
        p.x = -p.x;
    float vx = 0.0f, vy = 0.0f;
    w->to_view(&vx, &vy, p, &w->params);
    float rx = 0.0f, ry = 0.0f;
    w->to_view(&rx, &ry, w->roi, &w->params);
    vx = dewarp_descale(&w->hor_zoom, vx, rx);
    vy = dewarp_descale(&w->ver_zoom, vy, ry);
    const fpoint_t ul = place_output(w, "mapping_point_to_target", rx, ry);
    // The zoom and the placement can still overflow a horizon point's
    // largest float; it stays the largest float of its sign.
    dewarp_store(&out->x, vx - ul.x);
    dewarp_store(&out->y, vy - ul.y);
}

int32_t to_fisheye_checks(const char *title, const warp_region_t *region,
                          const fpoint_t *in, const fpoint_t *out)
{
    if (check_point_mapping(title, region, in, out) < 0)
        return -1;
    return check_point_mapping_to_fisheye(title, region, in);
}

int32_t to_target_checks(const char *title, const warp_region_t *region,
                         const fpoint_t *in, const fpoint_t *out)
{
    if (check_point_mapping(title, region, in, out) < 0)
        return -1;
    return check_point_mapping_to_target(title, in);
}

int32_t to_target_oriented_checks(const char *title, const warp_region_t *region,
                                  orientation_t orientation, const fpoint_t *in,
                                  const fpoint_t *out)
{
    if (to_target_checks(title, region, in, out) < 0)
        return -1;
    return check_point_mapping_orient(title, orientation, in);
}

// The sub-region record of the ceiling and desktop mappings: one area
// centred on the roi, also where the view call splits it in two.
void config_sub_mapping(warp_config_t *cfg, const fpoint_t *roi, int32_t is_ceiling)
{
    pantilt_angle_t local;
    if (is_ceiling)
        config_ceilsub_roi2angle(roi, &local);
    else
        config_desksub_roi2angle(roi, &local);
    config_ceilsub_rotate(cfg, &local, is_ceiling);
    config_ceilsub(cfg, &local);
    cfg->roi_to_left_ratio = 0.5f;
    cfg->roi_to_upper_ratio = 0.5f;
}

} // namespace

extern "C" {

/* ---- output point to fisheye point ---- */

DEWARP_API int32_t point_mapping_wall_normal_to_fisheye(
    const warp_region_t *region, const fpoint_t *in, fpoint_t *out)
{
    static const char title[] = "Point Mapping Wall Normal to Fisheye";
    if (to_fisheye_checks(title, region, in, out) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    config_wallnor(&cfg);
    fpoint_t r;
    mapping_point_to_fisheye(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_wall_panorama_to_fisheye(
    const warp_region_t *region, const fpoint_t *in, fpoint_t *out,
    float hor_range)
{
    static const char title[] = "Point Mapping Wall Panorama to Fisheye";
    if (to_fisheye_checks(title, region, in, out) < 0 ||
        check_wallpanor(title, hor_range) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, nullptr, false);
    config_wallpanor(&cfg, hor_range);
    fpoint_t r;
    mapping_point_to_fisheye(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_wall_subregion_to_fisheye(
    const warp_region_t *region, const fpoint_t *roi, const fpoint_t *in,
    fpoint_t *out, pantilt_angle_t *angle_out)
{
    static const char title[] = "Point Mapping Wall Subregion to Fisheye";
    if (to_fisheye_checks(title, region, in, out) < 0 ||
        check_wallsub_roi(title, region, roi) < 0)
        return -1;
    const fpoint_t center = *roi;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    config_wallsub_rotate(&cfg, &center);
    pantilt_angle_t local;
    config_wallsub_roi2angle(&center, &local);
    config_wallsub(&cfg, &center, &local);
    fpoint_t r;
    mapping_point_to_fisheye(&cfg, in, &r);
    *out = r;
    if (angle_out)
        config_wallsub_roi2angle(&r, angle_out);
    return 0;
}

DEWARP_API int32_t point_mapping_ceiling_normal_to_fisheye(
    const warp_region_t *region, orientation_t orientation,
    const fpoint_t *in, fpoint_t *out, float max_angle)
{
    static const char title[] = "Point Mapping Ceiling Normal to Fisheye";
    if (to_fisheye_checks(title, region, in, out) < 0 ||
        check_ceilnor(title, max_angle) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    config_ceil_rotate(&cfg, orientation);
    config_ceilnor(&cfg, fisheye_config.ceiling_normal, max_angle);
    fpoint_t r;
    mapping_point_to_fisheye(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_ceiling_panorama_to_fisheye(
    const warp_region_t *region, orientation_t orientation,
    const fpoint_t *in, fpoint_t *out, float max_angle, float hor_range)
{
    static const char title[] = "Point Mapping Ceiling Panorama to Fisheye";
    if (to_fisheye_checks(title, region, in, out) < 0 ||
        check_ceilpanor(title, &region->zoom, max_angle, hor_range) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, nullptr, false);
    config_ceil_rotate(&cfg, orientation);
    config_ceilpanor(&cfg, fisheye_config.ceiling_panorama, max_angle, hor_range);
    fpoint_t r;
    mapping_point_to_fisheye(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_ceiling_subregion_to_fisheye(
    const warp_region_t *region, const fpoint_t *roi, const fpoint_t *in,
    fpoint_t *out, pantilt_angle_t *angle_out)
{
    static const char title[] = "Point Mapping Ceiling Subregion to Fisheye";
    if (to_fisheye_checks(title, region, in, out) < 0 ||
        check_ceilsub_roi(title, region, roi) < 0)
        return -1;
    const fpoint_t center = *roi;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    config_sub_mapping(&cfg, &center, 1);
    fpoint_t r;
    mapping_point_to_fisheye(&cfg, in, &r);
    *out = r;
    if (angle_out)
        config_ceilsub_roi2angle(&r, angle_out);
    return 0;
}

DEWARP_API int32_t point_mapping_desktop_normal_to_fisheye(
    const warp_region_t *region, orientation_t orientation,
    const fpoint_t *in, fpoint_t *out, float max_angle)
{
    static const char title[] = "Point Mapping Desktop Normal to Fisheye";
    if (to_fisheye_checks(title, region, in, out) < 0 ||
        check_ceilnor(title, max_angle) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    config_desk_rotate(&cfg, orientation);
    config_desknor(&cfg, max_angle);
    fpoint_t r;
    mapping_point_to_fisheye(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_desktop_panorama_to_fisheye(
    const warp_region_t *region, orientation_t orientation,
    const fpoint_t *in, fpoint_t *out, float max_angle, float hor_range)
{
    static const char title[] = "Point Mapping Desktop Panorama to Fisheye";
    if (to_fisheye_checks(title, region, in, out) < 0 ||
        check_ceilpanor(title, &region->zoom, max_angle, hor_range) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, nullptr, false);
    config_desk_rotate(&cfg, orientation);
    config_deskpanor(&cfg, max_angle, hor_range);
    fpoint_t r;
    mapping_point_to_fisheye(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_desktop_subregion_to_fisheye(
    const warp_region_t *region, const fpoint_t *roi, const fpoint_t *in,
    fpoint_t *out, pantilt_angle_t *angle_out)
{
    static const char title[] = "Point Mapping Desktop Subregion to Fisheye";
    if (to_fisheye_checks(title, region, in, out) < 0 ||
        check_ceilsub_roi(title, region, roi) < 0)
        return -1;
    const fpoint_t center = *roi;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    config_sub_mapping(&cfg, &center, 0);
    fpoint_t r;
    mapping_point_to_fisheye(&cfg, in, &r);
    *out = r;
    if (angle_out)
        config_desksub_roi2angle(&r, angle_out);
    return 0;
}

/* ---- fisheye point to output point ---- */

DEWARP_API int32_t point_mapping_fisheye_to_wall_normal(
    const warp_region_t *region, const fpoint_t *in, fpoint_t *out)
{
    static const char title[] = "Point Mapping Fisheye to Wall Normal";
    if (to_target_checks(title, region, in, out) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    config_wallnor(&cfg);
    fpoint_t r;
    mapping_point_to_target(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_fisheye_to_wall_panorama(
    const warp_region_t *region, const fpoint_t *in, fpoint_t *out,
    float hor_range)
{
    static const char title[] = "Point Mapping Fisheye to Wall Panorama";
    if (to_target_checks(title, region, in, out) < 0 ||
        check_wallpanor(title, hor_range) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, nullptr, false);
    config_wallpanor(&cfg, hor_range);
    fpoint_t r;
    mapping_point_to_target(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_fisheye_to_wall_subregion(
    const warp_region_t *region, const fpoint_t *roi, const fpoint_t *in,
    fpoint_t *out)
{
    static const char title[] = "Point Mapping Fisheye to Wall Subregion";
    if (to_target_checks(title, region, in, out) < 0 ||
        check_wallsub_roi(title, region, roi) < 0)
        return -1;
    const fpoint_t center = *roi;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    pantilt_angle_t local;
    config_wallsub_roi2angle(&center, &local);
    config_wallsub_rotate(&cfg, &center);
    config_wallsub(&cfg, &center, &local);
    fpoint_t r;
    mapping_point_to_target(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_fisheye_to_ceiling_normal(
    const warp_region_t *region, orientation_t orientation,
    const fpoint_t *in, fpoint_t *out, float max_angle)
{
    static const char title[] = "Point Mapping Fisheye to Ceiling Normal";
    if (to_target_oriented_checks(title, region, orientation, in, out) < 0 ||
        check_ceilnor(title, max_angle) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    config_ceil_rotate(&cfg, orientation);
    config_ceilnor(&cfg, fisheye_config.ceiling_normal, max_angle);
    fpoint_t r;
    mapping_point_to_target(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_fisheye_to_ceiling_panorama(
    const warp_region_t *region, orientation_t orientation,
    const fpoint_t *in, fpoint_t *out, float max_angle, float hor_range)
{
    static const char title[] = "Point Mapping Fisheye to Ceiling Panorama";
    if (to_target_oriented_checks(title, region, orientation, in, out) < 0 ||
        check_ceilpanor(title, &region->zoom, max_angle, hor_range) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, nullptr, false);
    config_ceil_rotate(&cfg, orientation);
    config_ceilpanor(&cfg, fisheye_config.ceiling_panorama, max_angle, hor_range);
    fpoint_t r;
    mapping_point_to_target(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_fisheye_to_ceiling_subregion(
    const warp_region_t *region, const fpoint_t *roi, const fpoint_t *in,
    fpoint_t *out)
{
    static const char title[] = "Point Mapping Fisheye to Ceiling Subregion";
    if (to_target_checks(title, region, in, out) < 0 ||
        check_ceilsub_roi(title, region, roi) < 0)
        return -1;
    const fpoint_t center = *roi;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    config_sub_mapping(&cfg, &center, 1);
    fpoint_t r;
    mapping_point_to_target(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_fisheye_to_desktop_normal(
    const warp_region_t *region, orientation_t orientation,
    const fpoint_t *in, fpoint_t *out, float max_angle)
{
    static const char title[] = "Point Mapping Fisheye to Desktop Normal";
    if (to_target_oriented_checks(title, region, orientation, in, out) < 0 ||
        check_ceilnor(title, max_angle) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    config_desk_rotate(&cfg, orientation);
    config_desknor(&cfg, max_angle);
    fpoint_t r;
    mapping_point_to_target(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_fisheye_to_desktop_panorama(
    const warp_region_t *region, orientation_t orientation,
    const fpoint_t *in, fpoint_t *out, float max_angle, float hor_range)
{
    static const char title[] = "Point Mapping Fisheye to Desktop Panorama";
    if (to_target_oriented_checks(title, region, orientation, in, out) < 0 ||
        check_ceilpanor(title, &region->zoom, max_angle, hor_range) < 0)
        return -1;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, nullptr, false);
    config_desk_rotate(&cfg, orientation);
    config_deskpanor(&cfg, max_angle, hor_range);
    fpoint_t r;
    mapping_point_to_target(&cfg, in, &r);
    *out = r;
    return 0;
}

DEWARP_API int32_t point_mapping_fisheye_to_desktop_subregion(
    const warp_region_t *region, const fpoint_t *roi, const fpoint_t *in,
    fpoint_t *out)
{
    static const char title[] = "Point Mapping Fisheye to Desktop Subregion";
    if (to_target_checks(title, region, in, out) < 0 ||
        check_ceilsub_roi(title, region, roi) < 0)
        return -1;
    const fpoint_t center = *roi;
    warp_config_t cfg;
    start_record(&cfg, region, &region->zoom, &region->zoom, false);
    config_sub_mapping(&cfg, &center, 0);
    fpoint_t r;
    mapping_point_to_target(&cfg, in, &r);
    *out = r;
    return 0;
}

} // extern "C"
