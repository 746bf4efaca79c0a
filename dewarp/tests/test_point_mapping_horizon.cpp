// A fisheye point that a view shows at its horizon (a panorama whose max
// angle is a small fraction of a degree puts almost every point there) must
// come back as a finite position, the largest float of its sign, like every
// other degenerate point of the geometry: the zoom and the placement of the
// output must not turn it into infinity on the way out.
#include <gtest/gtest.h>

#include <cmath>

#include "dewarp.h"
#include "dewarp_fixture.h"

namespace {

TEST(PointMappingHorizon, PositionStaysFinite)
{
    ASSERT_EQ(init_lens(PROJECTION_STEREOGRAPHIC), 0);
    const warp_region_t region = {1902, 7, 2865, 0, {3, 3}};
    const fpoint_t in = {100.0f, 50.0f};
    const float max_angles[] = {0.0247192f, 0.001f, 45.0f};
    for (float max_angle : max_angles) {
        fpoint_t out = {0.0f, 0.0f};
        ASSERT_EQ(
            point_mapping_fisheye_to_ceiling_panorama(&region, ORIENT_EAST, &in, &out, max_angle, 180.0f), 0);
        EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y))
            << max_angle << ": " << out.x << ", " << out.y;
    }
    dewarp_deinit();
}

} // namespace
