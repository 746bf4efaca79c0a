// Digests of everything the view calls write: every record field and every
// byte of both tables of each area, and the centre or angles a sub-region
// hands back, for each view mode on the three lens models.
//
// The grid pipeline is tuned for speed in places (hoisted constants, cached
// comparison bounds, per-column closed forms); none of that may move a
// single table entry, and the decoded-table tests only hold entries to a
// tolerance. These digests hold them bit for bit. They depend on the
// single-precision results of the C library's float functions: a libm that
// rounds a sine differently changes them legitimately, and the failure
// message prints the values of the build at hand.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dewarp.h"
#include "dewarp_fixture.h"
#include "digest.h"

namespace {

void add_map(fnv1a &d, const warp_map_t &m)
{
    d.i32(m.cols);
    d.i32(m.rows);
    d.i32(m.col_spacing);
    d.i32(m.row_spacing);
    const uint8_t *p = (const uint8_t *)m.addr;
    for (int i = 0; i < WARP_MAP_TABLE_BYTES; ++i)
        d.byte(p[i]);
}

void add_record(fnv1a &d, const warp_vector_t &v)
{
    d.i32(v.input_width);
    d.i32(v.input_height);
    d.i32(v.input_offset_x);
    d.i32(v.input_offset_y);
    d.i32(v.output_width);
    d.i32(v.output_height);
    d.i32(v.output_offset_x);
    d.i32(v.output_offset_y);
    d.u32(v.rotate_flip);
    add_map(d, v.ver_map);
    add_map(d, v.hor_map);
}

enum view_kind {
    WALL_NORMAL,
    WALL_PANORAMA,
    WALL_SUB_ROI,
    WALL_SUB_ANGLE,
    CEIL_NORMAL,
    CEIL_PANORAMA,
    CEIL_SUB_ROI,
    CEIL_SUB_ANGLE,
    DESK_NORMAL,
    DESK_PANORAMA,
    DESK_SUB_ROI,
    DESK_SUB_ANGLE
};

struct view_case {
    const char *name;
    view_kind kind;
    warp_region_t region;
    orientation_t orientation;
    float a, b; // roi point or pan/tilt, or max angle and range
};

const warp_region_t kHd = {1920, 1080, 0, 0, {1, 1}};
const warp_region_t kUhd = {3840, 2160, 0, 0, {1, 1}};
// Zoomed, placed off the origin and not a multiple of the coarse spacings.
const warp_region_t kZoomed = {1280, 720, 64, 32, {3, 2}};

const view_case kCases[] = {
    {"wall_normal", WALL_NORMAL, kHd, 0, 0, 0},
    {"wall_normal_zoomed", WALL_NORMAL, kZoomed, 0, 0, 0},
    {"wall_panorama", WALL_PANORAMA, kHd, 0, 180.0f, 0},
    {"wall_panorama_uhd_120", WALL_PANORAMA, kUhd, 0, 120.0f, 0},
    {"wall_sub_roi", WALL_SUB_ROI, kHd, 0, 250.0f, -150.0f},
    {"wall_sub_angle", WALL_SUB_ANGLE, kZoomed, 0, 30.0f, -20.0f},
    {"ceiling_normal", CEIL_NORMAL, kHd, ORIENT_NORTH, 90.0f, 0},
    {"ceiling_normal_east", CEIL_NORMAL, kZoomed, ORIENT_EAST, 80.0f, 0},
    {"ceiling_panorama", CEIL_PANORAMA, kHd, ORIENT_NORTH, 90.0f, 180.0f},
    {"ceiling_panorama_uhd", CEIL_PANORAMA, kUhd, ORIENT_NORTH, 90.0f, 180.0f},
    {"ceiling_panorama_west", CEIL_PANORAMA, kZoomed, ORIENT_WEST, 75.0f, 120.0f},
    {"ceiling_panorama_south", CEIL_PANORAMA, kHd, ORIENT_SOUTH, 60.0f, 90.0f},
    {"ceiling_sub_roi", CEIL_SUB_ROI, kHd, 0, 300.0f, 200.0f},
    {"ceiling_sub_angle_split", CEIL_SUB_ANGLE, kHd, 0, 40.0f, -60.0f},
    {"ceiling_sub_angle_split_uhd", CEIL_SUB_ANGLE, kUhd, 0, -130.0f, -70.0f},
    {"desktop_normal", DESK_NORMAL, kHd, ORIENT_NORTH, 90.0f, 0},
    {"desktop_normal_south", DESK_NORMAL, kZoomed, ORIENT_SOUTH, 85.0f, 0},
    {"desktop_panorama", DESK_PANORAMA, kHd, ORIENT_NORTH, 90.0f, 180.0f},
    {"desktop_panorama_uhd", DESK_PANORAMA, kUhd, ORIENT_NORTH, 90.0f, 180.0f},
    {"desktop_panorama_east", DESK_PANORAMA, kZoomed, ORIENT_EAST, 70.0f, 150.0f},
    {"desktop_sub_roi", DESK_SUB_ROI, kHd, 0, -200.0f, 250.0f},
    {"desktop_sub_angle_split", DESK_SUB_ANGLE, kHd, 0, -140.0f, 60.0f},
};
constexpr int kCaseCount = sizeof kCases / sizeof kCases[0];

int16_t g_tables[4][2][WARP_MAP_TABLE_BYTES / 2];

// Runs one view into fresh memory and digests what it wrote, or returns 0
// when the call failed.
uint64_t digest_of(const view_case &c)
{
    warp_vector_t v[4];
    memset(v, 0, sizeof v);
    memset(g_tables, 0x5A, sizeof g_tables);
    for (int i = 0; i < 4; ++i) {
        v[i].hor_map.addr = g_tables[i][0];
        v[i].ver_map.addr = g_tables[i][1];
    }
    const warp_region_t *r = &c.region;
    const fpoint_t roi = {c.a, c.b};
    const pantilt_angle_t angle = {c.a, c.b};
    fpoint_t roi_out = {-1.0f, -1.0f};
    pantilt_angle_t angle_out = {-1.0f, -1.0f};
    int n = -1;
    switch (c.kind) {
    case WALL_NORMAL:
        n = fisheye_wall_normal(r, v);
        break;
    case WALL_PANORAMA:
        n = fisheye_wall_panorama(r, v, c.a);
        break;
    case WALL_SUB_ROI:
        n = fisheye_wall_subregion_roi(r, &roi, v, &angle_out);
        break;
    case WALL_SUB_ANGLE:
        n = fisheye_wall_subregion_angle(r, &angle, v, &roi_out);
        break;
    case CEIL_NORMAL:
        n = fisheye_ceiling_normal(r, c.orientation, v, c.a);
        break;
    case CEIL_PANORAMA:
        n = fisheye_ceiling_panorama(r, c.orientation, v, c.a, c.b);
        break;
    case CEIL_SUB_ROI:
        n = fisheye_ceiling_subregion_roi(r, &roi, v, &angle_out);
        break;
    case CEIL_SUB_ANGLE:
        n = fisheye_ceiling_subregion_angle(r, &angle, v, &roi_out);
        break;
    case DESK_NORMAL:
        n = fisheye_desktop_normal(r, c.orientation, v, c.a);
        break;
    case DESK_PANORAMA:
        n = fisheye_desktop_panorama(r, c.orientation, v, c.a, c.b);
        break;
    case DESK_SUB_ROI:
        n = fisheye_desktop_subregion_roi(r, &roi, v, &angle_out);
        break;
    case DESK_SUB_ANGLE:
        n = fisheye_desktop_subregion_angle(r, &angle, v, &roi_out);
        break;
    }
    if (n <= 0 || n > 4)
        return 0;
    fnv1a d;
    d.i32(n);
    for (int i = 0; i < n; ++i)
        add_record(d, v[i]);
    d.f32(roi_out.x);
    d.f32(roi_out.y);
    d.f32(angle_out.pan);
    d.f32(angle_out.tilt);
    return d.h;
}

// Per lens model, in the order of kCases; the ARM target gives the same.
const uint64_t kExpected[3][kCaseCount] = {
    {
        0x7eba20b8184c84d9ull, 0x843d584b16827a7dull, 0x3823b4145b4e101aull, 0x99af094b64980b23ull,
        0x8714fe12a347eda9ull, 0x150ae9cbbc1d9d22ull, 0x09e0ca2a4d9a8621ull, 0x47a3b5621896a92eull,
        0x19d0493280abd222ull, 0xe6b1fc35fabef47dull, 0x43ae8cd7d654ba67ull, 0x33628b0566f31390ull,
        0xf537e65fc6715688ull, 0x8422ad34be7fef3bull, 0x4cc74fd613957e12ull, 0x1fe4dca956218079ull,
        0xeffd1ec50592c06cull, 0xa02053c7ee652939ull, 0x92a6b8b666d96d8bull, 0xf61688576dc3d37eull,
        0xaf2c9eefd6b85205ull, 0xfdc16743e22930c6ull,
    },
    {
        0x47d02932e5d3e61bull, 0xe4815d2ba7fd184cull, 0xddfdf72baf0ee180ull, 0xd47109f452657b03ull,
        0x497052d66502d7f0ull, 0x0c6dbdfd5388307full, 0x83c561f5b0a9d8efull, 0x26aa24abc50c3441ull,
        0x65d75bb909138455ull, 0xdc287c5bd4bffce9ull, 0xe354f8e99e8ad143ull, 0x8142b16f3e1483d1ull,
        0x97a93352c70a1762ull, 0x5ba30bb8976d30e6ull, 0x41bec9d5f9a46294ull, 0x69146dbed3ff4672ull,
        0xe47106cea8c878e5ull, 0xd02bbb468f0464caull, 0x92b4f255b40612eeull, 0x4ab82adeb6a755e9ull,
        0xbd2469421a247695ull, 0xb8a36f1215b6e5a1ull,
    },
    {
        0xf879273c3b1b303cull, 0x377fcaa43363a63eull, 0x5277b38833470008ull, 0x939582590a96b40dull,
        0x9d26443c3ce917ebull, 0x375c6ec8620fb398ull, 0x84dac7fa783084ffull, 0x44efa32fd6fbd1b0ull,
        0x976e4fc14f7a4d4eull, 0x125a4017bf5914e9ull, 0xf20b0beed40acb00ull, 0x1dca2bb2f56f1097ull,
        0x2c16867375d1fb39ull, 0x5f70041a3e9c1c07ull, 0x41e6740239f138b9ull, 0x1d62fa56b2d1fb73ull,
        0x7937b8ae832d4512ull, 0xea572bb844858244ull, 0x49880b046d4eb87dull, 0x97d4a6c616ac7445ull,
        0xba73a1500cd6918cull, 0xd92b70bbe4dd329dull,
    },
};

} // namespace

TEST(ViewDigests, EveryViewModeWritesTheSameRecordsAndTables)
{
    expect_digests_per_lens(
        kCaseCount, &kExpected[0][0], 3,
        [](int i) {
            const uint64_t h = digest_of(kCases[i]);
            EXPECT_NE(h, 0u) << kCases[i].name << " failed";
            return h;
        },
        [](int i) { return std::string(kCases[i].name); });
}

namespace {

// A host's own conversions, standing in for the installed ones and calling
// them: the view calls then cannot reach the lens model inline and must go
// through the pointers, and still write the same bits.
fisheye_to_perspective_func_t g_own_to_perspective;
perspective_to_fisheye_func_t g_own_from_perspective;
fisheye_to_world_func_t g_own_to_world;
world_to_fisheye_func_t g_own_from_world;

void forward_to_perspective(float *x, float *y, float *radius, fpoint_t p)
{
    g_own_to_perspective(x, y, radius, p);
}
void forward_from_perspective(float *x, float *y, float *radius, fpoint_t p)
{
    g_own_from_perspective(x, y, radius, p);
}
void forward_to_world(float *x, float *y, float *sphere, float *angle, fpoint_t p)
{
    g_own_to_world(x, y, sphere, angle, p);
}
void forward_from_world(float *x, float *y, float *radius, fpoint_t p, int32_t back)
{
    g_own_from_world(x, y, radius, p, back);
}

// Each lens initialisation installs the library's functions again.
void install_forwarders()
{
    if (fisheye_to_perspective_func == forward_to_perspective)
        return;
    g_own_to_perspective = fisheye_to_perspective_func;
    g_own_from_perspective = perspective_to_fisheye_func;
    g_own_to_world = fisheye_to_world_func;
    g_own_from_world = world_to_fisheye_func;
    fisheye_to_perspective_func = forward_to_perspective;
    perspective_to_fisheye_func = forward_from_perspective;
    fisheye_to_world_func = forward_to_world;
    world_to_fisheye_func = forward_from_world;
}

} // namespace

TEST(ViewDigests, ConversionsReplacedByTheHostGiveTheSameRecordsAndTables)
{
    expect_digests_per_lens(
        kCaseCount, &kExpected[0][0], 3,
        [](int i) {
            install_forwarders();
            const uint64_t h = digest_of(kCases[i]);
            EXPECT_NE(h, 0u) << kCases[i].name << " failed";
            return h;
        },
        [](int i) { return std::string(kCases[i].name); });
}
