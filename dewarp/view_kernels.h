// The view transforms' per-point arithmetic, written once for K points side
// by side over a lens model M of lens_models.h. The exported transforms are
// the one-lane instances over the installed functions; a batch of point
// mappings inlines K-lane instances over the installed model itself. Each
// lane computes the one-lane expressions in the same order, so a point's
// bits do not depend on K or on the model being reached inline or through
// the installed pointers. Private to the library.
#ifndef DEWARP_VIEW_KERNELS_H
#define DEWARP_VIEW_KERNELS_H

#include <cmath>

#include "dewarp_internal.h"
#include "lens_models.h"

namespace view {

// asin of a ratio that rounding can push a hair past +-1 (a point on the
// sphere's rim); there the exact answer is the rim's angle, not NaN.
inline float asin_ratio(float v)
{
    return asinf(v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v));
}

// Each kind of view: to_view (fisheye to view) and to_fisheye (back), from
// K coordinates x, y to K outputs ox, oy (the values dewarp_store writes).
// takes_params: the transforms read their parameters (the wall normal
// pair ignores them). forwards_to_view, forwards_to_fisheye: that direction
// ends in the lens's own conversion, which writes the outputs itself, so
// over the installed functions they may be the caller's, null ones
// included.
template <bool takes, bool to_view, bool to_fisheye> struct traits {
    static const bool takes_params = takes;
    static const bool forwards_to_view = to_view;
    static const bool forwards_to_fisheye = to_fisheye;
};

// --- wall normal: a perspective view along the optical axis -------------

struct wall_normal : traits<false, true, true> {
    template <class M, int K>
    static void to_view(const float *x, const float *y, float *ox, float *oy, const view_params_t *)
    {
        M::template to_perspective<K>(x, y, ox, oy, nullptr);
    }
    template <class M, int K>
    static void to_fisheye(const float *x, const float *y, float *ox, float *oy, const view_params_t *)
    {
        M::template from_perspective<K>(x, y, ox, oy, nullptr);
    }
};

// --- wall panorama: a cylinder around the vertical axis -----------------

struct wall_panorama : traits<false, false, true> {
    template <class M, int K>
    static void to_view(const float *x, const float *y, float *ox, float *oy, const view_params_t *)
    {
        const float f = g_focal_length;
        float wx[K], wy[K], c[K];
        M::template to_world<K>(x, y, wx, wy, nullptr, nullptr);
        LENS_LANES c[k] = sqrtf(f * f - wy[k] * wy[k]);
        LENS_LANES ox[k] = dewarp_stored(f * asin_ratio(wx[k] / c[k]));
        LENS_LANES oy[k] = dewarp_stored(f * asin_ratio(wy[k] / c[k]));
    }
    template <class M, int K>
    static void to_fisheye(const float *x, const float *y, float *ox, float *oy, const view_params_t *)
    {
        const float f = g_focal_length;
        float a[K], b[K], wx[K], wy[K];
        int back[K];
        LENS_LANES a[k] = sinf(y[k] / f);
        LENS_LANES b[k] = sinf(x[k] / f);
        LENS_LANES
        {
            const float e = sqrtf(1.0f + a[k] * a[k]);
            wx[k] = b[k] * f / e;
            wy[k] = a[k] * f / e;
            back[k] = 0;
        }
        M::template from_world<K>(wx, wy, back, ox, oy, nullptr);
    }
};

// --- wall sub-region: perspective view turned by pan, then tilt ---------

// The view point of a world point (x, y, sphere radius s, incidence angle
// theta).
inline void wallsub_of_world(float *ox, float *oy, float wx, float wy, float s, float theta,
                             const view_params_t *params)
{
    const float f = g_focal_length;
    const angle_math_t &t = params->tilt;
    const angle_math_t &p = params->pan;
    const float h = sqrtf(fabsf(f * f - s * s));
    // zs carries the hemisphere; the depth term K deliberately uses +h in
    // both hemispheres.
    const float zs = dewarp_cmp(theta, DEWARP_PI_DIV_2) > 0 ? h : -h;
    const float X = wx * p.cos + zs * p.sin;
    const float K = (wx * p.sin + h * p.cos) / f;
    const float D = wy * t.sin / f + K * t.cos;
    *ox = dewarp_stored(X / D + params->anchor.x);
    *oy = dewarp_stored((wy * t.cos - K * f * t.sin) / D + params->anchor.y);
}

struct wall_sub : traits<true, false, true> {
    template <class M, int K>
    static void to_view(const float *x, const float *y, float *ox, float *oy, const view_params_t *params)
    {
        float wx[K], wy[K], s[K], theta[K];
        M::template to_world<K>(x, y, wx, wy, s, theta);
        LENS_LANES wallsub_of_world(&ox[k], &oy[k], wx[k], wy[k], s[k], theta[k], params);
    }
    template <class M, int K>
    static void to_fisheye(const float *x, const float *y, float *ox, float *oy, const view_params_t *params)
    {
        const float f = g_focal_length;
        const angle_math_t &t = params->tilt;
        const angle_math_t &p = params->pan;
        float wx[K], wy[K];
        int back[K];
        LENS_LANES
        {
            const float dx = x[k] - params->anchor.x;
            const float dy = y[k] - params->anchor.y;
            const float n = sqrtf(dy * dy + f * f + dx * dx);
            const float g = f * t.cos - dy * t.sin >= 0.0f ? 1.0f : -1.0f;
            const float X = dx * g * f / n;
            const float Y = f * (f * t.sin + dy * t.cos) / n;
            const float Z = sqrtf(fabsf(f * f - X * X - Y * Y));
            const float m = X * p.sin - Z * p.cos;
            wx[k] = X * p.cos + p.sin * Z;
            wy[k] = Y;
            back[k] = g > 0.0f ? (m > 0.0f) : (m < 0.0f);
        }
        M::template from_world<K>(wx, wy, back, ox, oy, nullptr);
    }
};

// --- ceiling normal: through the perspective plane, stretched by tilt ---

struct ceiling_normal : traits<true, false, true> {
    template <class M, int K>
    static void to_view(const float *x, const float *y, float *ox, float *oy, const view_params_t *params)
    {
        const float f = g_focal_length;
        const angle_math_t &t = params->tilt;
        float px[K], py[K];
        M::template to_perspective<K>(x, y, px, py, nullptr);
        LENS_LANES
        {
            const float m = t.sin * f / py[k];
            ox[k] = dewarp_stored(px[k] * m);
            if (t.radian < 0.0f)
                oy[k] = dewarp_stored(params->anchor.y + f * (m - t.cos));
            else
                oy[k] = dewarp_stored(params->anchor.y + f * (t.cos - m));
        }
    }
    template <class M, int K>
    static void to_fisheye(const float *x, const float *y, float *ox, float *oy, const view_params_t *params)
    {
        const float f = g_focal_length;
        const angle_math_t &t = params->tilt;
        float px[K], py[K];
        LENS_LANES
        {
            const float d = fabsf(y[k] - params->anchor.y);
            const float a = d / f + t.cos;
            px[k] = x[k] / a;
            py[k] = f * t.sin / a;
        }
        M::template from_perspective<K>(px, py, ox, oy, nullptr);
    }
};

// --- ceiling sub-region: turned by pan about the optical axis, tilted ---

struct ceiling_sub : traits<true, false, true> {
    template <class M, int K>
    static void to_view(const float *x, const float *y, float *ox, float *oy, const view_params_t *params)
    {
        const float f = g_focal_length;
        const angle_math_t &t = params->tilt;
        const angle_math_t &p = params->pan;
        float wx[K], wy[K], theta[K], c[K];
        M::template to_world<K>(x, y, wx, wy, nullptr, theta);
        LENS_LANES c[k] = cosf(theta[k]);
        LENS_LANES
        {
            const float A = wx[k] * p.sin + wy[k] * p.cos;
            const float B = wx[k] * p.cos - wy[k] * p.sin;
            const float D = A * t.sin / f + c[k] * t.cos;
            ox[k] = dewarp_stored(B / D + params->anchor.x);
            oy[k] = dewarp_stored((A * t.cos - c[k] * f * t.sin) / D + params->anchor.y);
        }
    }
    template <class M, int K>
    static void to_fisheye(const float *x, const float *y, float *ox, float *oy, const view_params_t *params)
    {
        const float f = g_focal_length;
        const angle_math_t &t = params->tilt;
        const angle_math_t &p = params->pan;
        float wx[K], wy[K];
        int back[K];
        LENS_LANES
        {
            const float dx = x[k] - params->anchor.x;
            const float dy = y[k] - params->anchor.y;
            const int32_t e = dewarp_trunc_int(dy - f / t.tan);
            back[k] = t.radian < 0.0f ? (e < 0) : (e > 0);
            const float n = sqrtf(dx * dx + dy * dy + f * f);
            const float X = dx * f / n;
            const float Y = (f * t.sin + dy * t.cos) * f / n;
            wx[k] = X * p.cos + Y * p.sin;
            wy[k] = Y * p.cos - X * p.sin;
        }
        M::template from_world<K>(wx, wy, back, ox, oy, nullptr);
    }
};

// --- ceiling panorama: azimuth across, incidence angle down -------------

struct ceiling_panorama : traits<true, false, false> {
    template <class M, int K>
    static void to_view(const float *x, const float *y, float *ox, float *oy, const view_params_t *params)
    {
        const float f = g_focal_length;
        const angle_math_t &t = params->tilt;
        float theta[K], u[K];
        LENS_LANES theta[k] = M::incident_angle(sqrtf(x[k] * x[k] + y[k] * y[k]));
        // A plain arctangent of the quotient: the panorama spans one half of
        // the image, where y keeps its sign.
        LENS_LANES u[k] = atanf(x[k] / y[k]);
        LENS_LANES
        {
            ox[k] = dewarp_stored(t.sin * f * u[k]);
            const float signed_theta = t.radian < 0.0f ? -theta[k] : theta[k];
            oy[k] = dewarp_stored(params->anchor.y + (signed_theta - t.radian) * f);
        }
    }
    template <class M, int K>
    static void to_fisheye(const float *x, const float *y, float *ox, float *oy, const view_params_t *params)
    {
        const float f = g_focal_length;
        const angle_math_t &t = params->tilt;
        float r[K];
        LENS_LANES r[k] = M::radius(t.radian - (params->anchor.y - y[k]) / f);
        LENS_LANES
        {
            // The centre row of the view (no radius) is the lens centre.
            const bool centre = dewarp_cmp(r[k], 0.0f) == 0;
            const float phi = (x[k] / f) / t.sin;
            const float sx = r[k] * sinf(phi);
            const float sy = r[k] * cosf(phi);
            ox[k] = centre ? 0.0f : dewarp_stored(sx);
            oy[k] = centre ? 0.0f : dewarp_stored(sy);
        }
    }
};

} // namespace view

#endif
