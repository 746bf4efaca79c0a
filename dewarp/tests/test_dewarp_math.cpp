// Numeric and geometry helpers: tolerances, rounding, scaling and the
// rectangle turns that the input rectangle search depends on.
#include <gtest/gtest.h>

#include <cmath>

#include "dewarp.h"
#include "log_capture.h"

TEST(DewarpMath, CmpFloatToleranceIsRoundedToFloat)
{
    struct row {
        float a, b;
        int expected;
    };
    // Floats between 16 and 32 lie about 1.9e-6 apart. The tolerance 1e-6 is more than half of
    // that, so 16 + 1e-6 rounds up by one step; two steps, about 3.8e-6, count as greater.
    const row rows[] = {
        {1.0000005f, 1.0f, 0},
        {1.00001f, 1.0f, 1},
        {0.99999f, 1.0f, -1},
        {-0.0000005f, 0.0f, 0},
        {-0.00001f, 0.0f, -1},
        // 16 + 1e-6 rounds up to the next float after 16, so that float
        // counts as equal; a comparison made in double would call it greater.
        {std::nextafter(16.0f, 32.0f), 16.0f, 0},
        {std::nextafter(std::nextafter(16.0f, 32.0f), 32.0f), 16.0f, 1},
    };
    for (const row &r : rows)
        EXPECT_EQ(cmp_float(r.a, r.b), r.expected) << r.a << " vs " << r.b;
}

// Any fraction beyond the tolerance moves the value to the next whole number away from zero, so
// 2.3 gives 3 and -0.5 gives -1, while 2.0000005 stays 2.
TEST(DewarpMath, RoundIntRoundsAwayFromZeroWithTolerance)
{
    struct row {
        float x, expected;
    };
    const row rows[] = {
        {2.3f, 3.0f},       {-2.3f, -3.0f}, {2.0000005f, 2.0f}, {-0.5f, -1.0f},
        {0.0000001f, 0.0f}, {7.0f, 7.0f},   {-7.0f, -7.0f},     {0.0f, 0.0f},
    };
    for (const row &r : rows)
        EXPECT_EQ(round_int(r.x), r.expected) << r.x;
}

TEST(DewarpMath, RoundDownAndUpToPowerOfTwo)
{
    // The second argument is the multiple itself, not an exponent. Down means towards minus
    // infinity: -37 goes to -40, where truncation would give -36.
    EXPECT_EQ(round_down(-37, 4), -40);
    EXPECT_EQ(round_up(-37, 4), -36);
    EXPECT_EQ(round_down(37, 4), 36);
    EXPECT_EQ(round_up(37, 4), 40);
    EXPECT_EQ(round_up(40, 4), 40);
    EXPECT_EQ(round_down(-40, 4), -40);
}

TEST(DewarpMath, ScaleAndDescaleAreInverse)
{
    // Both calls scale about the last argument. From 4 to 10 is 6; the pair 1:2 makes that 3 or
    // 12, giving 7 and 16. In the round trip, 128 from -5 shrinks to 64 and grows back.
    const scale_pair_t pair = {1.0f, 2.0f};
    EXPECT_FLOAT_EQ(scale(&pair, 10.0f, 4.0f), 7.0f);
    EXPECT_FLOAT_EQ(descale(&pair, 10.0f, 4.0f), 16.0f);
    EXPECT_FLOAT_EQ(descale(&pair, scale(&pair, 123.0f, -5.0f), -5.0f), 123.0f);
}

TEST(DewarpMath, AnglesUseTheLibrarysPi)
{
    // A quarter turn is 1.570795, not 1.5707963.
    EXPECT_EQ(degree_to_radian(90.0f), 1.570795f);
    EXPECT_EQ(radian_to_degree(1.570795f), 90.0f);

    angle_math_t a;
    const float t = get_angle_math_by_degree(&a, 30.0f);
    EXPECT_EQ(a.degree, 30.0f);
    // Exact equality, so the library has to multiply before it divides, as here.
    EXPECT_EQ(a.radian, 30.0f * 3.14159f / 180.0f);
    EXPECT_FLOAT_EQ(a.cos, cosf(a.radian));
    EXPECT_FLOAT_EQ(a.sin, sinf(a.radian));
    EXPECT_FLOAT_EQ(a.tan, tanf(a.radian));
    EXPECT_EQ(t, a.tan);

    angle_math_t b;
    get_angle_math_by_radian(&b, a.radian);
    EXPECT_FLOAT_EQ(b.degree, 30.0f);
    // The radian goes in unchanged, so sine and cosine match to the bit; the degree is converted
    // back and may differ by rounding.
    EXPECT_EQ(b.sin, a.sin);
    EXPECT_EQ(b.cos, a.cos);
}

TEST(DewarpMath, SmallHelpers)
{
    EXPECT_EQ(abs_int(-5), 5);
    EXPECT_EQ(abs_int(5), 5);
    EXPECT_EQ(abs_float(-2.5f), 2.5f);
    EXPECT_EQ(abs_float(2.5f), 2.5f);
    EXPECT_FLOAT_EQ(get_2d_radius(3.0f, -4.0f), 5.0f);
    // Moves a coordinate from radius 5 to radius 10 along its direction: 3 * 10 / 5 = 6.
    EXPECT_FLOAT_EQ(get_2d_x(3.0f, 5.0f, 10.0f), 6.0f);
    EXPECT_FLOAT_EQ(get_2d_y(-4.0f, 5.0f, 10.0f), -8.0f);
    // The size times the fraction is taken off the centre: 30 - 100 * 0.25 = 5, and below 30 - 200
    // * 1 = -170.
    EXPECT_FLOAT_EQ(get_left_x(100.0f, 30.0f, 0.25f), 5.0f);
    EXPECT_FLOAT_EQ(get_upper_y(200.0f, 30.0f, 1.0f), -170.0f);
}

TEST(DewarpMath, MainBufferConversionsTruncateTowardZero)
{
    // Sets the global directly, without an init; only the centre matters to these conversions. The
    // values stay in place after the test.
    g_max_input.lens_center_x = 1024;
    g_max_input.lens_center_y = 960;
    EXPECT_EQ(fisheye_to_main_offset_x(-0.7f), 1023);
    EXPECT_EQ(fisheye_to_main_offset_x(0.7f), 1024);
    // 960 - 960.5 = -0.5 truncates to 0, where rounding down would give -1; the next line reaches
    // -1 from -1.5.
    EXPECT_EQ(fisheye_to_main_offset_y(-960.5f), 0);
    EXPECT_EQ(fisheye_to_main_offset_y(-961.5f), -1);
    EXPECT_EQ(main_offset_to_fisheye_x(0), -1024.0f);
    EXPECT_EQ(main_offset_to_fisheye_y(1000), 40.0f);
    // No value a caller passes may become undefined behaviour.
    EXPECT_EQ(fisheye_to_main_offset_x(NAN), 0);
    EXPECT_GT(fisheye_to_main_offset_x(INFINITY), 0);
    EXPECT_LT(fisheye_to_main_offset_y(-1e30f), 0);
}

TEST(DewarpMath, UpdateRectBoundaryGrowsOnlyOutward)
{
    float upper = 0, lower = 0, left = 0, right = 0;
    // y grows downwards, so a negative y moves the upper edge.
    fpoint_t p = {5.0f, -3.0f};
    update_rect_boundary(&upper, &lower, &left, &right, &p);
    EXPECT_EQ(right, 5.0f);
    EXPECT_EQ(upper, -3.0f);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(lower, 0.0f);

    p = {-2.0f, 4.0f};
    update_rect_boundary(&upper, &lower, &left, &right, &p);
    EXPECT_EQ(left, -2.0f);
    EXPECT_EQ(lower, 4.0f);

    // Inside the rectangle, or within the tolerance of an edge: no change.
    const fpoint_t inside[] = {{1.0f, 1.0f}, {5.0000005f, -3.0000005f}};
    for (const fpoint_t &q : inside) {
        update_rect_boundary(&upper, &lower, &left, &right, &q);
        EXPECT_EQ(upper, -3.0f);
        EXPECT_EQ(lower, 4.0f);
        EXPECT_EQ(left, -2.0f);
        EXPECT_EQ(right, 5.0f);
    }
}

TEST(DewarpMath, RotateAndUnrotateAreInverseForProducedFlags)
{
    struct row {
        uint32_t flags;
        int32_t u, l, le, r;
    };
    // Expected rotated rectangles of (upper -10, lower 20, left -30, right 40).
    const row rows[] = {
        {0, -10, 20, -30, 40},
        {ROTATE_HFLIP | ROTATE_VFLIP, -20, 10, -40, 30},
        {ROTATE_90, -30, 40, -20, 10},
        {ROTATE_90 | ROTATE_HFLIP | ROTATE_VFLIP, -40, 30, -10, 20},
    };
    for (const row &w : rows) {
        int32_t u, l, le, r;
        rotate_rect_boundary(&u, &l, &le, &r, -10, 20, -30, 40, w.flags);
        EXPECT_EQ(u, w.u) << w.flags;
        EXPECT_EQ(l, w.l) << w.flags;
        EXPECT_EQ(le, w.le) << w.flags;
        EXPECT_EQ(r, w.r) << w.flags;
        int32_t bu, bl, ble, br;
        unrotate_rect_boundary(&bu, &bl, &ble, &br, u, l, le, r, w.flags);
        EXPECT_EQ(bu, -10) << w.flags;
        EXPECT_EQ(bl, 20) << w.flags;
        EXPECT_EQ(ble, -30) << w.flags;
        EXPECT_EQ(br, 40) << w.flags;
    }
}
