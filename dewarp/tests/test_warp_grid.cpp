// Grid geometry and mode configurations: spacings, splits, the input
// rectangle's growth, rotations, panorama widths and the sub-region rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "dewarp.h"
#include "dewarp_fixture.h"
#include "log_capture.h"
#include "view_pipeline.h"

namespace {

// Runs the grid rules from the bottom up: spacing and split searches as plain functions, then the
// records that config_fisheye_grid and create_fisheye_vector fill, then the view modes'
// configurations. Cases on a warp_config_t start from config_output, which resets the record, and
// set by hand the fields an earlier pipeline step would have left. Lens state and fisheye_config
// are globals, so the two fixtures start the lens before a test and shut it down afterwards. Log
// records count as results here, hence the log_reset before calls whose records are counted.
const int32_t kFull[] = {0, 1, 2, 3, 4, 5};
// Entry n stands for a spacing of 16 << n, so the full list runs from 16 to 512 and this one
// starts at 32. The difference shows at small sizes: 480 with 32 points takes 16 from the full
// list and 32 from this one.
const int32_t kReduced[] = {1, 2, 3, 4, 5};

TEST(WarpGrid, SpacingCases)
{
    struct row {
        int size, max;
        bool reduced;
        // The needed spacing is size / (max - 1) rounded up, and the smallest listed spacing not
        // below it wins. The size is then aligned up to that spacing, and count is aligned /
        // spacing + 1. For 1000 and 32: 1000 / 31 gives 33, so spacing 64, aligned 1024 and 17
        // points.
        int spacing, count, aligned; // spacing 0: refused
    };
    // The upper limits are tried from both sides: 31 steps of 512 make 15872 and 47 steps make
    // 24064, so one pixel more is refused. A size of 1 still gets two points, the two ends of a
    // single cell.
    const row rows[] = {
        {1920, 32, false, 64, 31, 1920},
        {1920, 32, true, 64, 31, 1920},
        {1000, 32, false, 64, 17, 1024},
        {1000, 32, true, 64, 17, 1024},
        {480, 32, false, 16, 31, 480},
        {480, 32, true, 32, 16, 480},
        {400, 48, false, 16, 26, 400},
        {300, 48, false, 16, 20, 304},
        {1, 32, false, 16, 2, 16},
        {1, 32, true, 32, 2, 32},
        {15872, 32, false, 512, 32, 15872},
        {15873, 32, false, 0, 0, 0},
        {24064, 48, false, 512, 48, 24064},
        {24065, 48, false, 0, 0, 0},
        {0, 32, false, 0, 0, 0},
        {-16, 48, false, 0, 0, 0},
    };
    for (const row &r : rows) {
        // No valid result is -7, so a refused call that wrote its outputs would show.
        int spacing = -7, count = -7, aligned = -7;
        // The error count below must see this row's records alone.
        log_reset();
        const int rc = calc_grid_spacing(&spacing, &count, &aligned, r.size, r.max,
                                         r.reduced ? kReduced : kFull, r.reduced ? 5 : 6);
        const std::string name = std::to_string(r.size) + (r.reduced ? " reduced" : " full");
        if (r.spacing == 0) {
            EXPECT_EQ(rc, -1) << name;
            EXPECT_EQ(spacing, -7) << name << ": outputs untouched";
            ASSERT_EQ(log_records_at(log_level::error).size(), 1u) << name;
            continue;
        }
        EXPECT_EQ(rc, 0) << name;
        EXPECT_EQ(spacing, r.spacing) << name;
        EXPECT_EQ(count, r.count) << name;
        EXPECT_EQ(aligned, r.aligned) << name;
    }
    log_reset();
    int s, c, a;
    // The quotient is rounded up before it is compared: 15873 / 31 is 512.03, logged as 513, which
    // is past the largest spacing of 512.
    calc_grid_spacing(&s, &c, &a, 15873, 32, kFull, 6);
    EXPECT_TRUE(log_has(log_level::error, "calc_grid_spacing", "grid is too large.\n")) << log_dump();
    EXPECT_TRUE(log_has(log_level::trace, "calc_grid_spacing", "max_grid_spacing 513 = 15873 / 31\n"));
}

// Rows and columns are decided separately: 1920x1080 asked for 2x2 loses its row split and keeps
// its columns. Where a split is kept, the record's output size becomes that of one area.
TEST(WarpGrid, SplitCases)
{
    struct row {
        int width, height, rows, cols; // requested split
        int want_rows, want_cols, want_w, want_h;
    };
    const row rows[] = {
        {640, 480, 1, 2, 1, 1, 640, 480},    // 320 is below the 352 minimum
        {1024, 480, 1, 2, 1, 2, 512, 480},   // 512 by 32 in 16 steps
        {704, 480, 1, 2, 1, 2, 352, 480},    // the smallest half kept
        {1920, 1080, 2, 2, 1, 2, 960, 1080}, // 540 is no multiple of 16
        {1920, 1088, 2, 2, 2, 2, 960, 544},
        {1921, 1089, 2, 2, 1, 1, 1921, 1089}, // odd sizes would lose a pixel
        {1920, 1, 2, 1, 1, 1, 1920, 1},       // no zero-height halves
        {1000, 480, 1, 2, 1, 1, 1000, 480},   // 500 has no fitting spacing
    };
    for (const row &r : rows) {
        warp_config_t cfg;
        const warp_region_t region = {r.width, r.height, 0, 0, {1, 1}};
        config_output(&cfg, &region, nullptr, nullptr);
        cfg.area_rows = r.rows;
        cfg.area_cols = r.cols;
        cfg.roi_to_left_ratio = cfg.roi_to_upper_ratio = 0.5f;
        config_fisheye_vectors(&cfg);
        const std::string name = std::to_string(r.width) + "x" + std::to_string(r.height);
        EXPECT_EQ(cfg.area_rows, r.want_rows) << name;
        EXPECT_EQ(cfg.area_cols, r.want_cols) << name;
        EXPECT_EQ(cfg.output_width, r.want_w) << name;
        EXPECT_EQ(cfg.output_height, r.want_h) << name;
        // The ratio is the share of the area that lies before the roi. After a kept split the
        // record describes the first area, whose far edge is the roi, hence 1;
        // create_ceilsub_vectors sets 0 for the second one.
        EXPECT_EQ(cfg.roi_to_left_ratio, r.want_cols == 2 ? 1.0f : 0.5f) << name;
        EXPECT_EQ(cfg.roi_to_upper_ratio, r.want_rows == 2 ? 1.0f : 0.5f) << name;
    }
    // The 0 reports a fit and is no table entry: 512 in steps of 16 would need 33 points, one over
    // the limit, so the fitting step is 32. Unlike calc_grid_spacing, this search does not align
    // the size up, so 540 is refused and not taken as 544.
    EXPECT_EQ(find_grid_spacing(512, 32, kFull, 6), 0);
    EXPECT_EQ(find_grid_spacing(540, 48, kFull, 6), -1);
    EXPECT_EQ(find_grid_spacing(0, 48, kFull, 6), -1);
}

TEST(WarpGrid, ConfigOutputLoadsRegionAndZooms)
{
    warp_config_t cfg;
    // Filling the record with a non-zero pattern first proves that config_output clears the tables
    // and the transform pointers and does not rely on a clean stack.
    memset(&cfg, 0x7f, sizeof cfg);
    const warp_region_t region = {800, 600, 12, 34, {3, 2}};
    const fraction_t zero_denominator = {2, 0};
    // The third argument is the vertical zoom and the fourth the horizontal one. A zero
    // denominator is treated like a null zoom and gives 1:1, so no later step divides by it.
    config_output(&cfg, &region, &region.zoom, &zero_denominator);
    EXPECT_EQ(cfg.output_width, 800);
    EXPECT_EQ(cfg.input_width, 800);
    EXPECT_EQ(cfg.output_height, 600);
    EXPECT_EQ(cfg.input_height, 600);
    EXPECT_EQ(cfg.output_offset_x, 12);
    EXPECT_EQ(cfg.output_offset_y, 34);
    EXPECT_EQ(cfg.ver_zoom.first, 2.0f); // denominator first
    EXPECT_EQ(cfg.ver_zoom.second, 3.0f);
    EXPECT_EQ(cfg.hor_zoom.first, 1.0f);
    EXPECT_EQ(cfg.hor_zoom.second, 1.0f);
    EXPECT_EQ(cfg.hor_table[47][31], 0.0f);
    EXPECT_EQ(cfg.to_view, nullptr);
    config_output(&cfg, &region, nullptr, nullptr);
    EXPECT_EQ(cfg.ver_zoom.first, 1.0f);
}

// The lens centre is set off the buffer's middle on purpose: with 1048 rows above it and 1000
// below, a bounds test that took one edge for the other would give a different answer.
class GridWithLens : public testing::Test {
  protected:
    void SetUp() override
    {
        dewarp_init_t init = lens_init(PROJECTION_EQUIDISTANT);
        init.lens_center_y = 1048; // buffer rows -1048 .. 1000 in fisheye terms
        ASSERT_EQ(dewarp_init(&init), 0);
        log_reset();
    }
    void TearDown() override
    {
        dewarp_deinit();
    }

    // A record as config_input leaves it, for the grid step alone.
    static warp_config_t record(int out_w, int out_h, int in_h, float in_y, uint32_t rotate)
    {
        warp_config_t cfg;
        const warp_region_t region = {out_w, out_h, 0, 0, {1, 1}};
        config_output(&cfg, &region, nullptr, nullptr);
        cfg.input_width = 400;
        cfg.input_height = in_h;
        // With a width of 400 the rectangle is centred horizontally on the lens axis. Only its
        // vertical place varies, as that is what the growth rule looks at and changes.
        cfg.input_upper_left = {-200.0f, in_y};
        cfg.rotate_flip = rotate;
        return cfg;
    }
};

TEST_F(GridWithLens, RowsFollowTheIntermediateImage)
{
    warp_config_t cfg = record(480, 600, 400, -100.0f, 0);
    ASSERT_EQ(config_fisheye_grid(&cfg), 0);
    // The output is taller than the input, so the horizontal pass works on the 400 input rows: 400
    // / 47 rounds up to 9, the spacing is 16, and 400 / 16 + 1 = 26 rows.
    EXPECT_EQ(cfg.hor_grid.row_spacing, 16);
    EXPECT_EQ(cfg.hor_grid.rows, 26);
    EXPECT_EQ(cfg.input_height, 400) << "already aligned: not extended";
    EXPECT_EQ(cfg.ver_upscale.first, 400.0f);
    EXPECT_EQ(cfg.ver_upscale.second, 600.0f);
    EXPECT_EQ(cfg.ver_downscale.first, 1.0f);
    EXPECT_EQ(cfg.hor_grid.cols, 31);
    // The vertical grid takes its columns from the reduced list, so the same width of 480 gives 16
    // columns 32 apart, against 31 columns 16 apart in the horizontal grid.
    EXPECT_EQ(cfg.ver_grid.cols, 16);
    EXPECT_EQ(cfg.ver_grid.col_spacing, 32);

    // Shrinking vertically: rows follow the output.
    cfg = record(480, 200, 400, -100.0f, 0);
    ASSERT_EQ(config_fisheye_grid(&cfg), 0);
    // The 200 output rows align to 208, and 208 / 16 + 1 = 14. The scaling moves from ver_upscale
    // to ver_downscale, and the unused one of the pair must stay at 1.
    EXPECT_EQ(cfg.hor_grid.rows, 14);
    EXPECT_EQ(cfg.ver_downscale.first, 400.0f);
    EXPECT_EQ(cfg.ver_downscale.second, 200.0f);
    EXPECT_EQ(cfg.ver_upscale.first, 1.0f);
}

TEST_F(GridWithLens, InputGrowsUpwardsOnlyInsideTheBuffer)
{
    // 300 rows align to 304: four more rows from above when the buffer has
    // them.
    warp_config_t cfg = record(480, 600, 300, -100.0f, 0);
    ASSERT_EQ(config_fisheye_grid(&cfg), 0);
    EXPECT_EQ(cfg.input_height, 304);
    // Top and height change together, so the lower edge stays where it was: -100 + 300 and -104 +
    // 304 are both 200.
    EXPECT_EQ(cfg.input_upper_left.y, -104.0f);
    EXPECT_TRUE(log_has(log_level::debug, "config_fisheye_grid", "Adjust input y -104.000000, height 304\n"))
        << log_dump();

    // The rectangle already starts at the buffer's first row; growing would put its top at -1052,
    // so it keeps its unaligned 300 rows.
    cfg = record(480, 600, 300, -1048.0f, 0);
    ASSERT_EQ(config_fisheye_grid(&cfg), 0);
    EXPECT_EQ(cfg.input_height, 300);
    EXPECT_EQ(cfg.input_upper_left.y, -1048.0f);

    // Half turned, the view's upper edge is the buffer's lower edge (row
    // 1000 here): growing would read below the buffer.
    cfg = record(480, 600, 300, -1000.0f, ROTATE_HFLIP | ROTATE_VFLIP);
    ASSERT_EQ(config_fisheye_grid(&cfg), 0);
    EXPECT_EQ(cfg.input_height, 300);
    // Mirrored, -900 stands for row 900, and four more rows reach 904, still short of 1000. From
    // -1000 they would have reached 1004.
    cfg = record(480, 600, 300, -900.0f, ROTATE_HFLIP | ROTATE_VFLIP);
    ASSERT_EQ(config_fisheye_grid(&cfg), 0);
    EXPECT_EQ(cfg.input_height, 304);
}

TEST_F(GridWithLens, EmptyInputAndOversizedAreasAreRefused)
{
    warp_config_t cfg = record(480, 600, 0, -100.0f, 0);
    EXPECT_EQ(config_fisheye_grid(&cfg), -1);
    EXPECT_TRUE(log_has(log_level::error, "config_fisheye_grid", "Input rectangle [400x0] is empty.\n"))
        << log_dump();
    log_reset();
    // One pixel past 31 steps of 512, the widest area 32 grid columns can span.
    cfg = record(15873, 600, 300, -100.0f, 0);
    EXPECT_EQ(config_fisheye_grid(&cfg), -1);
    EXPECT_TRUE(log_has(log_level::error, "config_fisheye_grid",
                        "Cannot find grid spacing for hor warp width [15873].\n"))
        << log_dump();
    log_reset();
    // The input height of 300 keeps the horizontal grid's rows in range, since they follow the
    // smaller height. The refusal therefore comes from the vertical grid, whose 47 steps of 512
    // end at 24064.
    cfg = record(480, 24065, 300, -100.0f, 0);
    EXPECT_EQ(config_fisheye_grid(&cfg), -1);
    EXPECT_TRUE(log_has(log_level::error, "config_fisheye_grid",
                        "Cannot find grid spacing for ver warp height [24065].\n"))
        << log_dump();
}

// The grid loops use private copies of the comparison and scaling helpers;
// a drift from the exported ones would change every table.
// The border walk's rectangle keeps each bound's tolerance band instead of
// comparing afresh: it must grow exactly as update_rect_boundary does.
TEST(WarpGrid, BorderRectangleGrowsAsTheExportedRule)
{
    const float bounds[] = {0.0f, 0.2f, 0.001f, 1.0f, -45.0f, 90.0f, 1024.0f, -973.5f, 1e-7f};
    const float offsets[] = {0.0f, 5e-7f, -5e-7f, 1e-6f, -1e-6f, 1.1e-6f, 2e-6f, -3e-6f, 1e-3f};
    for (float b : bounds)
        for (float d : offsets) {
            // The sum is rounded to float, so small offsets vanish at large bounds: next to 1024
            // floats lie about 0.0001 apart, and of these offsets only 1e-3 still moves the value.
            // The band must agree with cmp_float there too.
            const float a = b + d;
            // A stored band answers as the comparison does.
            pipeline_bound band;
            band.set(b);
            EXPECT_EQ(a > band.above, cmp_float(a, b) > 0) << a << " vs " << b;
            EXPECT_EQ(a < band.below, cmp_float(a, b) < 0) << a << " vs " << b;
        }
    // Points within the tolerance of a bound, on both sides, and NaN, which
    // moves nothing.
    const fpoint_t pts[] = {{5, -3},
                            {0, 0},
                            {1e-7f, -1e-7f},
                            {-20, 40},
                            {30, 30},
                            {-5, -50},
                            {30.000001f, 40.000002f},
                            {-20.000002f, -50.000001f},
                            {30.00001f, -50.00001f},
                            {NAN, 1000},
                            {-1000, NAN}};
    float a[4] = {0, 0, 0, 0};
    // Both rectangles start as the single point at the origin and take the points in the same
    // order, so each point meets the bounds left by those before it.
    pipeline_rect rect(fpoint_t{0, 0});
    for (const fpoint_t &p : pts) {
        update_rect_boundary(&a[0], &a[1], &a[2], &a[3], &p);
        rect.grow(p);
        const float b[4] = {rect.upper.value, rect.lower.value, rect.left.value, rect.right.value};
        // Comparing bytes asks for identical bits, which is stricter than float equality: it would
        // also tell -0 from 0.
        EXPECT_EQ(memcmp(a, b, sizeof a), 0) << p.x << "," << p.y;
    }
}

// A vertical source outside the input rectangle reads the rectangle's edge
// row: the displacement is taken after clamping.
TEST_F(GridWithLens, VerticalSourcesAreClampedToTheInputRectangle)
{
    for (float source_y : {-5000.0f, 5000.0f}) {
        warp_config_t cfg;
        const warp_region_t region = {64, 64, 0, 0, {1, 1}};
        config_output(&cfg, &region, nullptr, nullptr);
        // The transform is a plain function pointer, so its lambda cannot capture the loop
        // variable. A static needs no capture and carries the value in.
        static float s_y;
        s_y = source_y;
        cfg.to_fisheye = [](float *x, float *y, fpoint_t, const view_params_t *) {
            // Either pointer may be null when a caller wants one coordinate, so both are tested
            // before writing.
            if (x)
                *x = 0.0f;
            if (y)
                *y = s_y;
        };
        // config_fisheye_vectors and config_input are skipped here, so the area counts, the ratios
        // and both corners have to be filled in before the grid step.
        cfg.area_rows = cfg.area_cols = 1;
        cfg.roi_to_left_ratio = cfg.roi_to_upper_ratio = 0.5f;
        cfg.output_upper_left = {-32.0f, -32.0f};
        cfg.input_upper_left = {-32.0f, -40.0f};
        ASSERT_EQ(config_fisheye_grid(&cfg), 0);
        int16_t hor[WARP_MAP_TABLE_BYTES / 2], ver[WARP_MAP_TABLE_BYTES / 2];
        warp_vector_t v = {};
        v.hor_map.addr = hor;
        v.ver_map.addr = ver;
        ASSERT_EQ(create_fisheye_vector(&v, &cfg), 1);
        // Source row relative to the input's top: 0 above it, 64 below it,
        // minus the linear row of the grid point.
        const int edge = source_y < 0 ? 0 : 64;
        // Entries count sixteenths of a pixel, and a table row takes 32 entries however many
        // columns are used. With rows 16 apart, row 1 holds 16 * (0 - 16) = -256 for the source
        // far above and 16 * (64 - 16) = 768 for the one far below.
        for (int r = 0; r < v.ver_map.rows; ++r)
            for (int c = 0; c < v.ver_map.cols; ++c)
                ASSERT_EQ(ver[r * 32 + c], 16 * (edge - r * v.ver_map.row_spacing))
                    << source_y << " r" << r << " c" << c;
        EXPECT_EQ(v.input_offset_y, 1048 - 40); // this buffer's lens centre row is 1048
        EXPECT_EQ(v.input_height, 64);
    }
}

// Horizontal entries are displacements with 4 fraction bits truncated
// toward zero; beyond the format's reach they saturate, and NaN gives no
// displacement. The linear resize's factor is forced so that one row holds
// entries of both signs in range, saturated at both ends (also past the
// 32-bit range), or all NaN.
TEST_F(GridWithLens, HorizontalEntriesTruncateAndSaturate)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With the roi and shift at 0 and x = -512, factor -0.5 gives 16 * -256 = -4096 and 0.75 gives
    // 6144, both in range. Factor -200 gives -1638400, which saturates, and -1e6 gives about
    // -8.2e9, beyond 32 bits.
    for (float factor : {-0.5f, 0.75f, -200.0f, -1e6f, nan}) {
        warp_config_t cfg;
        const warp_region_t region = {1024, 64, 0, 0, {1, 1}};
        config_output(&cfg, &region, nullptr, nullptr);
        cfg.area_rows = cfg.area_cols = 1;
        cfg.roi_to_left_ratio = cfg.roi_to_upper_ratio = 0.5f;
        cfg.output_upper_left = {-512.0f, -32.0f};
        cfg.input_upper_left = {-512.0f, -32.0f};
        ASSERT_EQ(config_fisheye_grid(&cfg), 0);
        cfg.hor_scale = {factor, 1.0f}; // no transforms: every source is 0
        int16_t hor[WARP_MAP_TABLE_BYTES / 2], ver[WARP_MAP_TABLE_BYTES / 2];
        // The pattern shows whether the unused columns to the right of the grid are really
        // written: they must come out as 0 and not keep old contents.
        memset(hor, 0x5A, sizeof hor);
        warp_vector_t v = {};
        v.hor_map.addr = hor;
        v.ver_map.addr = ver;
        ASSERT_EQ(create_fisheye_vector(&v, &cfg), 1);
        ASSERT_GT(v.hor_map.cols, 8);
        const float shift = cfg.roi.x - 0.5f * (float)cfg.input_width - cfg.input_upper_left.x;
        for (int r = 0; r < v.hor_map.rows; ++r)
            for (int c = 0; c < 32; ++c) {
                const int got = hor[r * 32 + c];
                if (c >= v.hor_map.cols) {
                    ASSERT_EQ(got, 0) << factor << " r" << r << " c" << c;
                    continue;
                }
                // The expected value is worked out in double. Near a whole number the float result
                // can truncate to the neighbouring integer, hence the tolerance of 1 in the last
                // branch.
                const double x = cfg.hor_output_upper_left.x + c * v.hor_map.col_spacing;
                const double px = 16.0 * (shift - ((x - cfg.roi.x) * factor + cfg.roi.x));
                // True for NaN alone. It has to come first, because the range tests below are
                // false for NaN and would let it fall through to the last branch.
                if (factor != factor)
                    ASSERT_EQ(got, 0) << " r" << r << " c" << c;
                else if (px >= 32767.0)
                    ASSERT_EQ(got, 32767) << factor << " r" << r << " c" << c;
                else if (px <= -32768.0)
                    ASSERT_EQ(got, -32768) << factor << " r" << r << " c" << c;
                else
                    ASSERT_NEAR(got, std::trunc(px), 1.0) << factor << " r" << r << " c" << c;
            }
    }
}

TEST(WarpGrid, UnsupportedLensDistortionEntryPoints)
{
    log_reset();
    config_lens_padding();
    EXPECT_EQ(config_lens_grid(), -1);
    EXPECT_EQ(create_lens_vector(), -1);
    EXPECT_TRUE(log_has(log_level::error, "config_lens_padding", "config_lens_padding is not supported.\n"));
    EXPECT_TRUE(log_has(log_level::error, "config_lens_grid", "config_lens_grid is not supported.\n"));
    EXPECT_TRUE(log_has(log_level::error, "create_lens_vector", "create_lens_vector is not supported.\n"));
}

// ---------------------------------------------------------------------------
// Mode configurations.

class ModeConfig : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);
        saved = fisheye_config;
        log_reset();
    }
    void TearDown() override
    {
        // Tests overwrite the global configuration, so the copy taken right after init_lens goes
        // back before the lens is shut down.
        fisheye_config = saved;
        dewarp_deinit();
    }
    fisheye_config_t saved;
    warp_config_t cfg;
    const warp_region_t region = {1920, 1080, 0, 0, {1, 1}};
};

TEST_F(ModeConfig, WallNormalAreasByConfiguredNumber)
{
    // Three areas have no layout of their own and get the two columns of 2. These are requests
    // only: for this 1080-high region config_fisheye_vectors would later drop the row split, as
    // SplitCases shows.
    const int want[][2] = {{1, 1}, {1, 2}, {1, 2}, {2, 2}};
    for (int n = 1; n <= 4; ++n) {
        fisheye_config.wall_normal = n;
        config_output(&cfg, &region, nullptr, nullptr);
        config_wallnor(&cfg);
        EXPECT_EQ(cfg.area_rows, want[n - 1][0]) << n;
        EXPECT_EQ(cfg.area_cols, want[n - 1][1]) << n;
    }
}

TEST_F(ModeConfig, RotationTablesAndUnknownOrientation)
{
    // The desktop table is the ceiling's moved on by two orientations: desk[o] equals ceil[(o + 2)
    // % 4].
    const uint32_t ceil[] = {7, 0, 4, 3}, desk[] = {4, 3, 7, 0};
    for (int o = 0; o < 4; ++o) {
        config_output(&cfg, &region, nullptr, nullptr);
        config_ceil_rotate(&cfg, o);
        EXPECT_EQ(cfg.rotate_flip, ceil[o]) << o;
        config_output(&cfg, &region, nullptr, nullptr);
        config_desk_rotate(&cfg, o);
        EXPECT_EQ(cfg.rotate_flip, desk[o]) << o;
    }
    config_output(&cfg, &region, nullptr, nullptr);
    log_reset();
    // An unknown orientation is logged but does not end the call: the rotation stays at the 0 set
    // by config_output, and the closing debug record is still written.
    config_ceil_rotate(&cfg, 5);
    EXPECT_EQ(cfg.rotate_flip, 0u);
    EXPECT_TRUE(log_has(log_level::error, "config_ceil_rotate", "Unknown orientation [5].\n"));
    EXPECT_TRUE(log_has(log_level::debug, "config_ceil_rotate", "rotate [0].\n")) << log_dump();
}

TEST_F(ModeConfig, PanoramaWidths)
{
    // 180 degrees at f = 600: 3.14159 x 600 = 1884.95, whole units only.
    g_focal_length = 600.0f;
    config_output(&cfg, &region, &region.zoom, nullptr);
    config_wallpanor(&cfg, 180.0f);
    // The width in view units goes first, as the denominator, and the output width second. Both
    // directions get the same pair, so the picture keeps its proportions.
    EXPECT_EQ(cfg.hor_zoom.first, 1884.0f);
    EXPECT_EQ(cfg.hor_zoom.second, 1920.0f);
    EXPECT_EQ(cfg.ver_zoom.first, 1884.0f);
    EXPECT_EQ(cfg.ver_zoom.second, 1920.0f);
    ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);

    // The ceiling panorama's width is the view span between the two ends
    // of the range on the row of the max angle: for 180 degrees, twice the
    // azimuth of a quarter turn at the tilt's sine.
    config_output(&cfg, &region, &region.zoom, nullptr);
    const float w = config_ceilpanor(&cfg, 1, 90.0f, 180.0f);
    EXPECT_NEAR(w, std::trunc(2.0f * g_focal_length * 1.570795f), 1.0f);
    EXPECT_EQ(cfg.hor_zoom.first, w);
    EXPECT_EQ(cfg.roi.y, cfg.params.anchor.y);
    EXPECT_NEAR(cfg.roi.y, -g_radius_pi_div_2, 0.01f) << "hangs from the top of the circle";
    // Ratio 0 puts the roi on the area's upper edge, so the ceiling view extends downwards from
    // the top of the circle. The desktop view below is its mirror image: ratio 1, ending at the
    // bottom, with exactly the same width.
    EXPECT_EQ(cfg.roi_to_upper_ratio, 0.0f);
    config_output(&cfg, &region, &region.zoom, nullptr);
    EXPECT_EQ(config_deskpanor(&cfg, 90.0f, 180.0f), w);
    EXPECT_NEAR(cfg.roi.y, g_radius_pi_div_2, 0.01f);
    EXPECT_EQ(cfg.roi_to_upper_ratio, 1.0f);
}

TEST_F(ModeConfig, SubregionSplitRule)
{
    struct row {
        float pan, tilt;
        int n, want;
    };
    // The pan counts by its place within a quarter turn: -140 acts like 40, and 120 like 30, and
    // these split, while 25 and 65 (also as 155) do not. The tilt counts by its size: 60 splits
    // with either sign, 45 does not.
    const row rows[] = {
        {40, -60, 2, 2},   {45, -60, 2, 2},  {65, -60, 2, 1},  {25, -60, 2, 1}, {40, -45, 2, 1},
        {-140, -60, 2, 2}, {120, -80, 2, 2}, {155, -60, 2, 1}, {40, -60, 1, 1}, {40, 60, 2, 2},
    };
    for (const row &r : rows) {
        fisheye_config.ceiling_subregion = r.n;
        config_output(&cfg, &region, nullptr, nullptr);
        const pantilt_angle_t a = {r.pan, r.tilt};
        config_ceilsub_split(&cfg, &a, 1);
        EXPECT_EQ(cfg.area_cols, r.want) << r.pan << "/" << r.tilt;
        EXPECT_EQ(cfg.area_rows, 1);
        // The split step sets the column count and leaves the ratio centred;
        // config_fisheye_vectors moves it once the split is known to fit.
        EXPECT_EQ(cfg.roi_to_left_ratio, 0.5f);
    }
}

TEST_F(ModeConfig, SubregionRotationByPanAndArea)
{
    struct row {
        float ratio;
        int ceiling;
        float pan;
        uint32_t rotate;
        float new_pan;
    };
    // The rotation takes a multiple of 90 out of the pan: 4 subtracts 90, 7 adds 90 and 3 is a
    // half turn. What remains lies within 45 of zero for a centred area, from -90 to 0 for ratio 1
    // and from 0 to 90 for ratio 0. So a pan of 40 stays as it is at ratio 0 but becomes -50 at
    // ratio 1.
    const row rows[] = {
        {0.5f, 1, 100, 4, 10},   {0.5f, 1, -170, 3, 10}, {0.5f, 1, 30, 0, 30},
        {0.5f, 1, 170, 3, -10},  {0.5f, 1, -60, 7, 30},  {0.5f, 1, 45, 0, 45},
        {1.0f, 1, 40, 4, -50},   {1.0f, 1, 120, 3, -60}, {1.0f, 1, -120, 7, -30},
        {1.0f, 1, -30, 0, -30},  {0.0f, 1, -120, 3, 60}, {0.0f, 1, -30, 7, 60},
        {0.0f, 1, 40, 0, 40},    {0.0f, 1, 90, 4, 0},    {1.0f, 0, -140, 3, 40},
        {0.0f, 0, -140, 7, -50}, // desktop uses 1 - ratio
    };
    for (const row &r : rows) {
        config_output(&cfg, &region, nullptr, nullptr);
        cfg.roi_to_left_ratio = r.ratio;
        pantilt_angle_t a = {r.pan, -60.0f};
        log_reset();
        // The pan is rewritten in place, so a caller that still needs the original angle must pass
        // a copy.
        config_ceilsub_rotate(&cfg, &a, r.ceiling);
        EXPECT_EQ(cfg.rotate_flip, r.rotate) << r.ratio << " " << r.pan;
        EXPECT_FLOAT_EQ(a.pan, r.new_pan) << r.ratio << " " << r.pan;
        EXPECT_EQ(a.tilt, -60.0f);
        // One record is due even where nothing is turned.
        ASSERT_EQ(log_records_at(log_level::debug).size(), 1u);
        EXPECT_EQ(log_records_at(log_level::debug)[0].tag, "config_ceilsub_rotate");
    }
    config_output(&cfg, &region, nullptr, nullptr);
    cfg.roi_to_left_ratio = 0.5f;
    pantilt_angle_t a = {100.0f, -60.0f};
    log_reset();
    config_ceilsub_rotate(&cfg, &a, 1);
    EXPECT_TRUE(log_has(log_level::debug, "config_ceilsub_rotate", "rotate [4] => pan [100.0]->[10.0]\n"));
}

TEST_F(ModeConfig, RoiAngleConversions)
{
    pantilt_angle_t a;
    const fpoint_t centre = {0.0f, 0.0f}, west = {-100.0f, 0.0f}, east = {100.0f, 0.0f};
    // At the centre no direction is defined, so the pan must come out as a plain 0 and not as NaN.
    config_ceilsub_roi2angle(&centre, &a);
    EXPECT_EQ(a.pan, 0.0f);
    EXPECT_EQ(a.tilt, 0.0f);
    config_ceilsub_roi2angle(&west, &a);
    EXPECT_FLOAT_EQ(a.pan, 90.0f);
    EXPECT_LT(a.tilt, 0.0f);
    // The mountings mirror each other: a pan of 90 lies to the west for the ceiling and to the
    // east for the desktop, and the tilt is negative for the first and positive for the second.
    config_desksub_roi2angle(&east, &a);
    EXPECT_FLOAT_EQ(a.pan, 90.0f);
    EXPECT_GT(a.tilt, 0.0f);

    // Round trips of both mountings for points across the image.
    const fpoint_t points[] = {{300, 200}, {-250, 400}, {10, -700}, {-600, -300}, {0, 5}};
    for (const fpoint_t &p : points) {
        fpoint_t back;
        // Each mounting converts the original point again, so rounding errors do not add up from
        // one to the next.
        config_ceilsub_roi2angle(&p, &a);
        config_ceilsub_angle2roi(&a, &back);
        EXPECT_NEAR(back.x, p.x, 0.05f) << "ceiling " << p.x << "," << p.y;
        EXPECT_NEAR(back.y, p.y, 0.05f);
        config_desksub_roi2angle(&p, &a);
        config_desksub_angle2roi(&a, &back);
        EXPECT_NEAR(back.x, p.x, 0.05f) << "desktop " << p.x << "," << p.y;
        EXPECT_NEAR(back.y, p.y, 0.05f);
        config_wallsub_roi2angle(&p, &a);
        config_wallsub_angle2roi(&a, &back);
        EXPECT_NEAR(back.x, p.x, 0.05f) << "wall " << p.x << "," << p.y;
        EXPECT_NEAR(back.y, p.y, 0.05f);
    }
    const pantilt_angle_t straight = {0.0f, 0.0f};
    // Starting away from zero proves that the call writes both coordinates.
    fpoint_t c = {9, 9};
    config_wallsub_angle2roi(&straight, &c);
    EXPECT_NEAR(c.x, 0.0f, 1e-4f);
    EXPECT_NEAR(c.y, 0.0f, 1e-4f);

    // On the 90-degree circle the angles stay finite.
    const fpoint_t rim = {g_radius_pi_div_2 * 0.6f, g_radius_pi_div_2 * 0.8f};
    // 0.6 and 0.8 are the legs of a unit right triangle (0.36 + 0.64 = 1), which puts the point on
    // the circle while neither coordinate is zero.
    config_wallsub_roi2angle(&rim, &a);
    EXPECT_TRUE(std::isfinite(a.pan) && std::isfinite(a.tilt));
}

} // namespace
