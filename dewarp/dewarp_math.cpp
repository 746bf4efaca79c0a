// Numeric and geometry helpers shared by every step of the library.
#include <cmath>

#include "dewarp_internal.h"

extern "C" {

// Gives the library one shared set of conversions, tolerant comparisons, scaling and rectangle
// steps, so its parts agree on pi and rounding. Most helpers depend on their arguments alone, but
// the fisheye and main offset conversions read the lens centre in g_max_input and need a
// successful dewarp_init first. Rectangles use y growing downward, so upper is the smaller bound.
float degree_to_radian(float degree)
{
    return degree * DEWARP_PI / 180.0f;
}

float radian_to_degree(float radian)
{
    return radian * 180.0f / DEWARP_PI;
}

// The tangent is computed and returned even when angle is null, so a caller that needs nothing
// else can pass no record.
float get_angle_math_by_radian(angle_math_t *angle, float radian)
{
    float s, c;
    sincosf(radian, &s, &c);
    const float t = tanf(radian);
    if (angle) {
        angle->radian = radian;
        angle->degree = radian * 180.0f / DEWARP_PI;
        angle->cos = c;
        angle->sin = s;
        angle->tan = t;
    }
    return t;
}

float get_angle_math_by_degree(angle_math_t *angle, float degree)
{
    angle_math_t a;
    dewarp_angle_of_degree(&a, degree, true);
    if (angle)
        *angle = a;
    return a.tan;
}

// The most negative value has no positive counterpart and comes back unchanged.
int32_t abs_int(int32_t a)
{
    // Through unsigned so that the most negative value stays defined.
    return a < 0 ? (int32_t)(0u - (uint32_t)a) : a;
}

float abs_float(float x)
{
    return x > 0.0f ? x : -x;
}

int32_t cmp_float(float a, float b)
{
    return dewarp_cmp(a, b);
}

float round_int(float x)
{
    const float t = std::trunc(x);
    const int32_t c = dewarp_cmp(x, t);
    if (c > 0)
        return std::trunc(x + 1.0f);
    if (c < 0)
        return std::trunc(x - 1.0f);
    return t;
}

// n must be a power of two, since its negation serves as the mask: 37 with n 16 gives 32, and -5
// gives -16.
int32_t round_down(int32_t a, int32_t n)
{
    return (int32_t)((uint32_t)a & (0u - (uint32_t)n));
}

// Adding n - 1 first carries a non-multiple into the next block, while a multiple stays put: with
// n 16, 37 gives 48 and 32 gives 32.
int32_t round_up(int32_t a, int32_t n)
{
    return (int32_t)(((uint32_t)a + (uint32_t)n - 1u) & (0u - (uint32_t)n));
}

// Stretches a about the fixed point b: with the pair 3/2, a 10 and b 4 the result is 13, which
// descale turns back into 10.
float scale(const scale_pair_t *pair, float a, float b)
{
    return dewarp_scale(pair, a, b);
}

float descale(const scale_pair_t *pair, float a, float b)
{
    return dewarp_descale(pair, a, b);
}

float get_2d_radius(float x, float y)
{
    return sqrtf(x * x + y * y);
}

float get_2d_x(float a, float b, float c)
{
    return c * a / b;
}

float get_2d_y(float a, float b, float c)
{
    return c * a / b;
}

// The ratio says which part of the width lies left of x: 0.5 centres the span on x, and 0 starts
// it there.
float get_left_x(float w, float x, float ratio)
{
    return x - w * ratio;
}

float get_upper_y(float h, float y, float ratio)
{
    return y - h * ratio;
}

int32_t fisheye_to_main_offset_x(float x)
{
    return dewarp_trunc_int((float)g_max_input.lens_center_x + x);
}

int32_t fisheye_to_main_offset_y(float y)
{
    return dewarp_trunc_int((float)g_max_input.lens_center_y + y);
}

float main_offset_to_fisheye_x(int32_t i)
{
    return (float)i - (float)g_max_input.lens_center_x;
}

float main_offset_to_fisheye_y(int32_t j)
{
    return (float)j - (float)g_max_input.lens_center_y;
}

// The bounds must start as a real box, for instance all on the first point. With left above right,
// a point below left would move left alone and right would keep its starting value.
void update_rect_boundary(float *upper, float *lower, float *left, float *right, const fpoint_t *point)
{
    // A point between the two bounds changes nothing; only a point beyond
    // one of them moves that bound.
    if (dewarp_cmp(point->x, *left) > 0) {
        if (dewarp_cmp(point->x, *right) > 0)
            *right = point->x;
    } else if (dewarp_cmp(point->x, *left) < 0) {
        *left = point->x;
    }
    if (dewarp_cmp(point->y, *upper) > 0) {
        if (dewarp_cmp(point->y, *lower) > 0)
            *lower = point->y;
    } else if (dewarp_cmp(point->y, *upper) < 0) {
        *upper = point->y;
    }
}

// Negation through unsigned keeps the most negative int defined.
static inline int32_t neg(int32_t v)
{
    return (int32_t)(0u - (uint32_t)v);
}

static void mirror_rect(int32_t *u, int32_t *l, int32_t *le, int32_t *r, uint32_t flags)
{
    if (flags & ROTATE_HFLIP) {
        // Negating reverses the order of the bounds, so they also trade places: 10 to 30 becomes
        // -30 to -10. Both are computed before either is written.
        const int32_t nl = neg(*r), nr = neg(*le);
        *le = nl;
        *r = nr;
    }
    if (flags & ROTATE_VFLIP) {
        const int32_t nu = neg(*l), nlo = neg(*u);
        *u = nu;
        *l = nlo;
    }
}

void rotate_rect_boundary(int32_t *out_upper, int32_t *out_lower, int32_t *out_left, int32_t *out_right,
                          int32_t upper, int32_t lower, int32_t left, int32_t right, uint32_t flags)
{
    int32_t u = upper, l = lower, le = left, r = right;
    // The quarter turn sends (x, y) to (-y, x) and comes before any mirroring. Upper 1, lower 2,
    // left 3, right 4 become upper 3, lower 4, left -2, right -1.
    if (flags & ROTATE_90) {
        le = neg(lower);
        r = neg(upper);
        u = left;
        l = right;
    }
    mirror_rect(&u, &l, &le, &r, flags);
    *out_upper = u;
    *out_lower = l;
    *out_left = le;
    *out_right = r;
}

void unrotate_rect_boundary(int32_t *out_upper, int32_t *out_lower, int32_t *out_left, int32_t *out_right,
                            int32_t upper, int32_t lower, int32_t left, int32_t right, uint32_t flags)
{
    int32_t u = upper, l = lower, le = left, r = right;
    // Turns the opposite way, sending (x, y) to (y, -x). Without flips, upper 3, lower 4, left -2,
    // right -1 become upper 1, lower 2, left 3, right 4 again.
    if (flags & ROTATE_90) {
        le = upper;
        r = lower;
        u = neg(right);
        l = neg(left);
    }
    mirror_rect(&u, &l, &le, &r, flags);
    *out_upper = u;
    *out_lower = l;
    *out_left = le;
    *out_right = r;
}

} // extern "C"
