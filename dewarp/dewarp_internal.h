// Private declarations shared between the library's source files; never
// installed. Everything here has hidden visibility.
#ifndef DEWARP_INTERNAL_H
#define DEWARP_INTERNAL_H

#include "dewarp.h"

// The library's fixed value of pi: every angle conversion and the half-circle
// constant use it, so results agree bit for bit with the reference behaviour.
#define DEWARP_PI 3.14159f
// A quarter turn with that pi.
#define DEWARP_PI_DIV_2 1.570795f
// Largest field of view accepted: beyond a full turn the lens models have
// no meaning and their focal lengths turn negative or infinite, and the
// table model's degree table stays at 181 entries at most, whose size can
// never wrap.
#define DEWARP_MAX_FOV 360.0f
// Tolerance of every float comparison in the library.
#define DEWARP_EPSILON 0.000001

extern "C" {

// 1 between a successful dewarp_init and dewarp_deinit.
extern int g_dewarp_inited;

// Look-up tables of the table-driven lens model.
struct lut_radius_t {
    int total;                 // whole degrees covered
    const int32_t *radius_lut; // caller's radius per degree
    float *degree;             // owned: each degree in radians
};
struct lut_angle_t {
    int total;    // largest table radius + 1
    float *angle; // owned: incidence angle (radians) per whole pixel
};
extern lut_radius_t lut_radius;
extern lut_angle_t lut_angle;

} // extern "C"

#include <cfloat>
#include <cmath>

// Largest image radius up to which the active lens curve is given rather
// than extrapolated (FLT_MAX for the closed-form lenses).
float lens_curve_radius_limit();

// cmp_float, scale and descale, defined once here so that the library's own
// steps (the grid generation's inner loops above all) inline them instead of
// calling through the exported entry points.
//
// The bounds are formed in double and then rounded to float: that is the
// tolerance every threshold of the views was tuned against.
static inline int32_t dewarp_cmp(float a, float b)
{
    const float upper = (float)((double)b + DEWARP_EPSILON);
    const float lower = (float)((double)b - DEWARP_EPSILON);
    if (a > upper)
        return 1;
    if (a < lower)
        return -1;
    return 0;
}
static inline float dewarp_scale(const scale_pair_t *pair, float a, float b)
{
    return (a - b) * pair->first / pair->second + b;
}
static inline float dewarp_descale(const scale_pair_t *pair, float a, float b)
{
    return (a - b) * pair->second / pair->first + b;
}

// An angle's record from degrees. The tangent is one more libm call, which
// the view calls log but a point mapping's transforms mostly never read:
// without with_tan it stays 0. Every other field is exactly what
// get_angle_math_by_degree gives.
static inline void dewarp_angle_of_degree(angle_math_t *angle, float degree, bool with_tan)
{
    const float radian = degree * DEWARP_PI / 180.0f;
    float s, c;
    sincosf(radian, &s, &c);
    angle->degree = degree;
    angle->radian = radian;
    angle->cos = c;
    angle->sin = s;
    angle->tan = with_tan ? tanf(radian) : 0.0f;
}

// Truncation toward zero that stays defined for values no int32 holds: NaN
// gives 0 and out-of-range values saturate, so hostile input cannot reach
// undefined behaviour on either the host or the ARM target.
static inline int32_t dewarp_trunc_int(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483520.0f)
        return 2147483520;
    if (v <= -2147483520.0f)
        return -2147483520;
    return (int32_t)v;
}

// What the library writes for a result v. Degenerate points of a projection
// never reach a caller as NaN or infinity: an infinity (a point on the view's
// horizon) becomes the largest float of its sign, which keeps every
// comparison a search makes with it, and NaN (no defined image) becomes 0.
static inline float dewarp_stored(float v)
{
    // One comparison passes every finite value, the case of nearly every
    // store; NaN fails it as well as the infinities.
    if (std::fabs(v) <= FLT_MAX)
        return v;
    if (std::isnan(v))
        return 0.0f;
    return v > 0.0f ? FLT_MAX : -FLT_MAX;
}
// Writes v, as dewarp_stored gives it, through out when the caller asked
// for it.
static inline void dewarp_store(float *out, float v)
{
    if (out)
        *out = dewarp_stored(v);
}

#endif
