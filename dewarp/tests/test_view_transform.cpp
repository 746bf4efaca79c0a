// View coordinate transforms: every pair must round-trip between fisheye
// and view across the part of the image the view shows, for the tilts and
// pans the views use; outputs are optional; bad input stays harmless.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "dewarp.h"
#include "dewarp_fixture.h"
#include "log_capture.h"

namespace {

// Takes tilt and pan in degrees and lets the library fill in the radian and trigonometric fields,
// so the parts of one angle agree with each other. The anchor is used as given and needs no lens,
// which the test without a lens relies on.
view_params_t make_params(float tilt, float pan, fpoint_t anchor)
{
    view_params_t p = {};
    get_angle_math_by_degree(&p.tilt, tilt);
    get_angle_math_by_degree(&p.pan, pan);
    p.anchor = anchor;
    return p;
}

// Anchor of a ceiling or desktop normal view or panorama: the image radius
// at the tilt, straight up or down from the centre.
view_params_t vertical_params(float tilt)
{
    // The radius comes from the lens model in use, so init_lens() has to run before this helper
    // and before subregion_params().
    return make_params(tilt, 0.0f, {0.0f, fisheye_radius_func(degree_to_radian(tilt))});
}

// Anchor of a ceiling or desktop sub-region: the region centre's position.
view_params_t subregion_params(float tilt, float pan)
{
    // Pan is measured from the y axis: pan 0 gives the anchor (0, r), as in vertical_params(), and
    // pan 90 gives (r, 0) up to rounding.
    const float r = fisheye_radius_func(degree_to_radian(tilt));
    angle_math_t p;
    get_angle_math_by_degree(&p, pan);
    return make_params(tilt, pan, {r * p.sin, r * p.cos});
}

// Pairs the two directions of one view with the parameters and the area to sample.
struct view_case {
    const char *name;
    view_transform_t to_view;
    view_transform_t to_fisheye;
    // A function and not a stored value, so the anchor is worked out when a test calls it, with
    // the lens of that test, and the list itself can be built with no lens set up.
    std::function<view_params_t()> params;
    // Rectangle of view points the view shows, in units of f around the
    // anchor (u0, u1, v0, v1).
    float u0, u1, v0, v1;
};

// Desktop views reuse the ceiling transforms with a positive tilt, which flips the sampled side:
// ceiling normal 80 covers v from 0.05 to 2, desktop normal 80 from -2 to -0.05. Both stop short
// of v = 0.
std::vector<view_case> view_cases()
{
    return {
        {"wall normal", fisheye_to_wallnor, wallnor_to_fisheye,
         [] {
             return make_params(0, 0, {0, 0});
         },
         -2.0f, 2.0f, -2.0f, 2.0f},
        {"wall panorama", fisheye_to_wallpanor, wallpanor_to_fisheye,
         [] {
             return make_params(0, 0, {0, 0});
         },
         -1.3f, 1.3f, -1.0f, 1.0f},
        {"wall sub-region level", fisheye_to_wallsub, wallsub_to_fisheye,
         [] {
             return make_params(0, 0, {0, 0});
         },
         -0.8f, 0.8f, -0.8f, 0.8f},
        {"wall sub-region up right", fisheye_to_wallsub, wallsub_to_fisheye,
         [] {
             return make_params(20, 30, {150, -80});
         },
         -0.7f, 0.7f, -0.7f, 0.7f},
        {"wall sub-region down left", fisheye_to_wallsub, wallsub_to_fisheye,
         [] {
             return make_params(-30, -40, {-200, 120});
         },
         -0.6f, 0.6f, -0.6f, 0.6f},
        {"ceiling normal 90", fisheye_to_ceilnor, ceilnor_to_fisheye, [] { return vertical_params(-90); },
         -1.5f, 1.5f, 0.05f, 2.0f},
        {"ceiling normal 80", fisheye_to_ceilnor, ceilnor_to_fisheye, [] { return vertical_params(-80); },
         -1.5f, 1.5f, 0.05f, 2.0f},
        {"desktop normal 80", fisheye_to_ceilnor, ceilnor_to_fisheye, [] { return vertical_params(80); },
         -1.5f, 1.5f, -2.0f, -0.05f},
        {"ceiling sub-region", fisheye_to_ceilsub, ceilsub_to_fisheye,
         [] { return subregion_params(-60, 40); }, -0.5f, 0.5f, -0.5f, 0.5f},
        {"ceiling sub-region steep", fisheye_to_ceilsub, ceilsub_to_fisheye,
         [] { return subregion_params(-30, -120); }, -0.4f, 0.4f, -0.4f, 0.4f},
        {"desktop sub-region", fisheye_to_ceilsub, ceilsub_to_fisheye,
         [] { return subregion_params(45, 100); }, -0.5f, 0.5f, -0.5f, 0.5f},
        {"ceiling panorama 90", fisheye_to_ceilpanor, ceilpanor_to_fisheye,
         [] { return vertical_params(-90); }, -1.2f, 1.2f, 0.1f, 1.45f},
        {"ceiling panorama 70", fisheye_to_ceilpanor, ceilpanor_to_fisheye,
         [] { return vertical_params(-70); }, -1.0f, 1.0f, -0.2f, 1.1f},
        {"desktop panorama 80", fisheye_to_ceilpanor, ceilpanor_to_fisheye,
         [] { return vertical_params(80); }, -1.0f, 1.0f, -1.3f, 0.1f},
    };
}

// The lens is global state, so it is set up before each test and released after it.
class ViewTransform : public testing::TestWithParam<lens_case> {
  protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no transform is checked
        // against a lens that failed to initialise.
        ASSERT_EQ(init_lens(GetParam().mode), 0);
    }
    void TearDown() override
    {
        dewarp_deinit();
    }
};

} // namespace

// Walks view point w to fisheye q, on to view v and back to the fisheye. Comparing only back with
// q would miss a pair that agrees with itself on the wrong branch, so v is also held against w.
TEST_P(ViewTransform, EachPairRoundTripsAcrossItsView)
{
    const float f = g_focal_length;
    // Two degrees past the 90-degree circle, so points right at the edge of the half sphere are
    // still checked.
    const float rim = fisheye_radius_func(degree_to_radian(92.0f));
    for (const view_case &c : view_cases()) {
        const view_params_t params = c.params();
        int checked = 0;
        for (int i = 0; i <= 20; ++i) {
            for (int j = 0; j <= 20; ++j) {
                // Index 0 gives the lower bound and 20 the upper; for the wall panorama i = 5
                // gives u = -0.65. The float factor comes first, so the division by 20 is not an
                // integer one.
                const fpoint_t w = {params.anchor.x + f * (c.u0 + (c.u1 - c.u0) * i / 20.0f),
                                    params.anchor.y + f * (c.v0 + (c.v1 - c.v0) * j / 20.0f)};
                fpoint_t q;
                c.to_fisheye(&q.x, &q.y, w, &params);
                // Drops samples outside the image, and those within one unit of the centre, where
                // the direction of a point rests on very small coordinates.
                if (std::hypot(q.x, q.y) > rim || std::hypot(q.x, q.y) < 1.0f)
                    continue;
                // Fisheye to view to fisheye.
                fpoint_t v, back;
                c.to_view(&v.x, &v.y, q, &params);
                c.to_fisheye(&back.x, &back.y, v, &params);
                EXPECT_NEAR(back.x, q.x, 0.05f) << c.name << " at " << q.x << "," << q.y;
                EXPECT_NEAR(back.y, q.y, 0.05f) << c.name << " at " << q.x << "," << q.y;
                // And the view point is the one the fisheye point came from.
                const float vt = 2e-3f * f;
                // View positions are multiples of f, so this tolerance scales with f, unlike the
                // fixed 0.05 for fisheye positions.
                EXPECT_NEAR(v.x, w.x, vt) << c.name << " at " << w.x << "," << w.y;
                EXPECT_NEAR(v.y, w.y, vt) << c.name << " at " << w.x << "," << w.y;
                ++checked;
            }
        }
        // Guards against a pass by skipping: more than 200 of the 441 samples must have reached
        // the comparisons.
        EXPECT_GT(checked, 200) << c.name;
    }
}

TEST_P(ViewTransform, OutputsAreOptional)
{
    const fpoint_t in = {-210.0f, -340.0f};
    for (const view_case &c : view_cases()) {
        const view_params_t params = c.params();
        for (view_transform_t t : {c.to_view, c.to_fisheye}) {
            float x = 0, y = 0;
            // The call with both outputs is the reference. Each single-output call must then match
            // it exactly, so leaving one output out may not change how the other is computed.
            t(&x, &y, in, &params);
            // An unlikely result, so an output that was never written fails the comparison.
            float only_x = 12345.0f, only_y = 12345.0f;
            t(&only_x, nullptr, in, &params);
            t(nullptr, &only_y, in, &params);
            t(nullptr, nullptr, in, &params);
            EXPECT_EQ(only_x, x) << c.name;
            EXPECT_EQ(only_y, y) << c.name;
        }
    }
}

TEST_P(ViewTransform, BadInputGivesFiniteOutput)
{
    // 1e30 is finite, but its square overflows a float to infinity, so it tests intermediate
    // results as well as the input. Zero turns sines and cosines used as divisors into divisions
    // by zero.
    const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, 0.0f};
    for (const view_case &c : view_cases()) {
        for (float v : bad) {
            const fpoint_t pts[] = {{v, 0.0f}, {0.0f, v}, {v, v}};
            view_params_t wild = c.params();
            // Only some fields are replaced, so sin and tan no longer match the radian value of
            // the same angle. The transforms must stay finite even for parameters that no real
            // angle could give.
            wild.tilt.sin = wild.tilt.tan = v;
            wild.pan.cos = v;
            for (const view_params_t &params : {c.params(), wild}) {
                for (const fpoint_t &p : pts) {
                    for (view_transform_t t : {c.to_view, c.to_fisheye}) {
                        float x = 1, y = 1;
                        t(&x, &y, p, &params);
                        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << c.name << " input " << v;
                    }
                }
            }
        }
        float x = 1, y = 1;
        // Null parameters are tried in the to-view direction only.
        c.to_view(&x, &y, {1, 1}, nullptr);
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ViewTransform, testing::ValuesIn(kLensCases), lens_case_name);

// Looking straight along the optical axis, the plain perspective view and
// both sub-region views are the ideal camera: f * tan(theta) along the
// point's direction, worked out here in double precision from the
// equidistant law theta = r / f.
TEST(ViewGeometry, AxisViewsAreTheIdealPerspectiveCamera)
{
    ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);
    const double f = g_focal_length;
    const view_params_t level = make_params(0, 0, {0, 0});
    // Thirteen directions from 0.1 to 6.1 radians, each with ten incidence angles from 3 to 75
    // degrees. The tangent grows steeply towards 90 degrees, hence the upper limit.
    for (double a = 0.1; a < 6.28; a += 0.5) {
        for (double d = 3.0; d <= 75.0; d += 8.0) {
            const double r = f * d * M_PI / 180.0;
            const fpoint_t p = {(float)(r * std::cos(a)), (float)(r * std::sin(a))};
            // Starts from the rounded float point and not from d, so the rounding of the input is
            // not counted as an error of the transform.
            const double rho = f * std::tan(std::hypot((double)p.x, (double)p.y) / f);
            const double ex = rho * std::cos(a), ey = rho * std::sin(a);
            // Relative with a small floor: at rho = 1000 it allows 0.032, and near the axis about
            // 0.002.
            const double tol = 3e-5 * rho + 2e-3;
            for (view_transform_t t : {fisheye_to_wallnor, fisheye_to_wallsub, fisheye_to_ceilsub}) {
                float x, y;
                t(&x, &y, p, &level);
                EXPECT_NEAR(x, ex, tol) << d << " deg";
                EXPECT_NEAR(y, ey, tol) << d << " deg";
            }
        }
    }
}

TEST(ViewGeometry, CeilingPanoramaRowOfZeroIncidenceIsTheCentre)
{
    ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);
    // With tilt and anchor zero, the row y = 0 has zero incidence and the sine of the tilt is zero
    // as well. The plain formula would multiply a zero radius by the sine of an infinite angle,
    // which is NaN, yet the result has to be exactly the centre.
    const view_params_t flat = make_params(0, 0, {0, 0});
    float x = 1, y = 1;
    ceilpanor_to_fisheye(&x, &y, {300.0f, 0.0f}, &flat);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);

    const view_params_t ceiling = vertical_params(-90);
    const float f = g_focal_length;
    // Solves tilt - (anchor.y - y) / f = 0 for y. The whole row collapses onto the centre, so x =
    // 250 has no influence; rounding in y is why the checks allow 1e-3.
    const fpoint_t row = {250.0f, ceiling.anchor.y - ceiling.tilt.radian * f};
    ceilpanor_to_fisheye(&x, &y, row, &ceiling);
    EXPECT_NEAR(x, 0.0f, 1e-3f);
    EXPECT_NEAR(y, 0.0f, 1e-3f);
}

TEST(ViewGeometry, TransformsWithoutALensGiveTheCentre)
{
    // Called first so that the outcome does not depend on whether an earlier test left a lens set
    // up.
    dewarp_deinit();
    const view_params_t params = make_params(-60, 40, {10, 10});
    for (const view_case &c : view_cases()) {
        for (view_transform_t t : {c.to_view, c.to_fisheye}) {
            float x = 1, y = 1;
            t(&x, &y, {100.0f, -50.0f}, &params);
            // Exactly zero in both directions, and not the anchor (10, 10), which a view transform
            // otherwise adds to its result.
            EXPECT_EQ(x, 0.0f) << c.name;
            EXPECT_EQ(y, 0.0f) << c.name;
        }
    }
}

// The results are those of single-precision arithmetic, step by step, not
// of a double computation rounded at the end: worked out here in float from
// the equidistant law and compared bit for bit. (Inputs are volatile so the
// compiler cannot fold the test's own math at a different precision.)
TEST(ViewGeometry, TransformsComputeInSinglePrecision)
{
    ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);
    const float f = g_focal_length;
    const view_params_t params = make_params(20, 30, {150, -80});
    const view_params_t ceiling = vertical_params(-80);
    const angle_math_t &t = params.tilt, &p = params.pan;
    for (int i = 0; i < 64; ++i) {
        // x runs from -400 to about 442 and y from -500 to about -1.7. Since y stays negative, r
        // below is never zero and can be divided by.
        volatile float vx = -400.0f + 13.37f * i, vy = -500.0f + 7.91f * i;
        const float x = vx, y = vy;

        const float r = sqrtf(x * x + y * y);
        const float theta = r / f;
        // Turns the point into a ray of length f: wx and wy are its sideways parts and h its
        // depth, f times the cosine of theta without its sign. The fabsf() keeps a difference that
        // rounds below zero from giving NaN.
        const float s = sinf(theta) * f;
        const float wx = x * s / r, wy = y * s / r;
        const float h = sqrtf(fabsf(f * f - s * s));
        // Pan turns the ray in the x and depth plane, then tilt mixes the result with wy; D is the
        // final depth divided by f. The grouping is deliberate, as regrouping equal algebra can
        // change the last bit and fail the exact comparisons.
        const float X = wx * p.cos + -h * p.sin;
        const float K = (wx * p.sin + h * p.cos) / f;
        const float D = wy * t.sin / f + K * t.cos;
        float u, v;
        fisheye_to_wallsub(&u, &v, {x, y}, &params);
        EXPECT_EQ(u, X / D + params.anchor.x) << i;
        EXPECT_EQ(v, (wy * t.cos - K * f * t.sin) / D + params.anchor.y) << i;

        // At y = anchor.y the incidence is the tilt itself, here -80 degrees, and it changes by
        // one radian for every f rows. The column gives phi, stretched by the sine of the tilt,
        // and the point lies at radius rr in that direction.
        const float th = ceiling.tilt.radian - (ceiling.anchor.y - y) / f;
        const float rr = f * th;
        const float phi = (x / f) / ceiling.tilt.sin;
        fpoint_t q;
        ceilpanor_to_fisheye(&q.x, &q.y, {x, y}, &ceiling);
        EXPECT_EQ(q.x, rr * sinf(phi)) << i;
        EXPECT_EQ(q.y, rr * cosf(phi)) << i;
    }
    dewarp_deinit();
}
