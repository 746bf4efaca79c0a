// Batch point mapping: every point of a batch is the single call's result to
// the last bit, with the single call's status and log line, for all eighteen
// mappings, the three lens models and points inside, at the edge of and
// outside the view; a batch refused as a whole writes no point.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dewarp.h"
#include "dewarp_fixture.h"
#include "log_capture.h"

namespace {

// The arguments of one mapping besides its points.
struct mode_args {
    // Read only by the ORIENT and ORIENT_RANGE shapes. The remaining macros drop it, so an odd
    // value such as the 7 in bad_params cannot reach their calls.
    orientation_t orientation;
    float max_angle;
    // Passed on by the two panorama shapes, RANGE and ORIENT_RANGE.
    float hor_range;
    // The subregion shapes pass its address, so it must outlive the call. It does, since the
    // argument struct belongs to the caller.
    fpoint_t roi;
};

using single_fn = int32_t (*)(const warp_region_t *, const mode_args &, const fpoint_t *, fpoint_t *,
                              pantilt_angle_t *);
using batch_fn = int32_t (*)(const warp_region_t *, const mode_args &, const fpoint_t *, fpoint_t *,
                             pantilt_angle_t *, int32_t, int32_t *);

// Pairs a single call with its batch under one common signature, so that the tests can loop over
// mappings whose real argument lists differ. The two function pointers must name the same mapping,
// which the macros ensure by building both from one name.
struct mapping {
    const char *name;
    // Chooses the range random_points draws from: the view's pixels when true, the fisheye plane
    // around its centre when false.
    bool to_fisheye;
    single_fn single;
    batch_fn batch;
};

// The single call and its batch with the same arguments, for each of the
// three argument shapes of each direction.
#define PLAIN(n, dir)                                                                                        \
    {                                                                                                        \
#n, dir,                                                                                               \
     [](const warp_region_t *r, const mode_args &, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *) {     \
         return point_mapping_##n(r, i, o);                                                                 \
     },                                                                                                     \
     [](const warp_region_t *r, const mode_args &, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *,       \
        int32_t c, int32_t *s) { return point_mapping_##n##_batch(r, i, o, c, s); }     \
    }
// The name is both turned into a string for the failure trace and pasted into the two function
// names. The lambdas capture nothing, which is what lets them convert to the plain function
// pointers of the table.
#define RANGE(n, dir)                                                                                        \
    {                                                                                                        \
#n, dir,                                                                                               \
     [](const warp_region_t *r, const mode_args &a, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *) {    \
         return point_mapping_##n(r, i, o, a.hor_range);                                                    \
     },                                                                                                     \
     [](const warp_region_t *r, const mode_args &a, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *,      \
        int32_t c, int32_t *s) { return point_mapping_##n##_batch(r, i, o, a.hor_range, c, s); }     \
    }
// Here the orientation comes before the points and max_angle after them, and the batch form adds
// count and status at the end.
#define ORIENT(n, dir)                                                                                       \
    {                                                                                                        \
#n, dir,                                                                                               \
     [](const warp_region_t *r, const mode_args &a, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *) {    \
         return point_mapping_##n(r, a.orientation, i, o, a.max_angle);                                     \
     },                                                                                                     \
     [](const warp_region_t *r, const mode_args &a, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *,      \
        int32_t c, int32_t *s) { return point_mapping_##n##_batch(r, a.orientation, i, o, a.max_angle, c, s); }     \
    }
#define ORIENT_RANGE(n, dir)                                                                                 \
    {                                                                                                        \
#n, dir,                                                                                               \
     [](const warp_region_t *r, const mode_args &a, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *) {    \
         return point_mapping_##n(r, a.orientation, i, o, a.max_angle, a.hor_range);                        \
     },                                                                                                     \
     [](const warp_region_t *r, const mode_args &a, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *,      \
        int32_t c, int32_t *s) {                                                                            \
         return point_mapping_##n##_batch(r, a.orientation, i, o, a.max_angle, a.hor_range, c, s);          \
     }     \
    }
// The one shape that hands the angle output through to the library. With the other macros the
// angle arrays keep their preset values in both runs, so comparing them says something only for
// these mappings.
#define SUB_TO(n)                                                                                            \
    {                                                                                                        \
#n, true,                                                                                              \
     [](const warp_region_t *r, const mode_args &a, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *g) {   \
         return point_mapping_##n(r, &a.roi, i, o, g);                                                      \
     },                                                                                                     \
     [](const warp_region_t *r, const mode_args &a, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *g,     \
        int32_t c, int32_t *s) { return point_mapping_##n##_batch(r, &a.roi, i, o, g, c, s); }     \
    }
#define SUB_FROM(n)                                                                                          \
    {                                                                                                        \
#n, false,                                                                                             \
     [](const warp_region_t *r, const mode_args &a, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *) {    \
         return point_mapping_##n(r, &a.roi, i, o);                                                         \
     },                                                                                                     \
     [](const warp_region_t *r, const mode_args &a, const fpoint_t *i, fpoint_t *o, pantilt_angle_t *,      \
        int32_t c, int32_t *s) { return point_mapping_##n##_batch(r, &a.roi, i, o, c, s); }     \
    }

// Nine mappings to the fisheye, then the nine back. One random generator runs through the whole
// table, so inserting or moving an entry changes the points drawn for those after it.
const mapping kMappings[] = {
    PLAIN(wall_normal_to_fisheye, true),
    RANGE(wall_panorama_to_fisheye, true),
    SUB_TO(wall_subregion_to_fisheye),
    ORIENT(ceiling_normal_to_fisheye, true),
    ORIENT_RANGE(ceiling_panorama_to_fisheye, true),
    SUB_TO(ceiling_subregion_to_fisheye),
    ORIENT(desktop_normal_to_fisheye, true),
    ORIENT_RANGE(desktop_panorama_to_fisheye, true),
    SUB_TO(desktop_subregion_to_fisheye),
    PLAIN(fisheye_to_wall_normal, false),
    RANGE(fisheye_to_wall_panorama, false),
    SUB_FROM(fisheye_to_wall_subregion),
    ORIENT(fisheye_to_ceiling_normal, false),
    ORIENT_RANGE(fisheye_to_ceiling_panorama, false),
    SUB_FROM(fisheye_to_ceiling_subregion),
    ORIENT(fisheye_to_desktop_normal, false),
    ORIENT_RANGE(fisheye_to_desktop_panorama, false),
    SUB_FROM(fisheye_to_desktop_subregion),
};

// Compares the bytes, not the values: 0.0 and -0.0 differ here although == calls them equal, and
// two NaNs with the same bits match although == would not.
bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Points over and beyond the view (to the fisheye) or the image circle (to
// the view), with exact edges and the centres among them.
std::vector<fpoint_t> random_points(std::mt19937 &rng, const mapping &m, const warp_region_t &r, int n)
{
    std::vector<fpoint_t> p;
    if (m.to_fisheye) {
        // A fifth of the view is added on each side. For a width of 1280 x runs from -256 to 1536,
        // so about half of the points (1/1.4 squared) fall inside the view on both axes.
        std::uniform_real_distribution<float> x(-0.2f * r.output_width, 1.2f * r.output_width);
        std::uniform_real_distribution<float> y(-0.2f * r.output_height, 1.2f * r.output_height);
        // The centre of the view is where the normal views' rays have no
        // direction: mapped beside other points, it must still give the
        // single call's centre.
        p = {{0.0f, 0.0f},
             {(float)r.output_width, (float)r.output_height},
             {0.5f * r.output_width, 0.5f * r.output_height}};
        // The three fixed points count towards n, so 300 gives 297 random ones, and an n below
        // three still returns three. The braces fix the order of the two draws, x before y.
        while ((int)p.size() < n)
            p.push_back({x(rng), y(rng)});
    } else {
        // The radius is library state that depends on the lens, so the points must be drawn while
        // a lens is initialized. A circle of that radius covers about 59% of this square (pi / 2.3
        // squared), which leaves plenty of points on both sides of its edge.
        std::uniform_real_distribution<float> c(-1.15f * g_radius_pi_div_2, 1.15f * g_radius_pi_div_2);
        // The centre, a point exactly on the circle's edge, and one a single unit away from the
        // centre.
        p = {{0.0f, 0.0f}, {g_radius_pi_div_2, 0.0f}, {0.0f, -1.0f}};
        while ((int)p.size() < n)
            p.push_back({c(rng), c(rng)});
    }
    return p;
}

struct batch_case {
    const char *name;
    warp_region_t region;
    mode_args args;
};

// Valid views of each mounting, zoomed and not, and view parameters that the
// mode checks refuse (the whole batch refused, as every single call is).
const batch_case kCases[] = {
    {"plain", {1280, 720, 0, 0, {1, 1}}, {ORIENT_NORTH, 90.0f, 180.0f, {250.0f, -150.0f}}},
    {"zoomed", {1920, 1080, 64, 32, {3, 2}}, {ORIENT_EAST, 85.0f, 120.0f, {-300.0f, 200.0f}}},
    {"south_small", {640, 480, 0, 0, {2, 1}}, {ORIENT_SOUTH, 60.0f, 90.0f, {100.0f, 400.0f}}},
    {"west", {1024, 1024, 0, 0, {1, 1}}, {ORIENT_WEST, 90.0f, 45.0f, {-500.0f, -500.0f}}},
    {"bad_params", {1280, 720, 0, 0, {1, 2}}, {7, 95.0f, 200.0f, {5000.0f, 0.0f}}},
};

// Each test runs once per lens with its own initialization, so no lens state carries over from one
// run to the next.
class PointMappingBatch : public testing::TestWithParam<lens_case> {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(init_lens(GetParam().mode), 0);
    }
    void TearDown() override
    {
        // RefusedAsAWhole has already closed the library when it gets here, so for that test this
        // is a second call in a row.
        dewarp_deinit();
    }
};

TEST_P(PointMappingBatch, EveryPointIsTheSingleCallsResult)
{
    // A fixed seed repeats the same points on each run, so a failing index can be reproduced.
    std::mt19937 rng(27);
    // Both runs start from the same presets. A refused point that either side leaves alone then
    // still compares equal, while one that only one side writes shows up as a difference.
    const fpoint_t kUnset = {-12345.5f, 678.25f};
    const pantilt_angle_t kUnsetAngle = {-99.5f, 99.5f};
    for (const mapping &m : kMappings) {
        for (const batch_case &c : kCases) {
            SCOPED_TRACE(std::string(m.name) + " " + c.name);
            const std::vector<fpoint_t> in = random_points(rng, m, c.region, 300);
            const int n = (int)in.size();
            std::vector<fpoint_t> out(n, kUnset), one(n, kUnset);
            std::vector<pantilt_angle_t> angles(n, kUnsetAngle), angle_one(n, kUnsetAngle);
            // 7 is neither the 0 of success nor the -1 of refusal, so an entry the batch forgets
            // to fill stands out.
            std::vector<int32_t> status(n, 7), expected(n);
            std::vector<std::string> single_errors;

            log_reset();
            int mapped_singly = 0;
            for (int i = 0; i < n; ++i) {
                expected[i] = m.single(&c.region, c.args, &in[i], &one[i], &angle_one[i]);
                // Counts the successes, which is the number the batch must return: 300 points with
                // 120 refused must give 180.
                mapped_singly += expected[i] == 0;
            }
            for (const log_record &r : log_records_at(log_level::error))
                single_errors.push_back(r.text);

            // Separates the two logs, so that the next reading holds only the batch's messages.
            log_reset();
            const int32_t got =
                m.batch(&c.region, c.args, in.data(), out.data(), angles.data(), n, status.data());
            // Both conditions are needed. A batch returning -1 although some single call succeeded
            // falls through to the count check and fails there, and one that returns 0 with no
            // point mapped is still compared point by point.
            if (mapped_singly == 0 && got == -1) {
                // Refused as a whole: every single call was refused too.
                for (int i = 0; i < n; ++i) {
                    EXPECT_EQ(status[i], -1);
                    EXPECT_TRUE(same_bits(out[i].x, kUnset.x) && same_bits(out[i].y, kUnset.y));
                }
                // A refusal of the whole batch is logged once, not once for each of the 300
                // points.
                EXPECT_EQ(log_records_at(log_level::error).size(), 1u) << log_dump();
                continue;
            }
            ASSERT_EQ(got, mapped_singly);
            for (int i = 0; i < n; ++i) {
                // ASSERT ends the test at the first difference, so one broken mapping does not
                // print hundreds of failures.
                ASSERT_EQ(status[i], expected[i])
                    << "point " << i << " (" << in[i].x << ", " << in[i].y << ")";
                ASSERT_TRUE(same_bits(out[i].x, one[i].x) && same_bits(out[i].y, one[i].y))
                    << "point " << i << ": " << out[i].x << ", " << out[i].y << " against " << one[i].x
                    << ", " << one[i].y;
                ASSERT_TRUE(same_bits(angles[i].pan, angle_one[i].pan) &&
                            same_bits(angles[i].tilt, angle_one[i].tilt))
                    << "point " << i;
            }
            // The refused points are logged as their single calls log them.
            std::vector<std::string> batch_errors;
            for (const log_record &r : log_records_at(log_level::error))
                batch_errors.push_back(r.text);
            // Comparing the vectors checks number, text and order, so the batch has to report its
            // refused points in the order of the input.
            EXPECT_EQ(batch_errors, single_errors);
        }
    }
}

// Runs in two stages that must keep their order: bad arguments and the empty batch while a lens is
// initialized, then good arguments after the library is closed.
TEST_P(PointMappingBatch, RefusedAsAWhole)
{
    const warp_region_t region = {1280, 720, 0, 0, {1, 1}};
    const warp_region_t empty = {0, 720, 0, 0, {1, 1}};
    const mode_args args = {ORIENT_NORTH, 90.0f, 180.0f, {250.0f, -150.0f}};
    const fpoint_t in[2] = {{10.0f, 10.0f}, {20.0f, 20.0f}};
    struct refusal {
        const char *what;
        const warp_region_t *region;
        const fpoint_t *in;
        // Says whether the array is passed or null. The arrays themselves are created anew for
        // each refusal, so the table cannot hold their addresses.
        bool out;
        bool status;
        int32_t count;
        // A part of the expected message, enough to tell which check refused the batch.
        const char *message;
    } const kRefusals[] = {
        {"null region", nullptr, in, true, true, 2, "region is NULL"},
        {"empty region", &empty, in, true, true, 2, "cannot be zero"},
        {"null points", &region, nullptr, true, true, 2, "The address of vector"},
        {"null output", &region, in, false, true, 2, "The address of vector"},
        {"null status", &region, in, true, false, 2, "The address of vector"},
        {"negative count", &region, in, true, true, -1, "Point count [-1] cannot be negative."},
    };
    for (const mapping &m : kMappings) {
        for (const refusal &r : kRefusals) {
            SCOPED_TRACE(std::string(m.name) + ": " + r.what);
            fpoint_t out[2] = {{1.0f, 2.0f}, {3.0f, 4.0f}};
            int32_t status[2] = {5, 5};
            log_reset();
            // The angle output is null throughout. For the subregion mappings this must not add an
            // error of its own, since exactly one message is expected below.
            EXPECT_EQ(m.batch(r.region, args, r.in, r.out ? out : nullptr, nullptr, r.count,
                              r.status ? status : nullptr),
                      -1);
            EXPECT_EQ(out[0].x, 1.0f);
            EXPECT_EQ(out[1].y, 4.0f);
            // Without a status array, or with a count of -1, there is no entry to look at.
            // Otherwise the refusal must be marked in the entries too, not only in the return
            // value.
            if (r.status && r.count > 0) {
                EXPECT_EQ(status[0], -1);
            }
            const auto errors = log_records_at(log_level::error);
            // Must stop here on a mismatch, because the next line reads the first element.
            ASSERT_EQ(errors.size(), 1u) << log_dump();
            EXPECT_NE(errors[0].text.find(r.message), std::string::npos) << errors[0].text;
        }
        // An empty batch is a batch: nothing to map, nothing refused.
        fpoint_t none[1] = {{1.0f, 2.0f}};
        int32_t status = 5;
        EXPECT_EQ(m.batch(&region, args, in, none, nullptr, 0, &status), 0);
        // With a count of 0 the status entry keeps its preset, although a valid pointer was
        // passed.
        EXPECT_EQ(status, 5);
        EXPECT_EQ(none[0].x, 1.0f);
    }
    // From here on the arguments are good and only the closed library is left as a reason to
    // refuse.
    dewarp_deinit();
    for (const mapping &m : kMappings) {
        fpoint_t out[2];
        int32_t status[2] = {5, 5};
        log_reset();
        EXPECT_EQ(m.batch(&region, args, in, out, nullptr, 2, status), -1) << m.name;
        // Looks at the last entry, which shows that the marking goes beyond the first point.
        EXPECT_EQ(status[1], -1);
        EXPECT_TRUE(
            log_has(log_level::error, "check_point_mapping", "Fisheye dewarp library is not initialized.\n"))
            << log_dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Lenses, PointMappingBatch, testing::ValuesIn(kLensCases), lens_case_name);

} // namespace
