// An output area far beyond what a warp grid can take (a host passing a
// width of two billion) must be refused at once: the border that sizes the
// input is sampled, for a real area a small part of its pixels, and for one
// that the grid step refuses anyway sparsely.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "dewarp.h"
#include "dewarp_fixture.h"
#include "log_capture.h"
#include "view_table.h"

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
        {1000, 600, (2 * (1000 + 600) + 1) / 3}, // a real area: a third of its border at most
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
        // Away from the lens centre (where a bound's tolerance is the
        // float's own step) and within the buffer's reach (where the
        // border is sampled, not walked).
        cfg.roi = {1000.0f, 1000.0f};
        g_transform_calls = 0;
        config_input(&cfg);
        EXPECT_LE(g_transform_calls, c.most_calls) << c.w << "x" << c.h;
    }
    dewarp_deinit();
}

// Every view call refuses a region whose far edge does not fit 32 bits, with
// the same message and before any record is written; an edge that just fits
// gets past that check.
TEST(OversizedArea, EveryViewRefusesAnEndBeyond32Bits)
{
    ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);
    static int16_t tables[8][2][WARP_MAP_TABLE_BYTES / 2];
    struct region_case {
        warp_region_t region;
        bool end_fits;
    } const kRegions[] = {
        {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, {1, 1}}, false},
        {{INT32_MAX, 1080, 1, 0, {1, 1}}, false},
        {{1920, INT32_MAX, 0, 1, {1, 1}}, false},
        {{1920, 1080, INT32_MAX - 1919, 0, {1, 1}}, false},
        {{1920, 1080, 0, INT32_MAX - 1079, {1, 1}}, false},
        {{1920, 1080, INT32_MAX - 1920, INT32_MAX - 1080, {1, 1}}, true},
    };
    for (const warpkit::ModeInfo &m : warpkit::kViewModes) {
        warpkit::ViewArgs a;
        a.roi_rect = {640, 480, 0, 0};
        a.roi = {250.0f, -150.0f};
        a.angles = {20.0f, m.mode == warpkit::Mode::CeilingSubAngle ? -40.0f : 40.0f};
        for (const region_case &c : kRegions) {
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(c.region.output_width) + "x" +
                         std::to_string(c.region.output_height) + "+" +
                         std::to_string(c.region.output_offset_x) + "+" +
                         std::to_string(c.region.output_offset_y));
            warp_vector_t vec[8];
            memset(vec, 0x5a, sizeof vec);
            for (int i = 0; i < 8; ++i) {
                vec[i].ver_map.addr = tables[i][0];
                vec[i].hor_map.addr = tables[i][1];
            }
            a.region = c.region;
            log_reset();
            const int32_t r = m.view(a, vec, nullptr, nullptr);
            const bool refused_for_end = log_has(
                log_level::error, "check_transform",
                "[" + std::string(m.title) + "] The warp region [" + std::to_string(c.region.output_width) +
                    "x" + std::to_string(c.region.output_height) + "] + offset [" +
                    std::to_string(c.region.output_offset_x) + "x" +
                    std::to_string(c.region.output_offset_y) + "] ends beyond the output's range.\n");
            if (c.end_fits) {
                EXPECT_FALSE(refused_for_end) << log_dump();
                continue;
            }
            EXPECT_EQ(r, -1);
            EXPECT_TRUE(refused_for_end) << log_dump();
            EXPECT_EQ(log_records_at(log_level::error).size(), 1u) << log_dump();
            EXPECT_EQ(vec[0].input_width, 0x5a5a5a5a) << "a record was written";
        }
    }
    dewarp_deinit();
}

} // namespace
