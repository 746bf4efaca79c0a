// View coordinate transforms: for each kind of view, fisheye coordinates to
// the view's plane or cylinder and back, built on the installed projection.
#include <cmath>

#include "dewarp_internal.h"
#include "view_pipeline.h"

namespace {

// Stands in for the parameters of the transforms that take none.
const view_params_t kNoParams = {};

// asin of a ratio that rounding can push a hair past +-1 (a point on the
// sphere's rim); there the exact answer is the rim's angle, not NaN.
inline float asin_ratio(float v)
{
    return asinf(v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v));
}

// A transform used before any projection is installed, or without the
// parameters it needs, yields the centre instead of calling through a null
// pointer.
inline bool no_projection(float *out_x, float *out_y, const view_params_t *params = &kNoParams)
{
    if (fisheye_to_world_func != nullptr && params != nullptr)
        return false;
    dewarp_store(out_x, 0.0f);
    dewarp_store(out_y, 0.0f);
    return true;
}

} // namespace

extern "C" {

// --- wall normal: a perspective view along the optical axis -------------

void fisheye_to_wallnor(float *out_x, float *out_y, fpoint_t in, const view_params_t *)
{
    if (no_projection(out_x, out_y))
        return;
    fisheye_to_perspective_func(out_x, out_y, nullptr, in);
}

void wallnor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *)
{
    if (no_projection(out_x, out_y))
        return;
    perspective_to_fisheye_func(out_x, out_y, nullptr, in);
}

// --- wall panorama: a cylinder around the vertical axis -----------------

void fisheye_to_wallpanor(float *out_x, float *out_y, fpoint_t in, const view_params_t *)
{
    if (no_projection(out_x, out_y))
        return;
    const float f = g_focal_length;
    float wx = 0.0f, wy = 0.0f;
    fisheye_to_world_func(&wx, &wy, nullptr, nullptr, in);
    const float c = sqrtf(f * f - wy * wy);
    dewarp_store(out_x, f * asin_ratio(wx / c));
    dewarp_store(out_y, f * asin_ratio(wy / c));
}

void wallpanor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *)
{
    if (no_projection(out_x, out_y))
        return;
    const float f = g_focal_length;
    const float a = sinf(in.y / f);
    const float b = sinf(in.x / f);
    const float e = sqrtf(1.0f + a * a);
    const fpoint_t world = {b * f / e, a * f / e};
    world_to_fisheye_func(out_x, out_y, nullptr, world, 0);
}

// --- wall sub-region: perspective view turned by pan, then tilt ---------

void fisheye_to_wallsub(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    if (no_projection(out_x, out_y, params))
        return;
    world_point w = {0.0f, 0.0f, 0.0f, 0.0f};
    fisheye_to_world_func(&w.x, &w.y, &w.sphere, &w.angle, in);
    wallsub_view_of_world(out_x, out_y, w, params);
}

} // extern "C"

void wallsub_view_of_world(float *out_x, float *out_y, const world_point &w, const view_params_t *params)
{
    const float f = g_focal_length;
    const angle_math_t &t = params->tilt;
    const angle_math_t &p = params->pan;
    const float wx = w.x, wy = w.y, s = w.sphere, theta = w.angle;
    const float h = sqrtf(fabsf(f * f - s * s));
    // zs carries the hemisphere; the depth term K deliberately uses +h in
    // both hemispheres.
    const float zs = dewarp_cmp(theta, DEWARP_PI_DIV_2) > 0 ? h : -h;
    const float X = wx * p.cos + zs * p.sin;
    const float K = (wx * p.sin + h * p.cos) / f;
    const float D = wy * t.sin / f + K * t.cos;
    dewarp_store(out_x, X / D + params->anchor.x);
    dewarp_store(out_y, (wy * t.cos - K * f * t.sin) / D + params->anchor.y);
}

extern "C" {

void wallsub_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    if (no_projection(out_x, out_y, params))
        return;
    const float f = g_focal_length;
    const angle_math_t &t = params->tilt;
    const angle_math_t &p = params->pan;
    const float dx = in.x - params->anchor.x;
    const float dy = in.y - params->anchor.y;
    const float n = sqrtf(dy * dy + f * f + dx * dx);
    const float g = f * t.cos - dy * t.sin >= 0.0f ? 1.0f : -1.0f;
    const float X = dx * g * f / n;
    const float Y = f * (f * t.sin + dy * t.cos) / n;
    const float Z = sqrtf(fabsf(f * f - X * X - Y * Y));
    const float wx = X * p.cos + p.sin * Z;
    const float m = X * p.sin - Z * p.cos;
    const int back = g > 0.0f ? (m > 0.0f) : (m < 0.0f);
    const fpoint_t world = {wx, Y};
    world_to_fisheye_func(out_x, out_y, nullptr, world, back);
}

// --- ceiling normal: through the perspective plane, stretched by tilt ---

void fisheye_to_ceilnor(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    if (no_projection(out_x, out_y, params))
        return;
    const float f = g_focal_length;
    const angle_math_t &t = params->tilt;
    float px = 0.0f, py = 0.0f;
    fisheye_to_perspective_func(&px, &py, nullptr, in);
    const float m = t.sin * f / py;
    dewarp_store(out_x, px * m);
    if (t.radian < 0.0f)
        dewarp_store(out_y, params->anchor.y + f * (m - t.cos));
    else
        dewarp_store(out_y, params->anchor.y + f * (t.cos - m));
}

void ceilnor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    if (no_projection(out_x, out_y, params))
        return;
    const float f = g_focal_length;
    const angle_math_t &t = params->tilt;
    const float d = fabsf(in.y - params->anchor.y);
    const float a = d / f + t.cos;
    const fpoint_t persp = {in.x / a, f * t.sin / a};
    perspective_to_fisheye_func(out_x, out_y, nullptr, persp);
}

// --- ceiling sub-region: turned by pan about the optical axis, tilted ---

void fisheye_to_ceilsub(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    if (no_projection(out_x, out_y, params))
        return;
    const float f = g_focal_length;
    const angle_math_t &t = params->tilt;
    const angle_math_t &p = params->pan;
    float wx = 0.0f, wy = 0.0f, theta = 0.0f;
    fisheye_to_world_func(&wx, &wy, nullptr, &theta, in);
    const float c = cosf(theta);
    const float A = wx * p.sin + wy * p.cos;
    const float B = wx * p.cos - wy * p.sin;
    const float D = A * t.sin / f + c * t.cos;
    dewarp_store(out_x, B / D + params->anchor.x);
    dewarp_store(out_y, (A * t.cos - c * f * t.sin) / D + params->anchor.y);
}

void ceilsub_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    if (no_projection(out_x, out_y, params))
        return;
    const float f = g_focal_length;
    const angle_math_t &t = params->tilt;
    const angle_math_t &p = params->pan;
    const float dx = in.x - params->anchor.x;
    const float dy = in.y - params->anchor.y;
    const int32_t e = dewarp_trunc_int(dy - f / t.tan);
    const int back = t.radian < 0.0f ? (e < 0) : (e > 0);
    const float n = sqrtf(dx * dx + dy * dy + f * f);
    const float X = dx * f / n;
    const float Y = (f * t.sin + dy * t.cos) * f / n;
    const fpoint_t world = {X * p.cos + Y * p.sin, Y * p.cos - X * p.sin};
    world_to_fisheye_func(out_x, out_y, nullptr, world, back);
}

// --- ceiling panorama: azimuth across, incidence angle down -------------

void fisheye_to_ceilpanor(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    if (no_projection(out_x, out_y, params))
        return;
    const float f = g_focal_length;
    const angle_math_t &t = params->tilt;
    const float theta = fisheye_incident_angle_func(sqrtf(in.x * in.x + in.y * in.y));
    // A plain arctangent of the quotient: the panorama spans one half of
    // the image, where y keeps its sign.
    dewarp_store(out_x, t.sin * f * atanf(in.x / in.y));
    const float signed_theta = t.radian < 0.0f ? -theta : theta;
    dewarp_store(out_y, params->anchor.y + (signed_theta - t.radian) * f);
}

void ceilpanor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    if (no_projection(out_x, out_y, params))
        return;
    const float f = g_focal_length;
    const angle_math_t &t = params->tilt;
    const float theta = t.radian - (params->anchor.y - in.y) / f;
    const float r = fisheye_radius_func(theta);
    if (dewarp_cmp(r, 0.0f) == 0) {
        dewarp_store(out_x, 0.0f);
        dewarp_store(out_y, 0.0f);
        return;
    }
    const float phi = (in.x / f) / t.sin;
    dewarp_store(out_x, r * sinf(phi));
    dewarp_store(out_y, r * cosf(phi));
}

} // extern "C"
