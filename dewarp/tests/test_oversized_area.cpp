// An output area far beyond what a warp grid can take (a host passing a
// width of two billion) must be refused at once: the border walk that sizes
// the input visits every border pixel of a real area, but not of one that
// the grid step refuses anyway.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "dewarp.h"
#include "dewarp_fixture.h"

namespace {

long g_transform_calls = 0;

void counting_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *)
{
    ++g_transform_calls;
    if (out_x)
        *out_x = in.x * 0.5f;
    if (out_y)
        *out_y = in.y * 0.5f;
}

TEST(OversizedArea, BorderWalkStaysBounded)
{
    ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);
    struct Case {
        int32_t w, h;
        long most_calls;
    } cases[] = {
        {1000, 600, 2 * (1000 + 600) + 1}, // a real area: every border pixel
        {INT32_MAX, 600, 1000000},
        {600, INT32_MAX, 1000000},
        {INT32_MAX, INT32_MAX, 1000000},
    };
    for (const Case &c : cases) {
        warp_config_t cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.to_fisheye = counting_to_fisheye;
        cfg.output_width = c.w;
        cfg.output_height = c.h;
        cfg.hor_zoom = {1.0f, 1.0f};
        cfg.ver_zoom = {1.0f, 1.0f};
        g_transform_calls = 0;
        config_input(&cfg);
        if (c.w == 1000)
            EXPECT_EQ(g_transform_calls, c.most_calls);
        else
            EXPECT_LE(g_transform_calls, c.most_calls) << c.w << "x" << c.h;
    }
    dewarp_deinit();
}

TEST(OversizedArea, ViewsRefuseIt)
{
    ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);
    static int16_t tables[8][2][WARP_MAP_TABLE_BYTES / 2];
    warp_vector_t vec[8];
    memset(vec, 0, sizeof vec);
    for (int i = 0; i < 8; ++i) {
        vec[i].ver_map.addr = tables[i][0];
        vec[i].hor_map.addr = tables[i][1];
    }
    warp_region_t region = {INT32_MAX, 1080, 0, 0, {1, 1}};
    EXPECT_EQ(fisheye_wall_normal(&region, vec), -1);
    region = {1920, INT32_MAX, 0, 0, {1, 1}};
    EXPECT_EQ(fisheye_ceiling_panorama(&region, ORIENT_NORTH, vec, 90.0f, 180.0f), -1);
    dewarp_deinit();
}

} // namespace
