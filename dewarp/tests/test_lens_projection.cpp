// Lens models: focal lengths, radius and incidence angle as inverses, the
// look-up table's interpolation, extrapolation and refusals, and the
// perspective and world conversions checked against first principles.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dewarp.h"
#include "dewarp_fixture.h"
#include "log_capture.h"

namespace {

// Table 0, 10, 20, ... : ten pixels per degree.
std::vector<int32_t> linear_table(int entries)
{
    std::vector<int32_t> t;
    for (int i = 0; i < entries; ++i)
        t.push_back(10 * i);
    return t;
}

float deg(float d)
{
    return degree_to_radian(d);
}

} // namespace

TEST(LensProjection, FocalLengthFromImageCircleAndFieldOfView)
{
    dewarp_init_t init = lens_init(PROJECTION_EQUIDISTANT);
    // Stays at 180 for all three models below, each installed over the one before.
    init.max_fov = 180.0f;
    ASSERT_EQ(dewarp_init(&init), 0);
    // Image circle diameter over the field of view in radians, compared exactly because the
    // library should compute the same float expression.
    EXPECT_EQ(g_focal_length, 2000.0f / degree_to_radian(180.0f));
    EXPECT_NEAR(g_focal_length, 636.62f, 0.01f);
    EXPECT_FLOAT_EQ(g_radius_pi_div_2, g_focal_length * 1.570795f);

    init.projection_mode = PROJECTION_STEREOGRAPHIC;
    ASSERT_EQ(dewarp_init(&init), 0);
    // The stereographic law r = 2 f tan(theta / 2), solved for f at the rim: theta is half the
    // field, so the tangent takes a quarter of it. 1000 * 0.5 / tan(45 degrees) = 500.
    EXPECT_EQ(g_focal_length, 1000.0f * 0.5f / tanf(degree_to_radian(180.0f) * 0.25f));
    EXPECT_NEAR(g_focal_length, 500.0f, 0.01f);
    // At 90 degrees a stereographic lens images at twice the focal length.
    EXPECT_NEAR(g_radius_pi_div_2, 2.0f * g_focal_length, 0.01f);

    // 91 entries cover degrees 0 to 90, exactly half of the 180-degree field. A wider field reads
    // further into the table and needs more entries.
    const std::vector<int32_t> table = linear_table(91);
    init.projection_mode = PROJECTION_LOOKUP_TABLE;
    init.focal_length = 573;
    init.radius_lut = table.data();
    ASSERT_EQ(dewarp_init(&init), 0);
    EXPECT_EQ(g_focal_length, 573.0f);
    // The table model returns its configured focal length whatever radius and field it is given.
    EXPECT_EQ(fisheye_focal_length_func(1000.0f, 3.0f), 573.0f);
}

// Gives each parameterised test a freshly installed lens of one model and shuts it down
// afterwards, so no test sees the lens of another.
class LensModel : public testing::TestWithParam<lens_case> {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(init_lens(GetParam().mode), 0);
    }
    void TearDown() override
    {
        dewarp_deinit();
    }
};

TEST_P(LensModel, RadiusAndAngleAreInversesOverTheField)
{
    // The table model accumulates its angle table pixel by pixel, so its
    // inverse drifts by a few float steps towards the rim.
    // Beyond its last degree the table extrapolates each way by its own
    // rule, and the two rules are not inverses.
    const bool table = GetParam().mode == PROJECTION_LOOKUP_TABLE;
    const float tol = table ? 2e-5f : 2e-6f;
    // The table's last entry is degree 92, while half the 185-degree field is 92.5. A step of 0.25
    // is exact in binary, so the loop reaches its end value without drift.
    for (float d = 0.0f; d <= (table ? 92.0f : 92.5f); d += 0.25f) {
        const float theta = deg(d);
        const float r = fisheye_radius_func(theta);
        EXPECT_NEAR(fisheye_incident_angle_func(r), theta, tol) << d;
        if (d > 0.0f) {
            // Both are odd functions of their argument.
            EXPECT_FLOAT_EQ(fisheye_radius_func(-theta), -r) << d;
            EXPECT_FLOAT_EQ(fisheye_incident_angle_func(-r), -fisheye_incident_angle_func(r));
        }
    }
    // The radius grows with the angle across the whole image circle.
    float last = 0.0f;
    // Stops at 92, the last degree that the table model holds.
    for (float d = 1.0f; d <= 92.0f; d += 1.0f) {
        const float r = fisheye_radius_func(deg(d));
        EXPECT_GT(r, last) << d;
        last = r;
    }
}

TEST_P(LensModel, ConversionsRoundTripAndTolerateNullOutputs)
{
    const float f = g_focal_length;
    for (float x = -900.0f; x <= 900.0f; x += 150.0f) {
        for (float y = -900.0f; y <= 900.0f; y += 150.0f) {
            const fpoint_t p = {x, y};
            // The perspective radius grows with tan(theta) without bound towards 90 degrees, so
            // the round trip is limited to 80. For the equidistant lens that is a radius of 1000 *
            // 80 / 92.5 = 865, which leaves out the points at 900.
            if (fisheye_incident_angle_func(std::hypot(x, y)) > deg(80.0f))
                continue;
            fpoint_t q, back;
            float radius;
            fisheye_to_perspective_func(&q.x, &q.y, &radius, p);
            // The absolute part of the tolerance is needed at the grid's centre point, where
            // radius is zero.
            EXPECT_NEAR(radius, std::hypot(q.x, q.y), 1e-3f * radius + 1e-4f);
            perspective_to_fisheye_func(&back.x, &back.y, nullptr, q);
            EXPECT_NEAR(back.x, x, 0.01f) << x << "," << y;
            EXPECT_NEAR(back.y, y, 0.01f) << x << "," << y;

            float s, theta;
            fisheye_to_world_func(&q.x, &q.y, &s, &theta, p);
            // On the world plane a ray of incidence theta lies f * sin(theta) from the centre.
            EXPECT_NEAR(s, f * std::sin(theta), 1e-3f);
            // The last argument picks the hemisphere, 0 for the front; the sine alone cannot tell
            // theta from 180 degrees minus theta.
            world_to_fisheye_func(&back.x, &back.y, nullptr, q, 0);
            EXPECT_NEAR(back.x, x, 0.01f) << x << "," << y;
            EXPECT_NEAR(back.y, y, 0.01f) << x << "," << y;
        }
    }
    // Any output may be left out, and the centre maps to the centre.
    const fpoint_t p = {120.0f, -80.0f}, centre = {0.0f, 0.0f};
    fisheye_to_perspective_func(nullptr, nullptr, nullptr, p);
    perspective_to_fisheye_func(nullptr, nullptr, nullptr, p);
    fisheye_to_world_func(nullptr, nullptr, nullptr, nullptr, p);
    world_to_fisheye_func(nullptr, nullptr, nullptr, p, 1);
    // Starts at a value that the call cannot be expected to produce, so an output skipped because
    // its neighbour is null would be noticed.
    float only_y = 7.0f, full_x, full_y;
    fisheye_to_world_func(&full_x, &full_y, nullptr, nullptr, p);
    fisheye_to_world_func(nullptr, &only_y, nullptr, nullptr, p);
    EXPECT_EQ(only_y, full_y);
    // Starting from 1 makes an output that is left unwritten at the centre fail the zero checks.
    float cx = 1, cy = 1, cr = 1, ca = 1;
    fisheye_to_world_func(&cx, &cy, &cr, &ca, centre);
    EXPECT_EQ(cx, 0.0f);
    EXPECT_EQ(cy, 0.0f);
    EXPECT_EQ(cr, 0.0f);
    EXPECT_EQ(ca, 0.0f);
}

TEST_P(LensModel, WorldPointsBeyondTheSphereArePulledOntoIt)
{
    const float f = g_focal_length;
    const float r90 = fisheye_radius_func(1.570795f);
    // 0.6 and 0.8 form a unit direction, so this point lies 2 f from the centre, twice as far as
    // any ray can reach with f * sin(theta).
    const fpoint_t far = {2.0f * f * 0.6f, 2.0f * f * 0.8f};
    float x, y, r;
    // r is not the length of (x, y) for such a point: it stays at the 90-degree radius, while the
    // coordinates keep the factor of 2.
    world_to_fisheye_func(&x, &y, &r, far, 0);
    // Like a point at distance f (90 degrees), scaled by 2 along its direction.
    EXPECT_NEAR(r, r90, 0.05f);
    EXPECT_NEAR(x, 2.0f * r90 * 0.6f, 0.1f);
    EXPECT_NEAR(y, 2.0f * r90 * 0.8f, 0.1f);

    // The back hemisphere lies beyond the 90-degree circle.
    const fpoint_t near = {f * 0.5f, 0.0f};
    float front, back;
    world_to_fisheye_func(&front, nullptr, nullptr, near, 0);
    world_to_fisheye_func(&back, nullptr, nullptr, near, 1);
    EXPECT_NEAR(front, fisheye_radius_func(asinf(0.5f)), 0.05f);
    EXPECT_NEAR(back, fisheye_radius_func(3.14159f - asinf(0.5f)), 0.05f);
}

TEST_P(LensModel, NonFiniteAndHugePointsGiveFiniteResults)
{
    // 1e30 is finite, but its square overflows a float, so a radius worked out in float would
    // become infinite.
    const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f};
    for (float v : bad) {
        // Each coordinate is spoiled alone and then both together, since a radius and a direction
        // can fail separately.
        const fpoint_t pts[] = {{v, 0.0f}, {0.0f, v}, {v, v}};
        for (const fpoint_t &p : pts) {
            float out[4] = {1, 1, 1, 1};
            fisheye_to_perspective_func(&out[0], &out[1], &out[2], p);
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(std::isfinite(out[i])) << v;
            perspective_to_fisheye_func(&out[0], &out[1], &out[2], p);
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(std::isfinite(out[i])) << v;
            fisheye_to_world_func(&out[0], &out[1], &out[2], &out[3], p);
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(std::isfinite(out[i])) << v;
            world_to_fisheye_func(&out[0], &out[1], &out[2], p, 1);
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(std::isfinite(out[i])) << v;
        }
        // Asks less than the checks above: the result may be infinite here, but not NaN.
        EXPECT_FALSE(std::isnan(fisheye_radius_func(1e30f)));
        EXPECT_FALSE(std::isnan(fisheye_incident_angle_func(1e30f)));
    }
}

// The generator turns each model's name into the test name suffix. GoogleTest accepts only
// letters, digits and underscores there, which limits the names in kLensCases.
INSTANTIATE_TEST_SUITE_P(Models, LensModel, testing::ValuesIn(kLensCases), lens_case_name);

// The geometry itself, from first principles in double precision: an
// equidistant lens images a ray of incidence theta at f * theta, and the
// ideal perspective camera at f * tan(theta) along the same direction.
TEST(LensProjection, EquidistantPerspectiveMatchesFirstPrinciples)
{
    ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);
    const double f = g_focal_length;
    // 0.37 radians is no simple fraction of a turn, so after the first ray the directions avoid
    // the axes and diagonals.
    for (double a = 0.0; a < 6.28; a += 0.37) {
        for (double d = 2.0; d <= 80.0; d += 6.0) {
            const double theta = d * M_PI / 180.0;
            const double r = f * theta;
            const fpoint_t p = {(float)(r * std::cos(a)), (float)(r * std::sin(a))};
            // Starts from the float point actually passed in and not from theta. At 80 degrees the
            // tangent magnifies an angle error about 33 times, so the rounding of p would
            // otherwise count against the library.
            const double rho = f * std::tan(std::hypot(p.x, p.y) / f);
            const double ex = rho * std::cos(a), ey = rho * std::sin(a);
            float x, y;
            fisheye_to_perspective_func(&x, &y, nullptr, p);
            // Mostly relative: at 80 degrees rho is about 3513, which allows 0.07 pixels, while
            // the absolute part covers points near the centre.
            const double tol = 2e-5 * rho + 1e-3;
            EXPECT_NEAR(x, ex, tol) << d << " deg at " << a;
            EXPECT_NEAR(y, ey, tol) << d << " deg at " << a;
            EXPECT_NEAR(perspective_radius((float)theta), f * std::tan(theta), tol);
            EXPECT_NEAR(perspective_incident_angle((float)(f * std::tan(theta))), theta, 1e-6);
        }
    }
}

// The stereographic closed forms are the generic conversions worked out
// for r = 2 f tan(theta / 2); compare them with that law directly.
TEST(LensProjection, StereographicClosedFormsMatchTheLensLaw)
{
    ASSERT_EQ(init_lens(PROJECTION_STEREOGRAPHIC), 0);
    const double f = g_focal_length;
    for (double d = 1.0; d <= 92.0; d += 7.0) {
        const double theta = d * M_PI / 180.0;
        const double r = 2.0 * f * std::tan(theta / 2.0);
        // 0.8 and -0.6 form a unit direction, so the point lies exactly r from the centre, with a
        // negative y to exercise the sign.
        const fpoint_t p = {(float)(r * 0.8), (float)(r * -0.6)};
        float x, y, s, a;
        fisheye_to_world_func(&x, &y, &s, &a, p);
        EXPECT_NEAR(s, f * std::sin(theta), 1e-3 * f) << d;
        EXPECT_NEAR(a, theta, 1e-5) << d;
        // The perspective image exists only below 90 degrees, and near it the tangent runs away.
        // Of the steps 1, 8, ..., 78, 85, 92 this keeps those up to 78.
        if (d < 85.0) {
            float px, py, rho;
            fisheye_to_perspective_func(&px, &py, &rho, p);
            EXPECT_NEAR(rho, f * std::tan(theta), 1e-4 * f * std::tan(theta)) << d;
        }
        const fpoint_t w = {(float)(f * std::sin(theta) * 0.8), (float)(f * std::sin(theta) * -0.6)};
        float fx, fy, fr;
        // 92 degrees is the one step behind the lens. Its sine equals that of 88 degrees, so
        // without the flag it would come back at the radius of 88.
        world_to_fisheye_func(&fx, &fy, &fr, w, d > 90.0);
        // The sine is nearly flat around 90 degrees: at 92 an error in it grows about 29 times in
        // the recovered angle, hence a tolerance that scales with r.
        EXPECT_NEAR(fr, r, 1e-3 * r + 0.05) << d;
    }
}

TEST(LensTable, InterpolatesBetweenDegrees)
{
    const std::vector<int32_t> table = linear_table(91);
    // Installs the lens without dewarp_init, so unmap_lens_projection is what removes it at the
    // end.
    ASSERT_EQ(map_lens_projection(PROJECTION_LOOKUP_TABLE, 573, table.data(), 180.0f), 0);
    EXPECT_EQ(g_focal_length, 573.0f);
    // Halfway between entries 1 and 2, which hold 10 and 20.
    EXPECT_NEAR(fisheye_radius_func(deg(1.5f)), 15.0f, 1e-4f);
    EXPECT_NEAR(fisheye_radius_func(-deg(1.5f)), -15.0f, 1e-4f);
    EXPECT_NEAR(fisheye_radius_func(deg(42.25f)), 422.5f, 1e-3f);
    // The inverse works between whole pixels in the same way: 15 pixels at ten per degree is 1.5
    // degrees.
    EXPECT_NEAR(fisheye_incident_angle_func(15.0f), deg(1.5f), 1e-6f);
    EXPECT_NEAR(fisheye_incident_angle_func(-15.0f), -deg(1.5f), 1e-6f);
    EXPECT_NEAR(fisheye_incident_angle_func(422.5f), deg(42.25f), 1e-5f);
    EXPECT_EQ(fisheye_radius_func(0.0f), 0.0f);
    EXPECT_EQ(fisheye_incident_angle_func(0.0f), 0.0f);
    unmap_lens_projection();
}

TEST(LensTable, ExtrapolatesBeyondTheTable)
{
    // Degrees 0..10, radii 0..100.
    const std::vector<int32_t> table = linear_table(11);
    // Half of 20 degrees makes degree 10 the last one read from the table, with radius 100.
    ASSERT_EQ(map_lens_projection(PROJECTION_LOOKUP_TABLE, 573, table.data(), 20.0f), 0);
    // One pixel per further degree ...
    EXPECT_EQ(fisheye_radius_func(deg(12.5f)), 102.0f);
    EXPECT_EQ(fisheye_radius_func(-deg(12.5f)), -102.0f);
    // ... and 0.017 radians per further pixel.
    const float a100 = fisheye_incident_angle_func(100.0f);
    EXPECT_NEAR(a100, deg(10.0f), 1e-6f);
    // Whole pixels only, again: 105.5 is 5 past 100, giving about 0.1745 + 0.085 = 0.2595. The sum
    // is made in double and narrowed once, which the exact comparison depends on.
    EXPECT_EQ(fisheye_incident_angle_func(105.5f), (float)((double)a100 + 5 * 0.017));
    EXPECT_EQ(fisheye_incident_angle_func(-105.5f), -(float)((double)a100 + 5 * 0.017));
    unmap_lens_projection();
}

TEST(LensTable, DegreeTableCoversHalfTheField)
{
    const std::vector<int32_t> table = linear_table(93);
    struct row {
        float fov;
        const char *text;
    };
    // Half the field is cut to whole degrees and degree 0 adds one entry: 92.5 gives 93 and 90
    // gives 91. The angle table has one entry per pixel from 0 to the last radius, so 920 gives
    // 921 and 900 gives 901.
    const row rows[] = {
        {185.0f, "lut_radius.total = 93, lut_angle.total = 921\n"},
        {180.0f, "lut_radius.total = 91, lut_angle.total = 901\n"},
    };
    for (const row &r : rows) {
        log_reset();
        // The second row maps over the first without an unmap, so one call at the end is enough.
        ASSERT_EQ(map_lens_projection(PROJECTION_LOOKUP_TABLE, 573, table.data(), r.fov), 0);
        EXPECT_TRUE(log_has(log_level::debug, "create_lut", r.text)) << log_dump();
    }
    unmap_lens_projection();
}

TEST(LensTable, SingleEntryTableStaysFinite)
{
    const int32_t table[] = {0};
    // Half of 1 degree cuts to 0, so the table holds degree 0 alone and has no neighbour to
    // interpolate with.
    ASSERT_EQ(map_lens_projection(PROJECTION_LOOKUP_TABLE, 100, table, 1.0f), 0);
    EXPECT_EQ(fisheye_radius_func(0.0f), 0.0f);
    // Everything past degree 0 is extrapolated at one pixel per whole degree, so 45.5 gives 45.
    EXPECT_EQ(fisheye_radius_func(deg(45.5f)), 45.0f);
    EXPECT_TRUE(std::isfinite(fisheye_incident_angle_func(30.0f)));
    unmap_lens_projection();
}

TEST(LensTable, RefusesBadTablesWithTheirMessages)
{
    const std::vector<int32_t> good = linear_table(93);
    std::vector<int32_t> first5 = good;
    first5[0] = 5;
    std::vector<int32_t> flat = good;
    // Equal to entry 1, so the radius does not grow; equality is refused just as a falling value
    // is.
    flat[2] = 10;
    std::vector<int32_t> falling = good;
    falling[50] = 3;
    std::vector<int32_t> huge = good;
    // 92 is the last entry that a 185-degree field uses, so the check has to run to the end of the
    // table. The value still rises, which leaves the size limit as the reason for refusal.
    huge[92] = 2000000000;

    struct row {
        const char *name;
        int32_t focal;
        const int32_t *table;
        float fov;
        const char *tag;
        const char *text;
    };
    // The tag tells which stage refused: map_lens_projection checks focal length, pointer and
    // field, create_lut the entries. 1e30f prints with odd digits because %f writes out the exact
    // value of the nearest float.
    const row rows[] = {
        {"zero focal length", 0, good.data(), 185.0f, "map_lens_projection",
         "Focal length cannot be zero in projection mode [2].\n"},
        {"null table", 573, nullptr, 185.0f, "map_lens_projection",
         "Invalid radius look up table in projection mode [2].\n"},
        {"first entry not 0", 573, first5.data(), 185.0f, "create_lut",
         "The radius of degree 0 must be 0 in look up table.\n"},
        {"equal neighbours", 573, flat.data(), 185.0f, "create_lut",
         "Radius look up table No.2 [10] cannot be less than No.1 [10].  "
         "The relationship between degree and radius must be monotonic increasing.\n"},
        {"falling", 573, falling.data(), 185.0f, "create_lut",
         "Radius look up table No.50 [3] cannot be less than No.49 [490].  "
         "The relationship between degree and radius must be monotonic increasing.\n"},
        {"radius too large", 573, huge.data(), 185.0f, "create_lut",
         "Radius look up table No.92 [2000000000] exceeds the largest supported radius [1048576].\n"},
        {"negative field", 573, good.data(), -1.0f, "map_lens_projection",
         "Max FOV [-1.000000] is out of the range (0, 360] in projection mode [2].\n"},
        {"huge field", 573, good.data(), 1e30f, "map_lens_projection",
         "Max FOV [1000000015047466219876688855040.000000] is out of the range (0, 360] in projection mode "
         "[2].\n"},
    };
    // A refused table leaves the installed model untouched.
    ASSERT_EQ(map_lens_projection(PROJECTION_EQUIDISTANT, 0, nullptr, 185.0f), 0);
    // The equidistant model accepts the zero focal length and null table above, and its function
    // pointer serves as the mark that no refusal may change.
    const fisheye_radius_func_t before = fisheye_radius_func;
    for (const row &r : rows) {
        log_reset();
        EXPECT_EQ(map_lens_projection(PROJECTION_LOOKUP_TABLE, r.focal, r.table, r.fov), -1) << r.name;
        const auto errors = log_records_at(log_level::error);
        // Ends the test unless there is exactly one message, so a table with several bad entries
        // must be reported once, at the first.
        ASSERT_EQ(errors.size(), 1u) << r.name << "\n" << log_dump();
        EXPECT_EQ(errors[0].tag, r.tag) << r.name;
        EXPECT_EQ(errors[0].text, r.text) << r.name;
        EXPECT_EQ(fisheye_radius_func, before) << r.name;
    }
    // Other modes are refused without a message: dewarp_init has logged.
    log_reset();
    EXPECT_EQ(map_lens_projection(3, 573, good.data(), 185.0f), -1);
    EXPECT_EQ(map_lens_projection(-1, 573, good.data(), 185.0f), -1);
    // Checks every level, so not even a debug line may come from a refused mode.
    EXPECT_TRUE(log_records().empty());
    unmap_lens_projection();
}

TEST(LensTable, UnmapClearsEveryPointer)
{
    // The table model is used because it also holds tables to release.
    ASSERT_EQ(init_lens(PROJECTION_LOOKUP_TABLE), 0);
    EXPECT_EQ(unmap_lens_projection(), 0);
    EXPECT_EQ(fisheye_radius_func, nullptr);
    EXPECT_EQ(fisheye_incident_angle_func, nullptr);
    EXPECT_EQ(fisheye_focal_length_func, nullptr);
    EXPECT_EQ(fisheye_to_perspective_func, nullptr);
    EXPECT_EQ(perspective_to_fisheye_func, nullptr);
    EXPECT_EQ(fisheye_to_world_func, nullptr);
    EXPECT_EQ(world_to_fisheye_func, nullptr);
    // Unmapping with nothing installed succeeds too, so clean-up code need not know whether a lens
    // is present.
    EXPECT_EQ(unmap_lens_projection(), 0);
}
