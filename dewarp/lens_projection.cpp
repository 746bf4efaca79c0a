// Lens projection models: how incidence angle and image radius relate for
// the equidistant, stereographic and table-driven lenses, and the derived
// perspective-plane and world-sphere conversions every view builds on.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "dewarp_internal.h"

namespace {

// Largest image radius a look-up table may reach. The angle table holds one
// entry per pixel of radius, so this bounds its allocation (4 MiB) far above
// any sensor the library drives.
const int64_t kMaxLutRadius = 1 << 20;

// --- equidistant -------------------------------------------------------

float equidistant_radius(float theta)
{
    return g_focal_length * theta;
}

float equidistant_incident_angle(float radius)
{
    return radius / g_focal_length;
}

float equidistant_focal_length(float image_radius, float fov_radian)
{
    return (image_radius + image_radius) / fov_radian;
}

// --- stereographic -----------------------------------------------------

float stereographic_radius(float theta)
{
    return g_focal_length * 2.0f * tanf(theta * 0.5f);
}

float stereographic_incident_angle(float radius)
{
    return 2.0f * atanf(radius * 0.5f / g_focal_length);
}

float stereographic_focal_length(float image_radius, float fov_radian)
{
    return image_radius * 0.5f / tanf(fov_radian * 0.25f);
}

// --- look-up table -----------------------------------------------------

float lut_radius_of_angle(float theta)
{
    const float abs_theta = abs_float(theta);
    // Bounded so that the extrapolation below stays inside int64.
    const int64_t i = std::llabs((long long)dewarp_trunc_int(radian_to_degree(theta)));
    const int64_t total = lut_radius.total;
    float r;
    if (i < total - 1) {
        const int32_t *table = lut_radius.radius_lut;
        const float *deg = lut_radius.degree;
        r = (float)table[i] + (float)(table[i + 1] - table[i]) * (abs_theta - deg[i]) / (deg[i + 1] - deg[i]);
    } else {
        // Beyond the last full interval: one pixel per further degree.
        r = (float)((int64_t)lut_radius.radius_lut[total - 1] + i + 1 - total);
    }
    return theta <= 0.0f ? -r : r;
}

float lut_angle_of_radius(float radius)
{
    const float abs_radius = abs_float(radius);
    const int64_t i = std::llabs((long long)dewarp_trunc_int(radius));
    const int64_t total = lut_angle.total;
    const float *angle = lut_angle.angle;
    float theta;
    if (i < total - 1) {
        theta = angle[i] + (angle[i + 1] - angle[i]) * (abs_radius - (float)i);
    } else {
        // Beyond the table: about one degree (0.017 rad) per further pixel,
        // formed in double and rounded once.
        theta = (float)((double)angle[total - 1] + (double)(i + 1 - total) * 0.017);
    }
    return radius <= 0.0f ? -theta : theta;
}

float lut_focal_length(float, float)
{
    // The table model takes its focal length from the init record.
    return g_focal_length;
}

// --- conversions through the installed radius and angle functions --------

bool degenerate(float r)
{
    return dewarp_cmp(r, 0.0f) == 0 || !std::isfinite(r);
}

void zero_outputs(float *x, float *y, float *r, float *a = nullptr)
{
    dewarp_store(x, 0.0f);
    dewarp_store(y, 0.0f);
    dewarp_store(r, 0.0f);
    dewarp_store(a, 0.0f);
}

void generic_fisheye_to_perspective(float *out_x, float *out_y, float *out_radius, fpoint_t p)
{
    const float r = sqrtf(p.x * p.x + p.y * p.y);
    if (degenerate(r)) {
        zero_outputs(out_x, out_y, out_radius);
        return;
    }
    const float theta = fisheye_incident_angle_func(r);
    const float rho = tanf(theta) * g_focal_length;
    dewarp_store(out_x, p.x * rho / r);
    dewarp_store(out_y, p.y * rho / r);
    dewarp_store(out_radius, rho);
}

void generic_perspective_to_fisheye(float *out_x, float *out_y, float *out_radius, fpoint_t p)
{
    const float rho = sqrtf(p.x * p.x + p.y * p.y);
    if (degenerate(rho)) {
        zero_outputs(out_x, out_y, out_radius);
        return;
    }
    const float theta = atanf(rho / g_focal_length);
    const float r = fisheye_radius_func(theta);
    dewarp_store(out_x, p.x * r / rho);
    dewarp_store(out_y, p.y * r / rho);
    dewarp_store(out_radius, r);
}

void generic_fisheye_to_world(float *out_x, float *out_y, float *out_sphere, float *out_angle, fpoint_t p)
{
    const float r = sqrtf(p.x * p.x + p.y * p.y);
    if (degenerate(r)) {
        zero_outputs(out_x, out_y, out_sphere, out_angle);
        return;
    }
    const float theta = fisheye_incident_angle_func(r);
    const float s = sinf(theta) * g_focal_length;
    dewarp_store(out_x, p.x * s / r);
    dewarp_store(out_y, p.y * s / r);
    dewarp_store(out_sphere, s);
    dewarp_store(out_angle, theta);
}

// Ratio of a world-sphere radius to f for asin and the square root below;
// rounding can put it a hair above 1, where both would give NaN.
float sphere_ratio(float s)
{
    const float g = s / g_focal_length;
    return g > 1.0f ? 1.0f : g;
}

// Points beyond the sphere are pulled onto it (incidence 90 degrees).
float clamp_to_sphere(float s)
{
    return dewarp_cmp(s, g_focal_length) > 0 ? g_focal_length : s;
}

void generic_world_to_fisheye(float *out_x, float *out_y, float *out_radius, fpoint_t p, int back_hemisphere)
{
    float s = sqrtf(p.x * p.x + p.y * p.y);
    if (degenerate(s)) {
        zero_outputs(out_x, out_y, out_radius);
        return;
    }
    s = clamp_to_sphere(s);
    const float a = asinf(sphere_ratio(s));
    const float theta = back_hemisphere ? DEWARP_PI - a : a;
    const float r = fisheye_radius_func(theta);
    dewarp_store(out_x, p.x * r / s);
    dewarp_store(out_y, p.y * r / s);
    dewarp_store(out_radius, r);
}

// --- stereographic closed forms ------------------------------------------

void stereographic_fisheye_to_perspective(float *out_x, float *out_y, float *out_radius, fpoint_t p)
{
    const float r = sqrtf(p.x * p.x + p.y * p.y);
    if (degenerate(r)) {
        zero_outputs(out_x, out_y, out_radius);
        return;
    }
    const float t = r * 0.5f / g_focal_length;
    const float rho = r / (1.0f - t * t);
    dewarp_store(out_x, p.x * rho / r);
    dewarp_store(out_y, p.y * rho / r);
    dewarp_store(out_radius, rho);
}

void stereographic_perspective_to_fisheye(float *out_x, float *out_y, float *out_radius, fpoint_t p)
{
    const float rho = sqrtf(p.x * p.x + p.y * p.y);
    if (degenerate(rho)) {
        zero_outputs(out_x, out_y, out_radius);
        return;
    }
    const float f = g_focal_length;
    const float e = rho / f;
    const float r = f * 2.0f * (sqrtf(1.0f + e * e) - 1.0f) / e;
    dewarp_store(out_x, p.x * r / rho);
    dewarp_store(out_y, p.y * r / rho);
    dewarp_store(out_radius, r);
}

void stereographic_fisheye_to_world(float *out_x, float *out_y, float *out_sphere, float *out_angle,
                                    fpoint_t p)
{
    const float r = sqrtf(p.x * p.x + p.y * p.y);
    if (degenerate(r)) {
        zero_outputs(out_x, out_y, out_sphere, out_angle);
        return;
    }
    const float f = g_focal_length;
    const float t = r * 0.5f / f;
    const float s = (f + f) / (1.0f / t + t);
    dewarp_store(out_x, p.x * s / r);
    dewarp_store(out_y, p.y * s / r);
    dewarp_store(out_sphere, s);
    if (out_angle)
        dewarp_store(out_angle, fisheye_incident_angle_func(r));
}

void stereographic_world_to_fisheye(float *out_x, float *out_y, float *out_radius, fpoint_t p,
                                    int back_hemisphere)
{
    float s = sqrtf(p.x * p.x + p.y * p.y);
    if (degenerate(s)) {
        zero_outputs(out_x, out_y, out_radius);
        return;
    }
    s = clamp_to_sphere(s);
    const float f = g_focal_length;
    const float g = sphere_ratio(s);
    const float c = sqrtf(1.0f - g * g);
    const float r = back_hemisphere ? f * 2.0f * (1.0f + c) / g : f * 2.0f * (1.0f - c) / g;
    dewarp_store(out_x, p.x * r / s);
    dewarp_store(out_y, p.y * r / s);
    dewarp_store(out_radius, r);
}

// --- table building ----------------------------------------------------

void free_lut_arrays()
{
    free(lut_radius.degree);
    free(lut_angle.angle);
    lut_radius.degree = nullptr;
    lut_angle.angle = nullptr;
}

// Builds the degree and angle tables of the table model. The new tables are
// built aside and replace the current ones only once complete, so a refused
// table leaves an earlier initialisation fully usable instead of pointing
// its projection at freed memory.
int create_lut(int32_t mode, int32_t focal_length, const int32_t *table, float max_fov)
{
    if (focal_length == 0) {
        log_error("map_lens_projection", "Focal length cannot be zero in projection mode [%d].\n", mode);
        return -1;
    }
    if (table == nullptr) {
        log_error("map_lens_projection", "Invalid radius look up table in projection mode [%d].\n", mode);
        return -1;
    }
    if (!(max_fov > 0.0f && max_fov <= DEWARP_MAX_FOV)) {
        log_error("map_lens_projection",
                  "Max FOV [%f] is out of the range (0, %.0f] in projection mode [%d].\n", (double)max_fov,
                  (double)DEWARP_MAX_FOV, mode);
        return -1;
    }
    if (table[0] != 0) {
        log_error("create_lut", "The radius of degree 0 must be 0 in look up table.\n");
        return -1;
    }

    const int radius_total = (int)(1.0f + max_fov * 0.5f);
    const int64_t angle_total64 = (int64_t)table[radius_total - 1] + 1;
    const int angle_total = angle_total64 > kMaxLutRadius + 1 ? (int)(kMaxLutRadius + 1) : (int)angle_total64;
    log_debug("create_lut", "lut_radius.total = %d, lut_angle.total = %d\n", radius_total,
              (int)angle_total64);

    // The order of the radii is checked before anything is allocated: the
    // angle table's size comes from the last radius, which is only
    // trustworthy in a strictly increasing table.
    for (int i = 1; i < radius_total; ++i) {
        if ((int64_t)table[i] - table[i - 1] <= 0) {
            log_error("create_lut",
                      "Radius look up table No.%d [%d] cannot be less than No.%d [%d].  "
                      "The relationship between degree and radius must be monotonic increasing.\n",
                      i, table[i], i - 1, table[i - 1]);
            return -1;
        }
    }
    if (angle_total64 > kMaxLutRadius + 1) {
        log_error("create_lut",
                  "Radius look up table No.%d [%d] exceeds the largest supported radius [%d].\n",
                  radius_total - 1, table[radius_total - 1], (int)kMaxLutRadius);
        return -1;
    }

    float *degree = (float *)malloc(sizeof(float) * (size_t)radius_total);
    float *angle = (float *)malloc(sizeof(float) * (size_t)angle_total);
    if (degree == nullptr || angle == nullptr) {
        if (degree == nullptr)
            log_error("create_lut", "malloc radius");
        if (angle == nullptr)
            log_error("create_lut", "malloc angle");
        free(degree);
        free(angle);
        return -1;
    }

    degree[0] = 0.0f;
    angle[0] = 0.0f;
    const float step = degree_to_radian(1.0f);
    for (int i = 1; i < radius_total; ++i) {
        const int32_t d = table[i] - table[i - 1];
        degree[i] = degree_to_radian((float)i);
        // The angle grows linearly across the pixels between two table
        // degrees, accumulated entry by entry.
        for (int32_t j = table[i - 1] + 1; j <= table[i]; ++j)
            angle[j] = angle[j - 1] + step / (float)d;
    }

    free_lut_arrays();
    lut_radius.total = radius_total;
    lut_radius.radius_lut = table;
    lut_radius.degree = degree;
    lut_angle.total = angle_total;
    lut_angle.angle = angle;
    return 0;
}

void install(fisheye_radius_func_t radius, fisheye_incident_angle_func_t angle,
             fisheye_focal_length_func_t focal, fisheye_to_perspective_func_t to_perspective,
             perspective_to_fisheye_func_t from_perspective, fisheye_to_world_func_t to_world,
             world_to_fisheye_func_t from_world)
{
    fisheye_radius_func = radius;
    fisheye_incident_angle_func = angle;
    fisheye_focal_length_func = focal;
    fisheye_to_perspective_func = to_perspective;
    perspective_to_fisheye_func = from_perspective;
    fisheye_to_world_func = to_world;
    world_to_fisheye_func = from_world;
}

void release_lut()
{
    free_lut_arrays();
    lut_radius.radius_lut = nullptr;
    lut_radius.total = 0;
    lut_angle.total = 0;
}

} // namespace

// Past its last entry the table lens is only extrapolated (a pixel per
// degree, about a degree per pixel), and views no longer grow steadily with
// the radius there; the closed-form lenses hold everywhere.
float lens_curve_radius_limit()
{
    if (fisheye_incident_angle_func != lut_angle_of_radius || lut_angle.total <= 0)
        return FLT_MAX;
    return (float)(lut_angle.total - 1);
}

extern "C" {

int32_t map_lens_projection(int32_t mode, int32_t focal_length, const int32_t *radius_lut, float max_fov)
{
    switch (mode) {
    case PROJECTION_EQUIDISTANT:
        install(equidistant_radius, equidistant_incident_angle, equidistant_focal_length,
                generic_fisheye_to_perspective, generic_perspective_to_fisheye, generic_fisheye_to_world,
                generic_world_to_fisheye);
        // Tables of an earlier table-model initialisation are no longer used.
        release_lut();
        return 0;
    case PROJECTION_STEREOGRAPHIC:
        install(stereographic_radius, stereographic_incident_angle, stereographic_focal_length,
                stereographic_fisheye_to_perspective, stereographic_perspective_to_fisheye,
                stereographic_fisheye_to_world, stereographic_world_to_fisheye);
        release_lut();
        return 0;
    case PROJECTION_LOOKUP_TABLE:
        if (create_lut(mode, focal_length, radius_lut, max_fov) != 0)
            return -1;
        g_focal_length = (float)focal_length;
        install(lut_radius_of_angle, lut_angle_of_radius, lut_focal_length, generic_fisheye_to_perspective,
                generic_perspective_to_fisheye, generic_fisheye_to_world, generic_world_to_fisheye);
        return 0;
    default:
        return -1;
    }
}

int32_t unmap_lens_projection(void)
{
    install(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    release_lut();
    return 0;
}

float perspective_radius(float theta)
{
    return tanf(theta) * g_focal_length;
}

float perspective_incident_angle(float radius)
{
    return atanf(radius / g_focal_length);
}

} // extern "C"
