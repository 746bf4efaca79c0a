// View mode configurations: what each view mode puts into the working record
// between config_output and config_fisheye_vectors, and the conversions
// between a sub-region's centre point and its pan/tilt angles.
#include "dewarp.h"
#include "dewarp_internal.h"
#include "view_pipeline.h"

#include <math.h>

namespace {

// Half of the image circle at 90 degrees is the widest any view reaches, so
// the x search of a row never needs to look beyond it.
void full_circle_x_range(float *out_min, float *out_max, float /*y*/)
{
    *out_min = -g_radius_pi_div_2;
    *out_max = g_radius_pi_div_2;
}

// A panorama row only spans the chord of the 90-degree circle at that row.
void wallpanor_x_range(float *out_min, float *out_max, float y)
{
    const float r = g_radius_pi_div_2;
    const float d = r * r - y * y;
    if (d < 0.0f) {
        *out_min = -r;
        *out_max = r;
    } else {
        const float s = sqrtf(d);
        *out_min = -s;
        *out_max = s;
    }
}

float lens_radius(float radian)
{
    return fisheye_radius_func(radian);
}

// Clamp an asin argument that float rounding pushed just past +-1, which
// would otherwise turn a point on the 90-degree circle into NaN angles.
float clamp_unit(float v)
{
    if (v > 1.0f)
        return 1.0f;
    if (v < -1.0f)
        return -1.0f;
    return v;
}

void set_panorama_zoom(warp_config_t *cfg, float w)
{
    const float out_w = (float)cfg->output_width;
    cfg->hor_zoom.first = w;
    cfg->hor_zoom.second = out_w;
    cfg->ver_zoom.first *= w;
    cfg->ver_zoom.second *= out_w;
}

void config_rotate(warp_config_t *cfg, orientation_t orientation, const uint32_t table[4], const char *tag)
{
    if ((uint32_t)orientation > 3u)
        log_error(tag, "Unknown orientation [%d].\n", (int)orientation);
    else
        cfg->rotate_flip = table[orientation];
    log_debug(tag, "rotate [%d].\n", (int)cfg->rotate_flip);
}

// Shared by the ceiling and desktop normal views and panoramas: the tilt is
// the negated max angle, and the output hangs from (ceiling) or stands on
// (desktop) the image row of that angle.
void config_tilted(warp_config_t *cfg, float max_angle, bool tangents)
{
    dewarp_angle_of_degree(&cfg->params.tilt, -max_angle, tangents);
    const float y = lens_radius(cfg->params.tilt.radian);
    cfg->params.anchor.x = 0.0f;
    cfg->params.anchor.y = y;
    cfg->roi.x = 0.0f;
    cfg->roi.y = y;
    cfg->roi_to_left_ratio = 0.5f;
    cfg->roi_to_upper_ratio = max_angle < 0.0f ? 1.0f : 0.0f;
}

} // namespace

// The configurations whose records hold angles. A view call (tangents) logs
// every field of its tilt and pan; a point mapping fills only what its
// transforms read, which is the tangent of a ceiling or desktop
// sub-region's tilt alone.
void fill_ceilnor_angles(warp_config_t *cfg, int32_t max_area, float max_angle, bool tangents)
{
    cfg->to_view = fisheye_to_ceilnor;
    cfg->to_fisheye = ceilnor_to_fisheye;
    cfg->x_range = full_circle_x_range;
    cfg->solve_x = nullptr;
    config_tilted(cfg, max_angle, tangents);
    cfg->area_rows = 1;
    cfg->area_cols = max_area > 1 ? 2 : 1;
}

float fill_ceilpanor_angles(warp_config_t *cfg, int32_t max_area, float max_angle, float hor_range,
                            bool tangents)
{
    cfg->to_view = fisheye_to_ceilpanor;
    cfg->to_fisheye = ceilpanor_to_fisheye;
    cfg->x_range = nullptr;
    cfg->solve_x = ceilpanor_solve_x;
    config_tilted(cfg, max_angle, tangents);
    cfg->area_rows = 1;
    cfg->area_cols = max_area > 1 ? 2 : 1;

    // The panorama is as wide as the view span of the row at the roi between
    // the two ends of the horizontal range.
    angle_math_t h;
    dewarp_angle_of_degree(&h, hor_range * 0.5f, false);
    fpoint_t edge = {cfg->roi.y * h.sin, cfg->roi.y * h.cos};
    float u = 0.0f;
    cfg->to_view(&u, nullptr, edge, &cfg->params);
    const float w = fabsf(truncf(2.0f * u));
    set_panorama_zoom(cfg, w);
    return w;
}

void fill_wallsub_angles(warp_config_t *cfg, const fpoint_t *center, const pantilt_angle_t *angle,
                         bool tangents)
{
    cfg->to_view = fisheye_to_wallsub;
    cfg->to_fisheye = wallsub_to_fisheye;
    cfg->x_range = nullptr;
    cfg->solve_x = nullptr;
    dewarp_angle_of_degree(&cfg->params.tilt, angle->tilt, tangents);
    dewarp_angle_of_degree(&cfg->params.pan, angle->pan, tangents);
    cfg->params.anchor = *center;
    cfg->roi = *center;
    cfg->roi_to_left_ratio = 0.5f;
    cfg->roi_to_upper_ratio = 0.5f;
    cfg->area_rows = 1;
    cfg->area_cols = 1;
}

void fill_ceilsub_angles(warp_config_t *cfg, const pantilt_angle_t *angle, bool tangents)
{
    cfg->to_view = fisheye_to_ceilsub;
    cfg->to_fisheye = ceilsub_to_fisheye;
    cfg->x_range = nullptr;
    cfg->solve_x = nullptr;
    // ceilsub_to_fisheye finds the hemisphere with the tilt's tangent.
    dewarp_angle_of_degree(&cfg->params.tilt, angle->tilt, true);
    dewarp_angle_of_degree(&cfg->params.pan, angle->pan, tangents);
    const float rho = lens_radius(cfg->params.tilt.radian);
    fpoint_t c = {rho * cfg->params.pan.sin, rho * cfg->params.pan.cos};
    cfg->params.anchor = c;
    cfg->roi = c;
}

void wallsub_angles_of_world(const world_point &w, pantilt_angle_t *angle)
{
    const float f = g_focal_length;
    const float d = f * f - w.y * w.y;
    const float pan = d > 0.0f ? asinf(clamp_unit(w.x / sqrtf(d))) : 0.0f;
    const float tilt = asinf(clamp_unit(w.y / f));
    angle->pan = radian_to_degree(pan);
    angle->tilt = radian_to_degree(tilt);
}

// The ceiling panorama's view u depends on x only through atan(x / y), so the
// row's x has a closed form and needs no search: the tangent of the column's
// angle times the row.
float ceilpanor_column_factor(const view_params_t *params, float target_u)
{
    return tanf(target_u / g_focal_length / params->tilt.sin);
}

float ceilpanor_solve_x(const view_params_t *params, view_transform_t /*to_view*/, float target_u, float y,
                        float /*min_x*/, float /*max_x*/)
{
    return ceilpanor_column_factor(params, target_u) * y;
}

extern "C" {

DEWARP_API void config_wallnor(warp_config_t *cfg)
{
    cfg->to_view = fisheye_to_wallnor;
    cfg->to_fisheye = wallnor_to_fisheye;
    cfg->x_range = full_circle_x_range;
    cfg->solve_x = nullptr;
    cfg->params.anchor.x = cfg->params.anchor.y = 0.0f;
    cfg->roi.x = cfg->roi.y = 0.0f;
    cfg->roi_to_left_ratio = 0.5f;
    cfg->roi_to_upper_ratio = 0.5f;
    const int32_t n = fisheye_config.wall_normal;
    cfg->area_rows = n >= 4 ? 2 : 1;
    cfg->area_cols = n >= 2 ? 2 : 1;
}

DEWARP_API void config_wallpanor(warp_config_t *cfg, float hor_range)
{
    cfg->to_view = fisheye_to_wallpanor;
    cfg->to_fisheye = wallpanor_to_fisheye;
    cfg->x_range = wallpanor_x_range;
    cfg->solve_x = nullptr;
    cfg->params.anchor.x = cfg->params.anchor.y = 0.0f;
    cfg->roi.x = cfg->roi.y = 0.0f;
    cfg->roi_to_left_ratio = 0.5f;
    cfg->roi_to_upper_ratio = 0.5f;
    cfg->area_rows = 1;
    cfg->area_cols = fisheye_config.wall_panorama > 1 ? 2 : 1;
    // The whole output width shows range x f view units.
    set_panorama_zoom(cfg, truncf(degree_to_radian(hor_range) * g_focal_length));
}

DEWARP_API void config_wallsub_roi2angle(const fpoint_t *center, pantilt_angle_t *angle)
{
    world_point w = {0.0f, 0.0f, 0.0f, 0.0f};
    fisheye_to_world_func(&w.x, &w.y, nullptr, nullptr, *center);
    wallsub_angles_of_world(w, angle);
}

DEWARP_API void config_wallsub_angle2roi(const pantilt_angle_t *angle, fpoint_t *center)
{
    const float f = g_focal_length;
    const float wy = sinf(degree_to_radian(angle->tilt)) * f;
    const float wx = sqrtf(f * f - wy * wy) * sinf(degree_to_radian(angle->pan));
    fpoint_t world = {wx, wy};
    float x = 0.0f, y = 0.0f;
    world_to_fisheye_func(&x, &y, nullptr, world, 0);
    center->x = x;
    center->y = y;
}

// A wall-mounted lens is upright: sub-regions never need the engine's turn.
DEWARP_API void config_wallsub_rotate(warp_config_t * /*cfg*/, const fpoint_t * /*center*/)
{}

DEWARP_API void config_wallsub(warp_config_t *cfg, const fpoint_t *center, const pantilt_angle_t *angle)
{
    fill_wallsub_angles(cfg, center, angle, true);
}

DEWARP_API void config_ceil_rotate(warp_config_t *cfg, orientation_t orientation)
{
    static const uint32_t table[4] = {7, 0, 4, 3};
    config_rotate(cfg, orientation, table, "config_ceil_rotate");
}

DEWARP_API void config_desk_rotate(warp_config_t *cfg, orientation_t orientation)
{
    static const uint32_t table[4] = {4, 3, 7, 0};
    config_rotate(cfg, orientation, table, "config_desk_rotate");
}

DEWARP_API void config_ceilnor(warp_config_t *cfg, int32_t max_area, float max_angle)
{
    fill_ceilnor_angles(cfg, max_area, max_angle, true);
}

DEWARP_API void config_desknor(warp_config_t *cfg, float max_angle)
{
    config_ceilnor(cfg, fisheye_config.desktop_normal, -max_angle);
}

DEWARP_API float config_ceilpanor(warp_config_t *cfg, int32_t max_area, float max_angle, float hor_range)
{
    return fill_ceilpanor_angles(cfg, max_area, max_angle, hor_range, true);
}

DEWARP_API float config_deskpanor(warp_config_t *cfg, float max_angle, float hor_range)
{
    return config_ceilpanor(cfg, fisheye_config.desktop_panorama, -max_angle, hor_range);
}

DEWARP_API void config_ceilsub_roi2angle(const fpoint_t *center, pantilt_angle_t *angle)
{
    const float r = get_2d_radius(center->x, center->y);
    if (dewarp_cmp(r, 0.0f) == 0) {
        angle->pan = 0.0f;
        angle->tilt = 0.0f;
        return;
    }
    const float a = radian_to_degree(asinf(clamp_unit(center->y / r)));
    angle->pan = center->x < 0.0f ? a + 90.0f : -90.0f - a;
    angle->tilt = -radian_to_degree(fisheye_incident_angle_func(r));
}

DEWARP_API void config_desksub_roi2angle(const fpoint_t *center, pantilt_angle_t *angle)
{
    const float r = get_2d_radius(center->x, center->y);
    if (dewarp_cmp(r, 0.0f) == 0) {
        angle->pan = 0.0f;
        angle->tilt = 0.0f;
        return;
    }
    const float a = radian_to_degree(asinf(clamp_unit(center->y / r)));
    angle->pan = center->x < 0.0f ? a - 90.0f : 90.0f - a;
    angle->tilt = radian_to_degree(fisheye_incident_angle_func(r));
}

DEWARP_API void config_ceilsub_angle2roi(const pantilt_angle_t *angle, fpoint_t *center)
{
    // With a ceiling's negative tilt the radius is negative, which puts the
    // point on the far side of the pan direction, as the lens sees it.
    const float rho = lens_radius(degree_to_radian(angle->tilt));
    angle_math_t q;
    dewarp_angle_of_degree(&q, 90.0f - angle->pan, false);
    center->x = rho * q.cos;
    center->y = rho * q.sin;
}

DEWARP_API void config_desksub_angle2roi(const pantilt_angle_t *angle, fpoint_t *center)
{
    config_ceilsub_angle2roi(angle, center);
}

DEWARP_API void config_ceilsub_split(warp_config_t *cfg, const pantilt_angle_t *angle, int32_t is_ceiling)
{
    int32_t n = is_ceiling ? fisheye_config.ceiling_subregion : fisheye_config.desktop_subregion;
    // Only two working records exist per view; a larger number written
    // straight into the exported configuration must not ask for more.
    if (n > 2)
        n = 2;
    cfg->roi_to_left_ratio = 0.5f;
    cfg->roi_to_upper_ratio = 0.5f;
    cfg->area_rows = 1;

    // Splitting pays off only for regions seen obliquely near a diagonal,
    // where one input rectangle would be mostly unused.
    const float tilt = angle->tilt;
    const float pan = abs_float(angle->pan);
    const bool steep = dewarp_cmp(tilt, 45.0f) > 0 || dewarp_cmp(tilt, -45.0f) < 0;
    const bool diagonal = (dewarp_cmp(pan, 25.0f) > 0 && dewarp_cmp(pan, 65.0f) < 0) ||
                          (dewarp_cmp(pan, 115.0f) > 0 && dewarp_cmp(pan, 155.0f) < 0);
    cfg->area_cols = steep && diagonal ? n : 1;
}

DEWARP_API void config_ceilsub_rotate(warp_config_t *cfg, pantilt_angle_t *angle, int32_t is_ceiling)
{
    // The engine reads the input turned in quarter steps; pick the turn that
    // keeps the sub-region's input rectangle upright for the part of the
    // view this area shows, and pan the remainder.
    const float k = is_ceiling ? cfg->roi_to_left_ratio : 1.0f - cfg->roi_to_left_ratio;
    const float p = angle->pan;
    uint32_t rot = cfg->rotate_flip;
    float np = p;

    if (dewarp_cmp(k, 1.0f) == 0) {
        if (p > 0.0f && dewarp_cmp(p, 90.0f) <= 0) {
            rot = 4;
            np = p - 90.0f;
        } else if (dewarp_cmp(p, 90.0f) > 0) {
            rot = 3;
            np = p - 180.0f;
        } else if (dewarp_cmp(p, -90.0f) <= 0) {
            rot = 7;
            np = p + 90.0f;
        }
    } else if (dewarp_cmp(k, 0.0f) == 0) {
        if (p < 0.0f && dewarp_cmp(p, -90.0f) < 0) {
            rot = 3;
            np = p + 180.0f;
        } else if (p < 0.0f) {
            rot = 7;
            np = p + 90.0f;
        } else if (p >= 0.0f && dewarp_cmp(p, 90.0f) >= 0) {
            rot = 4;
            np = p - 90.0f;
        }
    } else if (dewarp_cmp(k, 0.5f) == 0) {
        if (dewarp_cmp(p, 45.0f) > 0 && dewarp_cmp(p, 135.0f) <= 0) {
            rot = 4;
            np = p - 90.0f;
        } else if (dewarp_cmp(p, -135.0f) >= 0 && dewarp_cmp(p, -45.0f) < 0) {
            rot = 7;
            np = p + 90.0f;
        } else if (dewarp_cmp(p, 135.0f) > 0) {
            rot = 3;
            np = p - 180.0f;
        } else if (dewarp_cmp(p, -135.0f) < 0) {
            rot = 3;
            np = p + 180.0f;
        }
    }

    cfg->rotate_flip = rot;
    log_debug("config_ceilsub_rotate", "rotate [%d] => pan [%.1f]->[%.1f]\n", (int)rot, p, np);
    angle->pan = np;
}

DEWARP_API void config_ceilsub(warp_config_t *cfg, const pantilt_angle_t *angle)
{
    fill_ceilsub_angles(cfg, angle, true);
}

} // extern "C"
