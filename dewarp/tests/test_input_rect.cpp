// The input rectangle of a view found from samples of its border is the
// rectangle of the full walk through every border pixel: the walk is kept
// here, and a dense random sweep of lenses, modes, regions, zooms and area
// splits compares the two: the input the record ends up with always, and
// edge by edge (the library's trace of the rectangle after each edge, and
// its rounded bounds) wherever the walk's rectangle lies within reach of the
// pre-main buffer. The search finds each edge's extreme source to within
// the float noise of the transforms (and settles the rounding exactly), so
// the traced bounds agree with the walk's to a small fraction of a pixel and
// the rounded ones exactly. Beyond the buffer (a border running over the
// horizon, where the sources leave for millions of pixels) the rectangle is
// cut to the buffer, and how far beyond a bound lies makes no difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dewarp.h"
#include "dewarp_fixture.h"
#include "log_capture.h"

namespace {

// What the library traces under calc_input_rect: the rectangle after each of
// the four edges and the rounded bounds.
std::vector<std::string> traced_rect()
{
    std::vector<std::string> lines;
    for (const log_record &r : log_records())
        if (r.level == log_level::trace && r.tag == "calc_input_rect")
            lines.push_back(r.text);
    return lines;
}

// Every pixel of the border, in the order the rectangle grows: the upper
// edge, the lower, the left, the right; the same lines as the library's.
std::vector<std::string> full_walk(const warp_config_t &c, float bounds[5])
{
    const float ux = c.roi.x - (float)c.output_width * c.roi_to_left_ratio;
    const float uy = c.roi.y - (float)c.output_height * c.roi_to_upper_ratio;
    const int32_t w = c.output_width, h = c.output_height;
    auto source = [&](float vx, float vy) {
        fpoint_t s = {0.0f, 0.0f};
        c.to_fisheye(&s.x, &s.y, fpoint_t{vx, vy}, &c.params);
        return s;
    };
    const float top = scale(&c.ver_zoom, uy, c.roi.y);
    const float bottom = scale(&c.ver_zoom, uy + (float)h, c.roi.y);
    const float left_x = scale(&c.hor_zoom, ux, c.roi.x);
    const float right_x = scale(&c.hor_zoom, ux + (float)w, c.roi.x);
    const fpoint_t first = source(left_x, top);
    float upper = first.y, lower = first.y, left = first.x, right = first.x;
    float smallest =
        std::min(std::min(std::fabs(upper), std::fabs(lower)), std::min(std::fabs(left), std::fabs(right)));
    std::vector<std::string> lines;
    char line[256];
    snprintf(line, sizeof line, "reset => upper %f, lower %f, left %f, right %f\n", upper, lower, left,
             right);
    lines.push_back(line);
    auto edge = [&](const char *name, float at, bool row, float fixed, int32_t n, float base,
                    const scale_pair_t &z, float centre) {
        for (int32_t i = 0; i < n; ++i) {
            const float m = scale(&z, base + (float)i, centre);
            const fpoint_t s = row ? source(m, fixed) : source(fixed, m);
            update_rect_boundary(&upper, &lower, &left, &right, &s);
        }
        for (float v : {upper, lower, left, right})
            smallest = std::min(smallest, std::fabs(v));
        snprintf(line, sizeof line, "output %s edge %f => upper %f, lower %f, left %f, right %f\n", name, at,
                 upper, lower, left, right);
        lines.push_back(line);
    };
    edge("upper", top, true, top, w, ux, c.hor_zoom, c.roi.x);
    edge("lower", bottom, true, bottom, w, ux, c.hor_zoom, c.roi.x);
    edge("left", left_x, false, left_x, h, uy, c.ver_zoom, c.roi.y);
    edge("right", right_x, false, right_x, h, uy, c.ver_zoom, c.roi.y);
    bounds[0] = upper;
    bounds[1] = lower;
    bounds[2] = left;
    bounds[3] = right;
    bounds[4] = smallest;
    snprintf(line, sizeof line, "round int => upper %d, lower %d, left %d, right %d\n", (int)round_int(upper),
             (int)round_int(lower), (int)round_int(left), (int)round_int(right));
    lines.push_back(line);
    return lines;
}

// The record's input from the walk's bounds: rounded, turned into the
// fisheye's orientation, aligned to 4, kept inside the pre-main buffer and
// turned back, by the library's exported helpers.
void set_input(warp_config_t *c, const float b[4])
{
    int32_t up, lo, le, ri;
    unrotate_rect_boundary(&up, &lo, &le, &ri, (int32_t)round_int(b[0]), (int32_t)round_int(b[1]),
                           (int32_t)round_int(b[2]), (int32_t)round_int(b[3]), c->rotate_flip);
    up = round_down(up, 4);
    le = round_down(le, 4);
    lo = round_up(lo, 4);
    ri = round_up(ri, 4);
    if (cmp_float((float)lo, g_max_input.lower) > 0)
        lo = round_down((int32_t)g_max_input.lower, 4);
    if (cmp_float((float)up, g_max_input.upper) < 0)
        up = round_up((int32_t)g_max_input.upper, 4);
    if (cmp_float((float)le, g_max_input.left) < 0)
        le = round_up((int32_t)g_max_input.left, 4);
    if (cmp_float((float)ri, g_max_input.right) > 0)
        ri = round_down((int32_t)g_max_input.right, 4);
    int32_t ru, rl, rle, rr;
    rotate_rect_boundary(&ru, &rl, &rle, &rr, up, lo, le, ri, c->rotate_flip);
    c->input_width = rr - rle;
    c->input_height = rl - ru;
    c->input_upper_left = {(float)rle, (float)ru};
}

// One random view record, made by the exported configuration calls of a
// random mode, as the view calls make it.
warp_config_t random_record(std::mt19937 &rng, int *mode_out)
{
    auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    warp_region_t region;
    region.output_width = pick(0, 3) == 0 ? pick(16, 200) : pick(200, 7680);
    region.output_height = pick(0, 3) == 0 ? pick(16, 200) : pick(200, 4320);
    region.output_offset_x = 0;
    region.output_offset_y = 0;
    region.zoom = {pick(0, 1) ? 1 : pick(1, 40), pick(0, 1) ? 1 : pick(1, 10)};
    if (region.zoom.num < region.zoom.denom)
        region.zoom.num = region.zoom.denom;
    const int mode = pick(0, 7);
    *mode_out = mode;
    warp_config_t c;
    const orientation_t o = pick(0, 3);
    const float max_angle = uni(30.0f, 90.0f);
    const float range = uni(10.0f, 180.0f);
    switch (mode) {
    case 0:
        config_output(&c, &region, &region.zoom, &region.zoom);
        config_wallnor(&c);
        break;
    case 1:
        config_output(&c, &region, &region.zoom, nullptr);
        config_wallpanor(&c, range);
        break;
    case 2: {
        pantilt_angle_t a = {uni(-90.0f, 90.0f), uni(-90.0f, 90.0f)};
        fpoint_t centre;
        config_wallsub_angle2roi(&a, &centre);
        config_output(&c, &region, &region.zoom, &region.zoom);
        config_wallsub_rotate(&c, &centre);
        config_wallsub(&c, &centre, &a);
        break;
    }
    case 3:
    case 4:
        config_output(&c, &region, &region.zoom, &region.zoom);
        mode == 3 ? config_ceil_rotate(&c, o) : config_desk_rotate(&c, o);
        mode == 3 ? config_ceilnor(&c, pick(1, 2), max_angle) : config_desknor(&c, max_angle);
        break;
    case 5:
    case 6:
        config_output(&c, &region, &region.zoom, nullptr);
        mode == 5 ? config_ceil_rotate(&c, o) : config_desk_rotate(&c, o);
        mode == 5 ? (void)config_ceilpanor(&c, pick(1, 2), max_angle, range)
                  : (void)config_deskpanor(&c, max_angle, range);
        break;
    default: {
        // A ceiling or desktop sub-region, or one of its split halves.
        const int ceiling = pick(0, 1);
        pantilt_angle_t a = {uni(-180.0f, 180.0f), ceiling ? uni(-90.0f, 0.0f) : uni(0.0f, 90.0f)};
        config_output(&c, &region, &region.zoom, &region.zoom);
        c.roi_to_left_ratio = (float)pick(0, 2) * 0.5f;
        c.roi_to_upper_ratio = 0.5f;
        config_ceilsub_rotate(&c, &a, ceiling);
        config_ceilsub(&c, &a);
        break;
    }
    }
    if (mode < 7)
        config_fisheye_vectors(&c);
    return c;
}

// The four bounds of one traced line, and its text before them.
bool parse_rect_line(const std::string &line, std::string *label, float v[4])
{
    const size_t at = line.find("=>");
    if (at == std::string::npos)
        return false;
    *label = line.substr(0, at);
    return sscanf(line.c_str() + at, "=> upper %f, lower %f, left %f, right %f", &v[0], &v[1], &v[2],
                  &v[3]) == 4;
}

// The traced rectangles agree with the walk's: the same lines, each bound
// within a fiftieth of a pixel, and the rounded bounds (the last line)
// exactly.
void expect_same_trace(const std::vector<std::string> &got, const std::vector<std::string> &want,
                       const std::string &where)
{
    ASSERT_EQ(got.size(), want.size()) << where;
    ASSERT_EQ(got.back(), want.back()) << where;
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        std::string lg, lw;
        float g[4], w[4];
        ASSERT_TRUE(parse_rect_line(got[i], &lg, g)) << got[i];
        ASSERT_TRUE(parse_rect_line(want[i], &lw, w)) << want[i];
        ASSERT_EQ(lg, lw) << where;
        for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(g[k], w[k], 0.02f) << where << "\n got  " << got[i] << " want " << want[i];
    }
}

// Heavily zoomed panoramas whose sources circle many times along an edge,
// and table lenses whose sources turn at every degree of the table, each
// showed up only once in a few hundred records: the sweep takes enough of
// them to meet both several times.
const int kRecordsPerLens = 500;

struct sweep_lens {
    const char *name;
    dewarp_init_t init;
};

TEST(InputRect, SampledBorderGivesTheFullWalksRectangle)
{
    // DEWARP_SWEEP_SEED runs the sweep on other records by hand.
    const char *seed = getenv("DEWARP_SWEEP_SEED");
    std::mt19937 rng(seed ? (unsigned)strtoul(seed, nullptr, 10) : 2027u);
    std::vector<sweep_lens> lenses;
    for (const lens_case &l : kLensCases) {
        dewarp_init_t init = lens_init(l.mode);
        if (l.mode == PROJECTION_LOOKUP_TABLE)
            init.radius_lut = sample_radius_lut();
        lenses.push_back({l.name, init});
        // The lens off centre and narrower, its circle cut by the buffer.
        init.lens_center_x = 900;
        init.lens_center_y = 1180;
        if (l.mode != PROJECTION_LOOKUP_TABLE) {
            init.max_fov = 160.0f;
            init.max_radius = 1150;
        }
        lenses.push_back({l.name, init});
    }
    int compared = 0, traced = 0;
    for (const sweep_lens &lens : lenses) {
        ASSERT_EQ(dewarp_init(&lens.init), 0) << lens.name;
        // The farthest edge of the pre-main buffer from the lens centre.
        const float reach = std::max(std::max(std::fabs(g_max_input.left), std::fabs(g_max_input.right)),
                                     std::max(std::fabs(g_max_input.upper), std::fabs(g_max_input.lower)));
        for (int n = 0; n < kRecordsPerLens; ++n) {
            int mode = 0;
            const warp_config_t c = random_record(rng, &mode);
            warp_config_t lib = c;
            log_reset();
            config_input(&lib);
            const std::vector<std::string> got = traced_rect();
            float bounds[5];
            const std::vector<std::string> want = full_walk(c, bounds);
            warp_config_t walked = c;
            set_input(&walked, bounds);
            const auto where = [&] {
                return std::string(lens.name) + " centre (" + std::to_string(lens.init.lens_center_x) + ", " +
                       std::to_string(lens.init.lens_center_y) + "), mode " + std::to_string(mode) +
                       ", area " + std::to_string(c.output_width) + "x" + std::to_string(c.output_height) +
                       ", roi (" + std::to_string(c.roi.x) + ", " + std::to_string(c.roi.y) + "), zoom " +
                       std::to_string(c.hor_zoom.first) + "/" + std::to_string(c.hor_zoom.second) + " " +
                       std::to_string(c.ver_zoom.first) + "/" + std::to_string(c.ver_zoom.second) + "\n" +
                       testing::PrintToString(got) + "\n" + testing::PrintToString(want);
            };
            ASSERT_EQ(lib.input_width, walked.input_width) << where();
            ASSERT_EQ(lib.input_height, walked.input_height) << where();
            ASSERT_EQ(lib.input_upper_left.x, walked.input_upper_left.x) << where();
            ASSERT_EQ(lib.input_upper_left.y, walked.input_upper_left.y) << where();
            bool within = true;
            for (int k = 0; k < 4; ++k)
                within = within && std::fabs(bounds[k]) <= reach;
            // Bounds within 32 pixels of the lens centre keep the tolerance
            // of the comparison, wider than the float's step there: which
            // of two sources a hair apart such a bound keeps depends on the
            // order they come in, and only its rounding is the walk's.
            const bool exact = within && bounds[4] >= 32.0f;
            if (exact) {
                expect_same_trace(got, want, where());
                if (HasFatalFailure())
                    return;
            } else if (within) {
                ASSERT_EQ(got.back(), want.back()) << where();
            }
            traced += exact;
            ++compared;
        }
        dewarp_deinit();
    }
    EXPECT_EQ(compared, 6 * kRecordsPerLens);
    // Most records keep to the buffer, so the edge-by-edge comparison is
    // the rule, not the exception.
    EXPECT_GT(traced, compared / 2) << traced;
}

} // namespace
