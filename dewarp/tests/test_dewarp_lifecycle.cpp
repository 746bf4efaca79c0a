// Initialisation, shut-down, area configuration and version: every check
// with its message, and the state each call leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dewarp.h"
#include "dewarp_fixture.h"
#include "log_capture.h"

// Holds only while nothing in the process has set a configuration or installed a lens:
// dewarp_deinit clears the lens but does not bring these defaults back.
TEST(DewarpLifecycle, LoadTimeState)
{
    const fisheye_config_t defaults = {4, 2, 2, 1, 2, 2, 1, 2};
    EXPECT_EQ(memcmp(&fisheye_config, &defaults, sizeof defaults), 0);
    EXPECT_EQ(fisheye_radius_func, nullptr);
    EXPECT_EQ(world_to_fisheye_func, nullptr);
    EXPECT_EQ(g_focal_length, 0.0f);
}

// Each row spoils one valid set-up and expects exactly one error. The library must be
// uninitialised at the start, because a refused init keeps an installed lens and the null check on
// fisheye_radius_func would then fail.
TEST(DewarpLifecycle, InitRefusalsInCheckOrder)
{
    struct row {
        const char *name;
        void (*edit)(dewarp_init_t &);
        const char *text;
    };
    const row rows[] = {
        {"unknown mode before anything else",
         [](dewarp_init_t &i) {
             // Clearing the whole record makes the field of view, radius and size wrong as well,
             // so getting the mode message shows that the mode is checked first.
             i = dewarp_init_t{};
             i.projection_mode = 3;
         },
         "Unknown projection mode 3.\n"},
        {"zero field of view within tolerance", [](dewarp_init_t &i) { i.max_fov = 0.0000005f; },
         "Max FOV cannot be zero.\n"},
        {"negative field of view", [](dewarp_init_t &i) { i.max_fov = -185.0f; },
         "Max FOV [-185.000000] is out of the range (0, 360].\n"},
        {"infinite field of view", [](dewarp_init_t &i) { i.max_fov = INFINITY; },
         "Max FOV [inf] is out of the range (0, 360].\n"},
        {"zero radius, equidistant", [](dewarp_init_t &i) { i.max_radius = 0; },
         "Max radius [0] cannot be zero in projection mode [0].\n"},
        {"zero radius, stereographic",
         [](dewarp_init_t &i) {
             i.max_radius = 0;
             i.projection_mode = 1;
         },
         "Max radius [0] cannot be zero in projection mode [1].\n"},
        {"zero width",
         [](dewarp_init_t &i) {
             i.pre_main_width = 0;
             // With a height other than the default 2048, the text 0x1080 also shows that width is
             // printed before height.
             i.pre_main_height = 1080;
         },
         "Pre main size cannot be zero (0x1080).\n"},
        {"zero height", [](dewarp_init_t &i) { i.pre_main_height = 0; },
         "Pre main size cannot be zero (2048x0).\n"},
        {"table model without a table",
         [](dewarp_init_t &i) {
             i.projection_mode = 2;
             i.radius_lut = nullptr;
         },
         "Invalid radius look up table in projection mode [2].\n"},
    };
    for (const row &r : rows) {
        dewarp_init_t init = lens_init(PROJECTION_EQUIDISTANT);
        r.edit(init);
        log_reset();
        EXPECT_EQ(dewarp_init(&init), -1) << r.name;
        const auto errors = log_records_at(log_level::error);
        // Stops the test here on an empty list, since errors[0] below needs one record.
        ASSERT_EQ(errors.size(), 1u) << r.name << "\n" << log_dump();
        EXPECT_EQ(errors[0].text, r.text) << r.name;
        EXPECT_EQ(fisheye_radius_func, nullptr) << r.name;
    }
    log_reset();
    EXPECT_EQ(dewarp_init(nullptr), -1);
    EXPECT_TRUE(log_has(log_level::error, "dewarp_init", "Invalid fisheye init parameter.\n"));
}

TEST(DewarpLifecycle, InitFillsStateAndReports)
{
    dewarp_init_t init = lens_init(PROJECTION_EQUIDISTANT);
    // With the library's pi this gives a focal length of 2 * 1000 / 3.14159 = 636.6203, the
    // literal checked at the end.
    init.max_fov = 180.0f;
    log_reset();
    ASSERT_EQ(dewarp_init(&init), 0);
    EXPECT_EQ(g_max_input.width, 2048);
    EXPECT_EQ(g_max_input.height, 2048);
    EXPECT_EQ(g_max_input.lens_center_x, 1024);
    EXPECT_EQ(g_max_input.lens_center_y, 1024);
    // The lens centre is the origin of these edges; at 1024 in a 2048 buffer it leaves 1024 on
    // either side, negative to the left and above.
    EXPECT_EQ(g_max_input.left, -1024.0f);
    EXPECT_EQ(g_max_input.upper, -1024.0f);
    EXPECT_EQ(g_max_input.right, 1024.0f);
    EXPECT_EQ(g_max_input.lower, 1024.0f);

    // The expected lines are built from the globals, so they follow the stored floats to the last
    // printed digit; the literal further down then pins the focal length itself.
    char focal[64], radius[96];
    snprintf(focal, sizeof focal, "Focal length %f\n", (double)g_focal_length);
    snprintf(radius, sizeof radius, "Max correction radius is %f (FOV = 90 degree)\n",
             (double)g_radius_pi_div_2);
    const auto infos = log_records_at(log_level::info);
    ASSERT_EQ(infos.size(), 2u) << log_dump();
    EXPECT_EQ(infos[0].tag, "dewarp_init");
    EXPECT_EQ(infos[0].text, focal);
    EXPECT_EQ(infos[1].text, radius);
    EXPECT_EQ(std::string(focal), "Focal length 636.620300\n");
    EXPECT_TRUE(log_records_at(log_level::error).empty());
}

TEST(DewarpLifecycle, TableModelIgnoresRadiusAndUsesItsFocalLength)
{
    dewarp_init_t init = lens_init(PROJECTION_LOOKUP_TABLE);
    // The other two models refuse a zero radius.
    init.max_radius = 0;
    init.radius_lut = sample_radius_lut();
    ASSERT_EQ(dewarp_init(&init), 0);
    EXPECT_EQ(g_focal_length, 620.0f);
    // 1.570795 is 90 degrees in the library's pi, so this compares the stored radius with the lens
    // function exactly.
    EXPECT_EQ(g_radius_pi_div_2, fisheye_radius_func(1.570795f));
    // 972 + 81 = 1053. The table entries are truncated to whole pixels, hence the tolerance of
    // one.
    EXPECT_NEAR(g_radius_pi_div_2, 10.8f * 90 + 0.01f * 8100, 1.0f);
}

TEST(DewarpLifecycle, RefusedReinitKeepsThePreviousLens)
{
    ASSERT_EQ(init_lens(PROJECTION_LOOKUP_TABLE), 0);
    // Values taken from the working lens, to be compared for exact equality after the refusals.
    const float f = g_focal_length, r90 = g_radius_pi_div_2;
    const float r45 = fisheye_radius_func(degree_to_radian(45.0f));

    // A table refused half-way through must not take the working tables
    // with it: the library stays initialised and its lens keeps working.
    std::vector<int32_t> bad(sample_radius_lut(), sample_radius_lut() + 93);
    // Entry 60 now equals entry 59, which breaks the strictly increasing order after 59 good
    // steps.
    bad[60] = bad[59];
    dewarp_init_t init = lens_init(PROJECTION_LOOKUP_TABLE);
    // Differs from the 620 of the installed lens, so a focal length stored before the table was
    // refused would show up below.
    init.focal_length = 900;
    init.radius_lut = bad.data();
    EXPECT_EQ(dewarp_init(&init), -1);
    // And one refused before the tables are looked at.
    init.projection_mode = 7;
    EXPECT_EQ(dewarp_init(&init), -1);

    EXPECT_EQ(g_focal_length, f);
    EXPECT_EQ(g_radius_pi_div_2, r90);
    EXPECT_EQ(fisheye_radius_func(degree_to_radian(45.0f)), r45);
    // Radius and angle use separate tables in this model, so the inverse is checked as well as the
    // radius.
    EXPECT_NEAR(fisheye_incident_angle_func(r45), degree_to_radian(45.0f), 1e-5f);
    // Still initialised: shutting down now clears the state.
    dewarp_deinit();
    EXPECT_EQ(g_focal_length, 0.0f);
    EXPECT_EQ(fisheye_radius_func, nullptr);
}

TEST(DewarpLifecycle, RepeatedInitAndDeinitSwitchModelsCleanly)
{
    // Run under the sanitizer build, this also proves no table is leaked or
    // used after it was freed.
    for (int round = 0; round < 20; ++round) {
        // There is no shut-down between the models: each init has to replace the lens that the
        // previous one installed.
        for (const lens_case &c : kLensCases) {
            ASSERT_EQ(init_lens(c.mode), 0) << c.name;
            EXPECT_GT(fisheye_radius_func(1.0f), 0.0f) << c.name;
        }
        // The loop ends on the table model, so this init puts one table in place of another, and
        // the shut-down then has a table to release.
        ASSERT_EQ(init_lens(PROJECTION_LOOKUP_TABLE), 0);
        EXPECT_EQ(dewarp_deinit(), 0);
        EXPECT_EQ(fisheye_radius_func, nullptr);
    }
}

TEST(DewarpLifecycle, DeinitClearsStateButKeepsConfig)
{
    // All ones differs from the load-time defaults in several fields, so a shut-down that reset
    // the configuration would fail the last comparison.
    const fisheye_config_t cfg = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(fisheye_set_config(&cfg), 0);
    ASSERT_EQ(init_lens(PROJECTION_STEREOGRAPHIC), 0);
    log_reset();
    EXPECT_EQ(dewarp_deinit(), 0);
    EXPECT_TRUE(log_has(log_level::debug, "dewarp_deinit", "Fisheye library deinited.\n"));
    // The whole record is compared bytewise with zero, so a field added to max_input_t is covered
    // too.
    const max_input_t zero = {};
    EXPECT_EQ(memcmp(&g_max_input, &zero, sizeof zero), 0);
    EXPECT_EQ(g_focal_length, 0.0f);
    EXPECT_EQ(g_radius_pi_div_2, 0.0f);
    EXPECT_EQ(fisheye_to_world_func, nullptr);
    EXPECT_EQ(memcmp(&fisheye_config, &cfg, sizeof cfg), 0);

    // Again, on a library that is not initialised: same line, same result.
    log_reset();
    EXPECT_EQ(dewarp_deinit(), 0);
    EXPECT_TRUE(log_has(log_level::debug, "dewarp_deinit", "Fisheye library deinited.\n"));
}

TEST(DewarpLifecycle, SetConfigChecksEveryFieldInOrder)
{
    struct row {
        // Position of the field in fisheye_config_t, counted in int32_t units.
        int field;
        int32_t value;
        const char *text;
    };
    const row rows[] = {
        {0, 5, "Max area number [5] for wall normal must be in the range [1, 4].\n"},
        {0, 0, "Max area number [0] for wall normal must be in the range [1, 4].\n"},
        {1, 3, "Max area number [3] for wall panorama must be in the range [1, 2].\n"},
        {2, -1, "Max area number [-1] for ceiling normal must be in the range [1, 2].\n"},
        {3, 3, "Max area number [3] for ceiling panorama must be in the range [1, 2].\n"},
        {4, 0, "Max area number [0] for ceiling sub region must be in the range [1, 2].\n"},
        {5, 3, "Max area number [3] for desktop normal must be in the range [1, 2].\n"},
        {6, 3, "Max area number [3] for desktop panorama must be in the range [1, 2].\n"},
        {7, 3, "Max area number [3] for desktop sub region must be in the range [1, 2].\n"},
    };
    // Each field sits at its upper limit, 4 for wall normal and 2 for the others, so this call
    // also checks that the limits themselves are accepted.
    const fisheye_config_t valid = {4, 2, 2, 2, 2, 2, 2, 2};
    ASSERT_EQ(fisheye_set_config(&valid), 0);
    for (const row &r : rows) {
        fisheye_config_t cfg = valid;
        // Addresses the record as an array of int32_t. This depends on fisheye_config_t holding
        // nothing but int32_t fields in the order of the messages above; a field inserted or
        // reordered there shifts the indices in rows.
        reinterpret_cast<int32_t *>(&cfg)[r.field] = r.value;
        log_reset();
        EXPECT_EQ(fisheye_set_config(&cfg), -1) << r.text;
        const auto errors = log_records_at(log_level::error);
        ASSERT_EQ(errors.size(), 1u) << log_dump();
        EXPECT_EQ(errors[0].tag, "fisheye_set_config");
        EXPECT_EQ(errors[0].text, r.text);
        // A refusal must leave the whole previous configuration in force, not just the field that
        // was wrong.
        EXPECT_EQ(memcmp(&fisheye_config, &valid, sizeof valid), 0) << r.text;
    }
    // The first bad field is the one reported.
    fisheye_config_t two_bad = valid;
    // These are fields 2 and 5. Both are out of range, and the message has to name field 2.
    two_bad.ceiling_normal = 9;
    two_bad.desktop_normal = 9;
    log_reset();
    EXPECT_EQ(fisheye_set_config(&two_bad), -1);
    EXPECT_EQ(log_records_at(log_level::error).at(0).text,
              "Max area number [9] for ceiling normal must be in the range [1, 2].\n");

    // The lower limit of every field. This configuration stays in force after the test, since
    // nothing here puts the earlier one back.
    const fisheye_config_t minimal = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(fisheye_set_config(&minimal), 0);
    fisheye_config_t got;
    EXPECT_EQ(fisheye_get_config(&got), 0);
    EXPECT_EQ(memcmp(&got, &minimal, sizeof got), 0);
}

TEST(DewarpLifecycle, NullPointerRefusals)
{
    struct row {
        const char *name;
        // The lambdas capture nothing, so they convert to plain function pointers and calls with
        // different parameter types fit one table.
        int32_t (*call)();
        const char *tag;
        const char *text;
    };
    const row rows[] = {
        {"set", [] { return fisheye_set_config(nullptr); }, "fisheye_set_config",
         "fisheye_config_t ptr is NULL!"},
        {"get", [] { return fisheye_get_config(nullptr); }, "fisheye_get_config",
         "fisheye_config_t ptr is NULL!"},
        {"version", [] { return dewarp_get_version(nullptr); }, "dewarp_get_version",
         "version_t ptr is NULL!"},
    };
    for (const row &r : rows) {
        log_reset();
        EXPECT_EQ(r.call(), -1) << r.name;
        // log_has compares the whole text, and these messages end without a newline, unlike those
        // of the range checks.
        EXPECT_TRUE(log_has(log_level::error, r.tag, r.text)) << r.name << "\n" << log_dump();
    }
}

TEST(DewarpLifecycle, VersionRecord)
{
    version_t v;
    // Filling the record first makes bytes that the call leaves untouched show up as 0xAA instead
    // of passing for zero.
    memset(&v, 0xAA, sizeof v);
    ASSERT_EQ(dewarp_get_version(&v), 0);
    EXPECT_EQ(v.major, 3);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.patch, 2);
    EXPECT_EQ(v.mod_time, 0x20140228u);
    const char name[] = "Tormalune Q9 Dewarp Library";
    // sizeof name counts the terminator, so the zero after the text is compared here and the loop
    // below checks the rest of the array for zero padding.
    EXPECT_EQ(memcmp(v.description, name, sizeof name), 0);
    for (size_t i = sizeof name; i < sizeof v.description; ++i)
        EXPECT_EQ(v.description[i], 0) << i;
}

TEST(DewarpLifecycle, NegativeSizesAreTakenAsGivenAndStayHarmless)
{
    // Only zero sizes are refused; whatever else the host passes must not
    // make the lens or the transforms produce anything but finite numbers.
    struct row {
        uint32_t mode;
        // cx replaces the horizontal lens centre; the vertical one keeps the 1024 of lens_init.
        int32_t radius, width, height, cx;
        float fov;
    };
    // The extremes strain the focal length formulas. A stereographic lens of 360 degrees divides
    // 500 by the tangent of 90 degrees, which with the library's pi is about 7.5e5 and not
    // infinite, giving roughly 0.0007. An equidistant lens of radius 1 and 0.001 degrees gives
    // about 114,600.
    const row rows[] = {
        {PROJECTION_EQUIDISTANT, -1000, 2048, 2048, 1024, 185.0f},
        {PROJECTION_STEREOGRAPHIC, 1000, -2048, -2048, -5, 360.0f},
        {PROJECTION_EQUIDISTANT, 1, 1, 1, 2147483647, 0.001f},
    };
    for (const row &r : rows) {
        dewarp_init_t init = lens_init(r.mode);
        init.max_radius = r.radius;
        init.pre_main_width = r.width;
        init.pre_main_height = r.height;
        init.lens_center_x = r.cx;
        init.max_fov = r.fov;
        ASSERT_EQ(dewarp_init(&init), 0) << r.radius;
        EXPECT_TRUE(std::isfinite(g_focal_length));
        EXPECT_TRUE(std::isfinite(g_radius_pi_div_2));
        EXPECT_TRUE(std::isfinite(g_max_input.left) && std::isfinite(g_max_input.right));
        // Fields other than tilt and pan stay zero.
        view_params_t params = {};
        get_angle_math_by_degree(&params.tilt, -60.0f);
        get_angle_math_by_degree(&params.pan, 30.0f);
        const fpoint_t p = {100.0f, -200.0f};
        // Both directions of the wall, ceiling and ceiling panorama views run on the same point
        // and angles, each reading the lens installed in this round.
        for (view_transform_t t : {fisheye_to_wallsub, wallsub_to_fisheye, fisheye_to_ceilsub,
                                   ceilsub_to_fisheye, fisheye_to_ceilpanor, ceilpanor_to_fisheye}) {
            float x = 1, y = 1;
            t(&x, &y, p, &params);
            EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << r.radius;
        }
        // Clears the odd lens so that the next row, or the next test, does not start from it.
        dewarp_deinit();
    }
}
