// The lens models' per-point arithmetic, written once for K points side by
// side ("lanes"). The installed conversion functions are its one-lane
// instances; a batch of point mappings inlines a K-lane instance of the
// installed model, so that the long-latency steps (square roots, divisions,
// libm calls) of several independent points are in flight together instead
// of one point's chain after another's. Every lane computes exactly the
// expressions of the one-lane form, in the same order, so each point's bits
// do not depend on K. Private to the library.
#ifndef DEWARP_LENS_MODELS_H
#define DEWARP_LENS_MODELS_H

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "dewarp_internal.h"

namespace lens {

// A radius or sphere radius with no direction (0, or not a number at all):
// its conversions give the centre.
inline bool degenerate(float r)
{
    return dewarp_cmp(r, 0.0f) == 0 || !std::isfinite(r);
}

// Ratio of a world-sphere radius to f for asin and the square root below;
// rounding can put it a hair above 1, where both would give NaN.
inline float sphere_ratio(float s)
{
    const float g = s / g_focal_length;
    return g > 1.0f ? 1.0f : g;
}

// Points beyond the sphere are pulled onto it (incidence 90 degrees).
inline float clamp_to_sphere(float s)
{
    return dewarp_cmp(s, g_focal_length) > 0 ? g_focal_length : s;
}

// One statement for each of the K lanes.
#define LENS_LANES for (int k = 0; k < K; ++k)

// --- radius and incidence angle of each model -------------------------------

struct equidistant_curve {
    static float radius(float theta)
    {
        return g_focal_length * theta;
    }
    static float incident_angle(float radius)
    {
        return radius / g_focal_length;
    }
};

struct stereographic_curve {
    static float radius(float theta)
    {
        return g_focal_length * 2.0f * tanf(theta * 0.5f);
    }
    static float incident_angle(float radius)
    {
        return 2.0f * atanf(radius * 0.5f / g_focal_length);
    }
};

struct table_curve {
    static float radius(float theta)
    {
        const float abs_theta = abs_float(theta);
        // Bounded so that the extrapolation below stays inside int64.
        const int64_t i = std::llabs((long long)dewarp_trunc_int(radian_to_degree(theta)));
        const int64_t total = lut_radius.total;
        float r;
        if (i < total - 1) {
            const int32_t *table = lut_radius.radius_lut;
            const float *deg = lut_radius.degree;
            r = (float)table[i] +
                (float)(table[i + 1] - table[i]) * (abs_theta - deg[i]) / (deg[i + 1] - deg[i]);
        } else {
            // Beyond the last full interval: one pixel per further degree.
            r = (float)((int64_t)lut_radius.radius_lut[total - 1] + i + 1 - total);
        }
        return theta <= 0.0f ? -r : r;
    }
    static float incident_angle(float radius)
    {
        const float abs_radius = abs_float(radius);
        const int64_t i = std::llabs((long long)dewarp_trunc_int(radius));
        const int64_t total = lut_angle.total;
        const float *angle = lut_angle.angle;
        float theta;
        if (i < total - 1) {
            theta = angle[i] + (angle[i + 1] - angle[i]) * (abs_radius - (float)i);
        } else {
            // Beyond the table: about one degree (0.017 rad) per further
            // pixel, formed in double and rounded once.
            theta = (float)((double)angle[total - 1] + (double)(i + 1 - total) * 0.017);
        }
        return radius <= 0.0f ? -theta : theta;
    }
};

// --- conversions through a model's radius and angle -------------------------
// x, y: K input coordinates; the outputs K values each, or null where not
// wanted (as constant after inlining). Every output is what dewarp_store
// would write.
//
// A lane whose radius is degenerate gives 0 in every output. With one lane
// the rest is skipped; with several the other lanes' work goes on and the
// degenerate lane's results are dropped (its libm calls see 0, infinity or
// NaN, which they take without harm, and the table model's lookups stay
// inside their tables for such values).

// The outputs of the degenerate lanes, 0.
template <int K> inline void zero(float *a, float *b, float *c, float *d, const bool *deg)
{
    LENS_LANES
    {
        if (!deg[k])
            continue;
        if (a)
            a[k] = 0.0f;
        if (b)
            b[k] = 0.0f;
        if (c)
            c[k] = 0.0f;
        if (d)
            d[k] = 0.0f;
    }
}

// Every conversion moves each lane's point along its own ray: from its
// radius r = |(x, y)| to the radius v that step(r, v, deg) gives (step may
// also move r, the divisor below), giving (x v / r, y v / r) and v where
// wanted. extra is the one further output a step may write itself; a
// degenerate lane gives 0 in all of them.
template <int K, class Step>
inline void along_ray(const float *x, const float *y, float *ox, float *oy, float *ov, float *extra,
                      Step step)
{
    float r[K], v[K];
    bool deg[K];
    LENS_LANES
    {
        r[k] = sqrtf(x[k] * x[k] + y[k] * y[k]);
        deg[k] = degenerate(r[k]);
    }
    if (K == 1 && deg[0])
        return zero<K>(ox, oy, ov, extra, deg);
    step(r, v, deg);
    LENS_LANES
    {
        ox[k] = deg[k] ? 0.0f : dewarp_stored(x[k] * v[k] / r[k]);
        oy[k] = deg[k] ? 0.0f : dewarp_stored(y[k] * v[k] / r[k]);
        if (ov)
            ov[k] = deg[k] ? 0.0f : dewarp_stored(v[k]);
    }
}

template <class C> struct generic_conversions {
    template <int K>
    static void to_perspective(const float *x, const float *y, float *ox, float *oy, float *orad)
    {
        along_ray<K>(x, y, ox, oy, orad, nullptr, [](float *r, float *rho, const bool *) {
            LENS_LANES rho[k] = tanf(C::incident_angle(r[k])) * g_focal_length;
        });
    }

    template <int K>
    static void from_perspective(const float *x, const float *y, float *ox, float *oy, float *orad)
    {
        along_ray<K>(x, y, ox, oy, orad, nullptr, [](float *rho, float *r, const bool *) {
            LENS_LANES r[k] = atanf(rho[k] / g_focal_length);
            LENS_LANES r[k] = C::radius(r[k]);
        });
    }

    template <int K>
    static void to_world(const float *x, const float *y, float *ox, float *oy, float *osphere, float *oangle)
    {
        along_ray<K>(x, y, ox, oy, osphere, oangle, [oangle](float *r, float *s, const bool *deg) {
            float theta[K];
            LENS_LANES theta[k] = C::incident_angle(r[k]);
            LENS_LANES s[k] = sinf(theta[k]) * g_focal_length;
            if (oangle)
                LENS_LANES oangle[k] = deg[k] ? 0.0f : dewarp_stored(theta[k]);
        });
    }

    template <int K>
    static void from_world(const float *x, const float *y, const int *back, float *ox, float *oy, float *orad)
    {
        along_ray<K>(x, y, ox, oy, orad, nullptr, [back](float *s, float *r, const bool *) {
            LENS_LANES s[k] = clamp_to_sphere(s[k]);
            LENS_LANES r[k] = asinf(sphere_ratio(s[k]));
            LENS_LANES r[k] = C::radius(back[k] ? DEWARP_PI - r[k] : r[k]);
        });
    }
};

// The stereographic lens's closed forms, which need no libm call for the
// perspective plane and the sphere.
struct stereographic_conversions {
    template <int K>
    static void to_perspective(const float *x, const float *y, float *ox, float *oy, float *orad)
    {
        along_ray<K>(x, y, ox, oy, orad, nullptr, [](float *r, float *rho, const bool *) {
            LENS_LANES
            {
                const float t = r[k] * 0.5f / g_focal_length;
                rho[k] = r[k] / (1.0f - t * t);
            }
        });
    }

    template <int K>
    static void from_perspective(const float *x, const float *y, float *ox, float *oy, float *orad)
    {
        along_ray<K>(x, y, ox, oy, orad, nullptr, [](float *rho, float *r, const bool *) {
            LENS_LANES
            {
                const float f = g_focal_length;
                const float e = rho[k] / f;
                r[k] = f * 2.0f * (sqrtf(1.0f + e * e) - 1.0f) / e;
            }
        });
    }

    template <int K>
    static void to_world(const float *x, const float *y, float *ox, float *oy, float *osphere, float *oangle)
    {
        along_ray<K>(x, y, ox, oy, osphere, oangle, [oangle](float *r, float *s, const bool *deg) {
            LENS_LANES
            {
                const float f = g_focal_length;
                const float t = r[k] * 0.5f / f;
                s[k] = (f + f) / (1.0f / t + t);
            }
            if (oangle)
                LENS_LANES oangle[k] =
                    deg[k] ? 0.0f : dewarp_stored(stereographic_curve::incident_angle(r[k]));
        });
    }

    template <int K>
    static void from_world(const float *x, const float *y, const int *back, float *ox, float *oy, float *orad)
    {
        along_ray<K>(x, y, ox, oy, orad, nullptr, [back](float *s, float *r, const bool *) {
            LENS_LANES
            {
                const float f = g_focal_length;
                s[k] = clamp_to_sphere(s[k]);
                const float g = sphere_ratio(s[k]);
                const float c = sqrtf(1.0f - g * g);
                r[k] = back[k] ? f * 2.0f * (1.0f + c) / g : f * 2.0f * (1.0f - c) / g;
            }
        });
    }
};

// A lens model: its curve and its conversions.
template <class Curve, class Conversions> struct model : Curve, Conversions {
    using Curve::incident_angle;
    using Curve::radius;
};
using equidistant = model<equidistant_curve, generic_conversions<equidistant_curve>>;
using stereographic = model<stereographic_curve, stereographic_conversions>;
using table = model<table_curve, generic_conversions<table_curve>>;

// Whatever is installed, reached through the installed functions, one lane
// at a time: the exported view transforms' model, which stays right however
// the pointers were set. Any output may be null here, as the installed
// functions take it.
struct installed {
    static float *lane(float *p, int k)
    {
        return p ? p + k : nullptr;
    }
    static float radius(float theta)
    {
        return fisheye_radius_func(theta);
    }
    static float incident_angle(float radius)
    {
        return fisheye_incident_angle_func(radius);
    }
    template <int K>
    static void to_perspective(const float *x, const float *y, float *ox, float *oy, float *orad)
    {
        LENS_LANES fisheye_to_perspective_func(lane(ox, k), lane(oy, k), lane(orad, k), {x[k], y[k]});
    }
    template <int K>
    static void from_perspective(const float *x, const float *y, float *ox, float *oy, float *orad)
    {
        LENS_LANES perspective_to_fisheye_func(lane(ox, k), lane(oy, k), lane(orad, k), {x[k], y[k]});
    }
    template <int K>
    static void to_world(const float *x, const float *y, float *ox, float *oy, float *osphere, float *oangle)
    {
        LENS_LANES fisheye_to_world_func(lane(ox, k), lane(oy, k), lane(osphere, k), lane(oangle, k),
                                         {x[k], y[k]});
    }
    template <int K>
    static void from_world(const float *x, const float *y, const int *back, float *ox, float *oy, float *orad)
    {
        LENS_LANES world_to_fisheye_func(lane(ox, k), lane(oy, k), lane(orad, k), {x[k], y[k]}, back[k]);
    }
};

// Which of the library's models the installed functions are, if they are
// all one model's (else the installed ones are used as they are).
enum kind { KIND_OTHER, KIND_EQUIDISTANT, KIND_STEREOGRAPHIC, KIND_TABLE };
kind installed_kind();

} // namespace lens

#endif
