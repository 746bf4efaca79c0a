// Point mapping: both directions undo each other inside every view, the
// orientation, rotation and zoom behave as the view's geometry says, and
// every refusal has its message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dewarp.h"
#include "dewarp_fixture.h"
#include "log_capture.h"

namespace {

using map_fn = int (*)(const warp_region_t *, const fpoint_t *, fpoint_t *);

// Regions of interest are fisheye points measured from the image centre, with negative y towards
// the top. The subregion tests expect the middle of the output to land on them. They sit at
// namespace scope because the lambdas below capture nothing and could not reach a local.
const fpoint_t kWallRoi = {250.0f, -150.0f};
const fpoint_t kCeilRoi = {300.0f, 200.0f};
const fpoint_t kDeskRoi = {-200.0f, 250.0f};

// One view seen from both sides: to_fisheye takes an output point to the fisheye image and to_view
// takes it back. Both share one signature, so the round-trip test can loop over views whose real
// functions take different extra arguments.
struct mapping_pair {
    const char *name;
    map_fn to_fisheye;
    map_fn to_view;
    float tolerance; // output pixels
};

// The lambdas fix the extra arguments and turn into plain map_fn pointers, which works only while
// they capture nothing. Within a row both lambdas must pass the same orientation, angles and
// region of interest. If one side is changed alone, the two functions describe different views and
// the round trip no longer returns to its start.
const mapping_pair kPairs[] = {
    {"wall normal", point_mapping_wall_normal_to_fisheye, point_mapping_fisheye_to_wall_normal, 0.05f},
    {"wall panorama",
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_wall_panorama_to_fisheye(r, i, o, 160.0f);
     },
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_fisheye_to_wall_panorama(r, i, o, 160.0f);
     },
     0.05f},
    {"wall subregion",
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         // The last argument would receive the pan and tilt of the view. It may be null, and the
         // round trip has no use for the angles.
         return point_mapping_wall_subregion_to_fisheye(r, &kWallRoi, i, o, nullptr);
     },
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_fisheye_to_wall_subregion(r, &kWallRoi, i, o);
     },
     0.05f},
    {"ceiling normal",
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         // The orientation matters on the way back as well: the inverse refuses a fisheye point
         // outside the half it names. For ORIENT_EAST the forward result therefore has to land at
         // x of about zero or more.
         return point_mapping_ceiling_normal_to_fisheye(r, ORIENT_EAST, i, o, 90.0f);
     },
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_fisheye_to_ceiling_normal(r, ORIENT_EAST, i, o, 90.0f);
     },
     0.05f},
    {"ceiling panorama",
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         // The last argument is the horizontal range, which has to lie in (0, 180]; the one before
         // it is the other angle of the view. Swapping the two still compiles, as both are floats.
         return point_mapping_ceiling_panorama_to_fisheye(r, ORIENT_SOUTH, i, o, 90.0f, 120.0f);
     },
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_fisheye_to_ceiling_panorama(r, ORIENT_SOUTH, i, o, 90.0f, 120.0f);
     },
     0.05f},
    {"ceiling subregion",
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_ceiling_subregion_to_fisheye(r, &kCeilRoi, i, o, nullptr);
     },
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_fisheye_to_ceiling_subregion(r, &kCeilRoi, i, o);
     },
     0.05f},
    {"desktop normal",
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_desktop_normal_to_fisheye(r, ORIENT_WEST, i, o, 85.0f);
     },
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_fisheye_to_desktop_normal(r, ORIENT_WEST, i, o, 85.0f);
     },
     0.05f},
    {"desktop panorama",
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_desktop_panorama_to_fisheye(r, ORIENT_NORTH, i, o, 90.0f, 120.0f);
     },
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_fisheye_to_desktop_panorama(r, ORIENT_NORTH, i, o, 90.0f, 120.0f);
     },
     0.05f},
    {"desktop subregion",
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_desktop_subregion_to_fisheye(r, &kDeskRoi, i, o, nullptr);
     },
     [](const warp_region_t *r, const fpoint_t *i, fpoint_t *o) {
         return point_mapping_fisheye_to_desktop_subregion(r, &kDeskRoi, i, o);
     },
     0.05f},
};

// Runs its tests once per lens case, with the library set up for that projection before each test
// and shut down after it. The mapping functions take no context argument, so the lens they use is
// global state left by init_lens.
class PointMapping : public testing::TestWithParam<lens_case> {
  protected:
    void SetUp() override
    {
        // If this assertion fails, googletest skips the test body but still calls TearDown.
        ASSERT_EQ(init_lens(GetParam().mode), 0);
        // Drops whatever the setup logged, so that later dumps and searches see only messages from
        // the mapping calls.
        log_reset();
    }
    void TearDown() override
    {
        dewarp_deinit();
    }
};

// Takes a 9 by 9 grid of output points through each pair and region, maps each to the fisheye
// image and back, and compares the result with the start in output pixels. That makes 9 pairs x 2
// regions x 81 points = 1458 forward mappings per lens.
TEST_P(PointMapping, BothDirectionsUndoEachOtherInsideEveryView)
{
    // The second region differs from the first in every field, so an error that cancels at zoom 1
    // and zero offsets can still show up. Its zoom of 3/2 stays at or above 1, as the subregion
    // and panorama checks require.
    const warp_region_t regions[] = {{1280, 720, 0, 0, {1, 1}}, {1920, 800, 64, 32, {3, 2}}};
    for (const mapping_pair &m : kPairs) {
        for (const warp_region_t &region : regions) {
            for (int j = 0; j <= 8; ++j) {
                for (int i = 0; i <= 8; ++i) {
                    // The factors run from 0.05 to 0.05 + 0.1125 * 8 = 0.95, which keeps the
                    // points off the borders. For 1280x720 that is x from 64 to 1216 and y from 36
                    // to 684, and i = j = 4 gives the centre (640, 360).
                    const fpoint_t out = {region.output_width * (0.05f + 0.1125f * i),
                                          region.output_height * (0.05f + 0.1125f * j)};
                    fpoint_t fish, back;
                    // The forward direction has to succeed for every grid point, even one that
                    // lands outside the 90-degree circle; only the way back is limited to the
                    // circle.
                    ASSERT_EQ(m.to_fisheye(&region, &out, &fish), 0) << m.name << "\n" << log_dump();
                    // Both sides are squared, so the factor 0.98 cuts at about 0.99 of the radius.
                    // The narrow margin keeps points that rounding could push over the rim away
                    // from to_view, which refuses points outside the circle and would end the test
                    // at the assertion below.
                    if (fish.x * fish.x + fish.y * fish.y > g_radius_pi_div_2 * g_radius_pi_div_2 * 0.98f)
                        continue; // beyond the lens's 90 degrees the view has no inverse
                    ASSERT_EQ(m.to_view(&region, &fish, &back), 0)
                        << m.name << " at " << out.x << "," << out.y << "\n"
                        << log_dump();
                    EXPECT_NEAR(back.x, out.x, m.tolerance) << m.name << " " << out.x << "," << out.y;
                    EXPECT_NEAR(back.y, out.y, m.tolerance) << m.name << " " << out.x << "," << out.y;
                }
            }
            // Clearing here limits a failure dump to the messages of the current pair and region.
            log_reset();
        }
    }
}

// Creates one instance of the suite for each entry of kLensCases, with lens_case_name supplying
// the readable part of the test name.
INSTANTIATE_TEST_SUITE_P(Lenses, PointMapping, testing::ValuesIn(kLensCases), lens_case_name);

// Fixture for the tests that need one fixed lens instead of the whole list. With the equidistant
// projection the distance from the image centre grows in proportion to the angle off the axis.
class PointMappingEquidistant : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);
        log_reset();
    }
    void TearDown() override
    {
        dewarp_deinit();
    }
    // Output width and height come first and the zoom fraction last. At zoom 1/1 the centre of
    // this view is (640, 360), the point the tests below measure their offsets from.
    const warp_region_t region = {1280, 720, 0, 0, {1, 1}};
};

TEST_F(PointMappingEquidistant, RegionBoundsAndCircle)
{
    fpoint_t out;
    // The far corner (width, height) itself still counts as inside, and (-1, -1) is accepted too.
    // One pixel past the width, 1281 against 1280, is refused.
    const fpoint_t corner = {1280.0f, 720.0f}, negative = {-1.0f, -1.0f}, beyond = {1281.0f, 0.0f};
    EXPECT_EQ(point_mapping_wall_normal_to_fisheye(&region, &corner, &out), 0);
    EXPECT_EQ(point_mapping_wall_normal_to_fisheye(&region, &negative, &out), 0);
    log_reset();
    // A recognisable value is put in first, so the check after the refused call can tell an
    // untouched output from one that was written.
    out = {42.0f, 42.0f};
    EXPECT_EQ(point_mapping_wall_normal_to_fisheye(&region, &beyond, &out), -1);
    EXPECT_TRUE(log_has(log_level::error, "check_point_mapping_to_fisheye",
                        "[Point Mapping Wall Normal to Fisheye] The point (1281.000000, 0.000000) is out of "
                        "the warp region [1280x720].\n"))
        << log_dump();
    EXPECT_EQ(out.x, 42.0f) << "nothing written on failure";

    // A point exactly on the 90-degree circle must be accepted, so the radius check may refuse
    // only what lies beyond it.
    const fpoint_t rim = {0.0f, -g_radius_pi_div_2};
    EXPECT_EQ(point_mapping_fisheye_to_wall_normal(&region, &rim, &out), 0) << log_dump();
}

TEST_F(PointMappingEquidistant, OrientationHalvesOfTheImage)
{
    fpoint_t out;
    // North is the half with y at or below zero. The centre and (5, -3) belong to it, while (0, 2)
    // does not and is refused further down.
    const fpoint_t centre = {0, 0}, north = {5, -3}, south = {0, 2};
    EXPECT_EQ(point_mapping_fisheye_to_ceiling_normal(&region, ORIENT_NORTH, &centre, &out, 90.0f), 0);
    EXPECT_EQ(point_mapping_fisheye_to_ceiling_normal(&region, ORIENT_NORTH, &north, &out, 90.0f), 0);
    // An x of 0.0000005 lies a hair on the east side, yet the west view has to take it. The half
    // check therefore needs a little slack around zero; a bare comparison of x with zero would
    // refuse points that rounding moved across the axis.
    const fpoint_t on_axis = {0.0000005f, 3.0f};
    EXPECT_EQ(point_mapping_fisheye_to_desktop_panorama(&region, ORIENT_WEST, &on_axis, &out, 90.0f, 90.0f),
              0)
        << "the dividing axis belongs to both halves";
    log_reset();
    EXPECT_EQ(point_mapping_fisheye_to_ceiling_normal(&region, ORIENT_NORTH, &south, &out, 90.0f), -1);
    EXPECT_TRUE(log_has(
        log_level::error, "check_point_mapping_orient",
        "[Point Mapping Fisheye to Ceiling Normal] Point (0.000000, 2.000000) in fisheye is not in NORTH.\n"))
        << log_dump();
}

TEST_F(PointMappingEquidistant, RotationFlagsTurnTheResult)
{
    // The same output point under the four orientations: south is the north
    // result turned by half, east and west by quarters.
    const fpoint_t p = {300.0f, 200.0f};
    fpoint_t n, s, e, w;
    ASSERT_EQ(point_mapping_ceiling_normal_to_fisheye(&region, ORIENT_NORTH, &p, &n, 90.0f), 0);
    ASSERT_EQ(point_mapping_ceiling_normal_to_fisheye(&region, ORIENT_SOUTH, &p, &s, 90.0f), 0);
    ASSERT_EQ(point_mapping_ceiling_normal_to_fisheye(&region, ORIENT_EAST, &p, &e, 90.0f), 0);
    ASSERT_EQ(point_mapping_ceiling_normal_to_fisheye(&region, ORIENT_WEST, &p, &w, 90.0f), 0);
    // EXPECT_FLOAT_EQ allows only four units in the last place, so the turned results may differ
    // from north by little more than swapped coordinates and signs.
    EXPECT_FLOAT_EQ(s.x, -n.x);
    EXPECT_FLOAT_EQ(s.y, -n.y);
    // Flags 7 and 4 both end with the quarter turn (x, y) -> (y, -x).
    EXPECT_FLOAT_EQ(e.x, -n.y);
    EXPECT_FLOAT_EQ(e.y, n.x);
    // With y pointing down, the north rim point (0, -r) becomes (-r, 0) here, the left edge of the
    // image, which is west. The east relation above sends the same point to (r, 0), the right
    // edge.
    EXPECT_FLOAT_EQ(w.x, n.y);
    EXPECT_FLOAT_EQ(w.y, -n.x);
    // North shows the upper half of the image: the view's top row is at the
    // top of the 90-degree circle.
    const fpoint_t top = {640.0f, 0.0f};
    fpoint_t t;
    ASSERT_EQ(point_mapping_ceiling_normal_to_fisheye(&region, ORIENT_NORTH, &top, &t, 90.0f), 0);
    // The view is 1280 wide, so x = 640 is its middle column and must stay on the vertical axis.
    // The 90 passed as the maximum angle is what puts the top row on the rim.
    EXPECT_NEAR(t.x, 0.0f, 0.01f);
    EXPECT_NEAR(t.y, -g_radius_pi_div_2, 0.5f);

    // An unknown orientation in this direction is not refused: it maps
    // unrotated after the rotate step's message.
    log_reset();
    fpoint_t u;
    // The opposite direction behaves differently: there an unknown orientation returns -1, as the
    // rows in kRefusals expect. Here the call returns 0 and the result equals the north one.
    ASSERT_EQ(point_mapping_ceiling_normal_to_fisheye(&region, 9, &p, &u, 90.0f), 0);
    EXPECT_FLOAT_EQ(u.x, n.x);
    EXPECT_TRUE(log_has(log_level::error, "config_ceil_rotate", "Unknown orientation [9].\n"));
}

TEST_F(PointMappingEquidistant, ZoomScalesDistancesFromTheCentre)
{
    const warp_region_t zoomed = {1280, 720, 0, 0, {2, 1}};
    // At zoom 2 an output offset of (200, -100) from the centre shows what (100, -50) shows at
    // zoom 1, so both points must reach the same fisheye point.
    const fpoint_t far = {640.0f + 200.0f, 360.0f - 100.0f}, near = {640.0f + 100.0f, 360.0f - 50.0f};
    fpoint_t a, b;
    ASSERT_EQ(point_mapping_wall_normal_to_fisheye(&zoomed, &far, &a), 0);
    ASSERT_EQ(point_mapping_wall_normal_to_fisheye(&region, &near, &b), 0);
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
    fpoint_t back;
    // Going back through the zoomed region must double the offset again: b came from x = 640 + 100
    // at zoom 1 and has to return as 640 + 200 = 840.
    ASSERT_EQ(point_mapping_fisheye_to_wall_normal(&zoomed, &b, &back), 0);
    EXPECT_NEAR(back.x, far.x, 0.01f);

    // A panorama zooms only vertically.
    const fpoint_t side = {640.0f + 300.0f, 360.0f + 100.0f};
    // The horizontal offset stays 300 in both points and only the vertical one is halved, from 100
    // to 50. If the zoom also acted horizontally, the two results would differ in x.
    const fpoint_t side_near = {640.0f + 300.0f, 360.0f + 50.0f};
    ASSERT_EQ(point_mapping_wall_panorama_to_fisheye(&zoomed, &side, &a, 180.0f), 0);
    ASSERT_EQ(point_mapping_wall_panorama_to_fisheye(&region, &side_near, &b, 180.0f), 0);
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
}

TEST_F(PointMappingEquidistant, SubregionAngleOutCentresANewView)
{
    // The centre of the output maps onto the roi; the angles given out are
    // the roi's own.
    const fpoint_t mid = {640.0f, 360.0f};
    // The three subregion functions share one signature, which lets a single loop cover them. Each
    // row pairs the mapping with the function that computes the angles straight from the region of
    // interest, and the two must agree.
    const struct {
        const char *name;
        int (*map)(const warp_region_t *, const fpoint_t *, const fpoint_t *, fpoint_t *, pantilt_angle_t *);
        void (*roi2angle)(const fpoint_t *, pantilt_angle_t *);
        fpoint_t roi;
    } rows[] = {
        {"wall", point_mapping_wall_subregion_to_fisheye, config_wallsub_roi2angle, kWallRoi},
        {"ceiling", point_mapping_ceiling_subregion_to_fisheye, config_ceilsub_roi2angle, kCeilRoi},
        {"desktop", point_mapping_desktop_subregion_to_fisheye, config_desksub_roi2angle, kDeskRoi},
    };
    for (const auto &r : rows) {
        fpoint_t fish;
        pantilt_angle_t got, want;
        ASSERT_EQ(r.map(&region, &r.roi, &mid, &fish, &got), 0) << r.name;
        EXPECT_NEAR(fish.x, r.roi.x, 0.05f) << r.name;
        EXPECT_NEAR(fish.y, r.roi.y, 0.05f) << r.name;
        r.roi2angle(&r.roi, &want);
        EXPECT_NEAR(got.pan, want.pan, 0.01f) << r.name;
        EXPECT_NEAR(got.tilt, want.tilt, 0.01f) << r.name;
        // The same call without an angle output must succeed as well, since callers may pass null
        // when they only want the point.
        ASSERT_EQ(r.map(&region, &r.roi, &mid, &fish, nullptr), 0) << r.name;
    }
}

// One call that must fail, with the log record it must leave. The tag is the name of the check
// that refuses, so a row also pins which check comes first. A null text means that only the tag is
// compared.
struct refusal {
    const char *name;
    // A plain function pointer again, so the lambdas cannot capture. Points and regions special to
    // one row are built inside its lambda, and the shared ones are the constants below.
    int (*call)(fpoint_t *out);
    const char *tag;
    const char *text;
};

const warp_region_t kRegion = {1280, 720, 0, 0, {1, 1}};
// A zoom of 1/2 shrinks the picture, which the subregion and panorama checks refuse; everything
// else matches kRegion.
const warp_region_t kZoomOut = {1280, 720, 0, 0, {1, 2}};
// Valid in both directions: inside the output region as a view point and close to the centre as a
// fisheye point. A row using it therefore fails only for the fault it sets up.
const fpoint_t kIn = {10.0f, 10.0f};

// Most rows hold a single fault. Those named with "before" hold two and fix the order of the
// checks, because only the message of the first may appear. The texts are compared whole,
// including the bracketed view name and the newline, so rewording a message in the library means
// changing it here.
const refusal kRefusals[] = {
    {"null input point",
     [](fpoint_t *o) { return point_mapping_wall_normal_to_fisheye(&kRegion, nullptr, o); },
     "check_point_mapping",
     "[Point Mapping Wall Normal to Fisheye] The address of vector or vector map is NULL.\n"},
    {"null output point before null region",
     [](fpoint_t *) { return point_mapping_fisheye_to_wall_normal(nullptr, &kIn, nullptr); },
     "check_point_mapping",
     "[Point Mapping Fisheye to Wall Normal] The address of vector or vector map is NULL.\n"},
    {"null region",
     [](fpoint_t *o) { return point_mapping_ceiling_normal_to_fisheye(nullptr, 1, &kIn, o, 90.0f); },
     "check_point_mapping", "[Point Mapping Ceiling Normal to Fisheye] region is NULL.\n"},
    {"zero region",
     [](fpoint_t *o) {
         const warp_region_t r = {0, 0, 0, 0, {1, 1}};
         return point_mapping_fisheye_to_desktop_normal(&r, 1, &kIn, o, 90.0f);
     },
     "check_point_mapping",
     "[Point Mapping Fisheye to Desktop Normal] The warp region output size [0x0] cannot be zero.\n"},
    {"below the region",
     [](fpoint_t *o) {
         // One pixel below the region: y = 721 against a height of 720.
         const fpoint_t p = {0.0f, 721.0f};
         return point_mapping_desktop_subregion_to_fisheye(&kRegion, &kDeskRoi, &p, o, nullptr);
     },
     "check_point_mapping_to_fisheye",
     "[Point Mapping Desktop Subregion to Fisheye] The point (0.000000, 721.000000) is out of the warp "
     "region [1280x720].\n"},
    {"NaN output point",
     [](fpoint_t *o) {
         // Every ordered comparison with NaN is false, so a check that only asks whether x is
         // greater than the width would let this point through. The bounds check has to be written
         // so that NaN ends up refused.
         const fpoint_t p = {NAN, 0.0f};
         return point_mapping_wall_panorama_to_fisheye(&kRegion, &p, o, 90.0f);
     },
     "check_point_mapping_to_fisheye",
     "[Point Mapping Wall Panorama to Fisheye] The point (nan, 0.000000) is out of the warp region "
     "[1280x720].\n"},
    {"outside the circle",
     [](fpoint_t *o) {
         // The message for this case contains the radius of the lens, so the row leaves the text
         // null and the test compares it separately after the loop.
         const fpoint_t p = {2000.0f, 0.0f};
         return point_mapping_fisheye_to_ceiling_panorama(&kRegion, 0, &p, o, 90.0f, 90.0f);
     },
     "check_point_mapping_to_target", nullptr},
    {"unknown orientation",
     [](fpoint_t *o) { return point_mapping_fisheye_to_ceiling_normal(&kRegion, 4, &kIn, o, 90.0f); },
     "check_point_mapping_orient", "[Point Mapping Fisheye to Ceiling Normal] Unknown orientation 4.\n"},
    {"negative orientation",
     [](fpoint_t *o) {
         // The orientation is signed, so a check against the upper end alone would miss this
         // value.
         return point_mapping_fisheye_to_desktop_panorama(&kRegion, -1, &kIn, o, 90.0f, 90.0f);
     },
     "check_point_mapping_orient", "[Point Mapping Fisheye to Desktop Panorama] Unknown orientation -1.\n"},
    {"not in south",
     [](fpoint_t *o) {
         // y = -1 puts the point in the north half, well outside the slack allowed at the dividing
         // axis.
         const fpoint_t p = {3.0f, -1.0f};
         return point_mapping_fisheye_to_desktop_normal(&kRegion, ORIENT_SOUTH, &p, o, 90.0f);
     },
     "check_point_mapping_orient",
     "[Point Mapping Fisheye to Desktop Normal] Point (3.000000, -1.000000) in fisheye is not in SOUTH.\n"},
    {"not in east",
     [](fpoint_t *o) {
         const fpoint_t p = {-3.0f, 1.0f};
         return point_mapping_fisheye_to_ceiling_panorama(&kRegion, ORIENT_EAST, &p, o, 90.0f, 90.0f);
     },
     "check_point_mapping_orient",
     "[Point Mapping Fisheye to Ceiling Panorama] Point (-3.000000, 1.000000) in fisheye is not in EAST.\n"},
    {"not in west",
     [](fpoint_t *o) {
         const fpoint_t p = {3.0f, 1.0f};
         return point_mapping_fisheye_to_ceiling_normal(&kRegion, ORIENT_WEST, &p, o, 90.0f);
     },
     "check_point_mapping_orient",
     "[Point Mapping Fisheye to Ceiling Normal] Point (3.000000, 1.000000) in fisheye is not in WEST.\n"},
    {"orientation before the mode check",
     [](fpoint_t *o) {
         // The angle 0 is also outside the accepted range (0, 90], but the orientation has to be
         // refused first and the angle must not add a second message.
         const fpoint_t p = {3.0f, 1.0f};
         return point_mapping_fisheye_to_ceiling_normal(&kRegion, ORIENT_WEST, &p, o, 0.0f);
     },
     "check_point_mapping_orient",
     "[Point Mapping Fisheye to Ceiling Normal] Point (3.000000, 1.000000) in fisheye is not in WEST.\n"},
    {"wall panorama range",
     [](fpoint_t *o) { return point_mapping_fisheye_to_wall_panorama(&kRegion, &kIn, o, 181.0f); },
     "check_wallpanor",
     "[Point Mapping Fisheye to Wall Panorama] Horizontal range [181.0] must be in the range (0, 180]\n"},
    {"wall sub null roi",
     [](fpoint_t *o) { return point_mapping_wall_subregion_to_fisheye(&kRegion, nullptr, &kIn, o, nullptr); },
     "check_wallsub_roi", "[Point Mapping Wall Subregion to Fisheye] Invalid roi parameter.\n"},
    {"wall sub zoom out",
     [](fpoint_t *o) { return point_mapping_fisheye_to_wall_subregion(&kZoomOut, &kWallRoi, &kIn, o); },
     "check_wallsub_roi",
     "[Point Mapping Fisheye to Wall Subregion] Zoom 1/2 should be no less than 1. Only support zoom in.\n"},
    {"ceiling sub null roi",
     [](fpoint_t *o) { return point_mapping_fisheye_to_ceiling_subregion(&kRegion, nullptr, &kIn, o); },
     "check_ceilsub_roi", "[Point Mapping Fisheye to Ceiling Subregion] Invalid ROI parameter.\n"},
    {"desktop sub roi outside the buffer",
     [](fpoint_t *o) {
         // Here the region of interest is the bad argument, not the input point. The buffer is
         // 2048 high and coordinates start at its centre, so the limit is 1024 and 1025 is one too
         // far. The desktop view goes through the ceiling check, hence the tag, while the text
         // still names the desktop.
         const fpoint_t p = {0.0f, 1025.0f};
         return point_mapping_fisheye_to_desktop_subregion(&kRegion, &p, &kIn, o);
     },
     "check_ceilsub_roi",
     "[Point Mapping Fisheye to Desktop Subregion] ROI point [0.000000, 1025.000000] is out of main buffer "
     "2048x2048\n"},
    {"ceiling normal max angle",
     [](fpoint_t *o) { return point_mapping_ceiling_normal_to_fisheye(&kRegion, 1, &kIn, o, 91.0f); },
     "check_ceilnor",
     "[Point Mapping Ceiling Normal to Fisheye] Max angle (top or bottom) [91] degree is out of the range "
     "(0, 90].\n"},
    {"desktop panorama range",
     [](fpoint_t *o) { return point_mapping_desktop_panorama_to_fisheye(&kRegion, 1, &kIn, o, 90.0f, 0.0f); },
     "check_ceilpanor",
     "[Point Mapping Desktop Panorama to Fisheye] Horizontal range [0.0] degree must be in the range (0, "
     "180.0]\n"},
    {"ceiling panorama zoom out",
     [](fpoint_t *o) {
         return point_mapping_ceiling_panorama_to_fisheye(&kZoomOut, 1, &kIn, o, 90.0f, 90.0f);
     },
     "check_ceilpanor",
     "[Point Mapping Ceiling Panorama to Fisheye] Zoom 1/2 should be no less than 1. Only support zoom "
     "in.\n"},
};

// Every refusal must return -1, log exactly one error and leave the output point as it was. The
// loop runs the table; the circle message and the uninitialized library follow separately because
// they need run-time values or a different library state.
TEST_F(PointMappingEquidistant, RefusalsLogOneMessageAndWriteNothing)
{
    for (const refusal &r : kRefusals) {
        log_reset();
        fpoint_t out = {42.0f, 43.0f};
        EXPECT_EQ(r.call(&out), -1) << r.name;
        const auto errors = log_records_at(log_level::error);
        // This has to be an assertion and not an expectation, because the next lines read
        // errors[0], which does not exist if nothing was logged.
        ASSERT_EQ(errors.size(), 1u) << r.name << "\n" << log_dump();
        EXPECT_EQ(errors[0].tag, r.tag) << r.name;
        if (r.text) {
            EXPECT_EQ(errors[0].text, r.text) << r.name;
        }
        EXPECT_EQ(out.x, 42.0f) << r.name;
        EXPECT_EQ(out.y, 43.0f) << r.name;
    }

    // The circle message, whose radius depends on the lens.
    log_reset();
    fpoint_t out;
    const fpoint_t far = {2000.0f, 0.0f};
    point_mapping_fisheye_to_wall_normal(&kRegion, &far, &out);
    char want[256];
    // The expected text is built at run time from g_radius_pi_div_2, printed with %f so that its
    // six decimals match those in the logged message.
    snprintf(want, sizeof want,
             "[Point Mapping Fisheye to Wall Normal] The point (2000.000000, 0.000000) is is out of 90 "
             "degree circle radius [%f].\n",
             g_radius_pi_div_2);
    EXPECT_TRUE(log_has(log_level::error, "check_point_mapping_to_target", want)) << log_dump();

    // This part must stay last, since everything above needs the initialized library. TearDown
    // calls dewarp_deinit once more afterwards, so a second shutdown in a row has to be harmless.
    // The message expected here carries no bracketed view name, unlike those in the table.
    dewarp_deinit();
    log_reset();
    EXPECT_EQ(point_mapping_wall_normal_to_fisheye(&kRegion, &kIn, &out), -1);
    EXPECT_TRUE(
        log_has(log_level::error, "check_point_mapping", "Fisheye dewarp library is not initialized.\n"));
}

} // namespace
