// View calls: the records each view mode writes for the default lens, the
// table contents decoded as the warp engine reads them and compared with the
// exact point mapping, the caller's memory, and every refusal.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dewarp.h"
#include "dewarp_fixture.h"
#include "log_capture.h"
#include "view_table.h"

// ---------------------------------------------------------------------------
// Allocation counting. Only allocations whose immediate caller is libdewarp
// count: the log capture of this test allocates for every message it keeps,
// which is the host's business, not the library's.

namespace {

std::atomic<bool> g_armed{false};
std::atomic<int> g_dewarp_allocs{0};
uintptr_t g_dewarp_lo = 0, g_dewarp_hi = 0;

inline void note_alloc(void *caller)
{
    if (!g_armed.load(std::memory_order_relaxed))
        return;
    const uintptr_t a = (uintptr_t)caller;
    if (a >= g_dewarp_lo && a < g_dewarp_hi)
        g_dewarp_allocs.fetch_add(1);
}

int find_dewarp(struct dl_phdr_info *info, size_t, void *base)
{
    if ((void *)info->dlpi_addr != base)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
        const uintptr_t hi = lo + ph.p_memsz;
        if (!g_dewarp_lo || lo < g_dewarp_lo)
            g_dewarp_lo = lo;
        if (hi > g_dewarp_hi)
            g_dewarp_hi = hi;
    }
    return 1;
}

void locate_dewarp()
{
    if (g_dewarp_hi)
        return;
    Dl_info info;
    ASSERT_NE(dladdr((void *)&fisheye_wall_normal, &info), 0);
    dl_iterate_phdr(find_dewarp, info.dli_fbase);
    ASSERT_NE(g_dewarp_hi, 0u);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define DEWARP_COUNTS_ALLOCATIONS 0
#else
#define DEWARP_COUNTS_ALLOCATIONS 1
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *malloc(size_t n)
{
    note_alloc(__builtin_return_address(0));
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t s)
{
    note_alloc(__builtin_return_address(0));
    return __libc_calloc(n, s);
}
void *realloc(void *p, size_t n)
{
    note_alloc(__builtin_return_address(0));
    return __libc_realloc(p, n);
}
}
void *operator new(size_t n)
{
    note_alloc(__builtin_return_address(0));
    void *p = __libc_malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void *operator new[](size_t n)
{
    note_alloc(__builtin_return_address(0));
    void *p = __libc_malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void operator delete(void *p) noexcept
{
    __libc_free(p);
}
void operator delete[](void *p) noexcept
{
    __libc_free(p);
}
void operator delete(void *p, size_t) noexcept
{
    __libc_free(p);
}
void operator delete[](void *p, size_t) noexcept
{
    __libc_free(p);
}
#endif

// ---------------------------------------------------------------------------
// The caller's memory: vector records and tables with guard bytes.

namespace {

constexpr int kSlots = 6;
constexpr int kEntries = WARP_MAP_TABLE_BYTES / 2;
constexpr uint8_t kGuard = 0xA5;
constexpr int16_t kStale = 0x5A5A;

struct table_buf {
    int16_t entries[kEntries];
    uint8_t guard[64];
};

struct caller_memory {
    warp_vector_t vec[kSlots];
    table_buf hor[kSlots];
    table_buf ver[kSlots];
    warp_vector_t pristine[kSlots];

    void reset()
    {
        memset(vec, 0xCD, sizeof vec);
        for (int i = 0; i < kSlots; ++i) {
            vec[i].hor_map.addr = hor[i].entries;
            vec[i].ver_map.addr = ver[i].entries;
            for (int k = 0; k < kEntries; ++k)
                hor[i].entries[k] = ver[i].entries[k] = kStale;
            memset(hor[i].guard, kGuard, sizeof hor[i].guard);
            memset(ver[i].guard, kGuard, sizeof ver[i].guard);
        }
        memcpy(pristine, vec, sizeof vec);
    }

    // Nothing written past any table's 3072 bytes, no record past `count`,
    // no stale entry left in a table that was written, and no table of an
    // unwritten record touched.
    void expect_untouched_beyond(int count, const char *name) const
    {
        for (int i = 0; i < kSlots; ++i) {
            for (uint8_t g : hor[i].guard)
                ASSERT_EQ(g, kGuard) << name << ": hor table " << i << " overrun";
            for (uint8_t g : ver[i].guard)
                ASSERT_EQ(g, kGuard) << name << ": ver table " << i << " overrun";
            if (i >= count) {
                EXPECT_EQ(memcmp(&vec[i], &pristine[i], sizeof vec[i]), 0)
                    << name << ": record " << i << " written beyond the count";
                EXPECT_EQ(hor[i].entries[0], kStale) << name << ": table " << i;
                continue;
            }
            for (int k = 0; k < kEntries; ++k) {
                const int r = k / WARP_MAP_MAX_COLS, c = k % WARP_MAP_MAX_COLS;
                if (r >= vec[i].hor_map.rows || c >= vec[i].hor_map.cols) {
                    ASSERT_EQ(hor[i].entries[k], 0) << name << ": hor " << i << " not cleared at " << k;
                }
                if (r >= vec[i].ver_map.rows || c >= vec[i].ver_map.cols) {
                    ASSERT_EQ(ver[i].entries[k], 0) << name << ": ver " << i << " not cleared at " << k;
                }
            }
        }
    }
};

// The warp engine's table format: little-endian signed 16-bit, 32 per row.
float entry_pixels(const int16_t *table, int r, int c)
{
    const uint8_t *p = (const uint8_t *)table + 2 * (r * WARP_MAP_MAX_COLS + c);
    return (float)(int16_t)(uint16_t)(p[0] | (p[1] << 8)) / 16.0f;
}

// The engine turns the input rectangle on reading: a fisheye point (x, y)
// moves to (-y, x) for a quarter turn, then the mirrors apply.
fpoint_t to_rotated(fpoint_t p, uint32_t flags)
{
    if (flags & ROTATE_90)
        p = {-p.y, p.x};
    if (flags & ROTATE_VFLIP)
        p.y = -p.y;
    if (flags & ROTATE_HFLIP)
        p.x = -p.x;
    return p;
}

fpoint_t from_rotated(fpoint_t p, uint32_t flags)
{
    if (flags & ROTATE_HFLIP)
        p.x = -p.x;
    if (flags & ROTATE_VFLIP)
        p.y = -p.y;
    if (flags & ROTATE_90)
        p = {p.y, -p.x};
    return p;
}

// A record's input rectangle in the turned frame the two passes work in.
struct turned_input {
    float x0, y0, w, h;
};

turned_input turned(const warp_vector_t &e)
{
    const float X0 = (float)(e.input_offset_x - 1024);
    const float Y0 = (float)(e.input_offset_y - 1024);
    const fpoint_t a = to_rotated({X0, Y0}, e.rotate_flip);
    const fpoint_t b = to_rotated({X0 + e.input_width, Y0 + e.input_height}, e.rotate_flip);
    return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

using warpkit::Mode;
using warpkit::ViewArgs;

struct area_expect {
    int w, h, x, y;
    uint32_t rotate;
};

struct grid_expect {
    int hor_cols, hor_col_spacing, ver_cols, ver_col_spacing, ver_rows, ver_row_spacing;
};

// One view of the table of view modes: its mode and arguments, and what
// its records must be. The view call and both mappings are the table's.
struct view_case {
    const char *name;
    Mode mode;
    ViewArgs args;
    std::vector<area_expect> areas;
    grid_expect grid;
    float view_px; // output pixels per view unit (zoom), for the search tolerance
    warp_region_t region;

    ViewArgs at(const warp_region_t *r) const
    {
        ViewArgs a = args;
        a.region = *r;
        return a;
    }
    int view(const warp_region_t *r, warp_vector_t *v) const
    {
        return warpkit::mode_info(mode).view(at(r), v, nullptr, nullptr);
    }
    // output point -> fisheye point, for this view
    int to_fisheye(const warp_region_t *r, const fpoint_t *in, fpoint_t *out) const
    {
        return warpkit::mode_info(mode).to_fisheye(at(r), in, out, nullptr);
    }
    // fisheye point -> output point
    int to_view(const warp_region_t *r, const fpoint_t *in, fpoint_t *out) const
    {
        return warpkit::mode_info(mode).from_fisheye(at(r), in, out);
    }
};

// A case from its region and the mode arguments it sets.
template <typename Set>
view_case view_row(const char *name, Mode mode, warp_region_t region, Set set, std::vector<area_expect> areas,
                   grid_expect grid, float view_px)
{
    ViewArgs a;
    a.region = region;
    set(a);
    return {name, mode, a, std::move(areas), grid, view_px, region};
}

const auto kNoArgs = [](ViewArgs &) {};

// Rows of the horizontal grid follow the intermediate image of the first
// pass: as tall as the output when the view shrinks vertically, else as tall
// as the input.
void expect_grid_rule(int size, int max, int min_spacing, int spacing, int count, const std::string &what)
{
    int s = min_spacing;
    while (s < 512 && s * (max - 1) < size)
        s *= 2;
    EXPECT_EQ(spacing, s) << what;
    EXPECT_EQ(count, (size + s - 1) / s + 1) << what;
}

const warp_region_t kFullHd = {1920, 1080, 0, 0, {1, 1}};

const std::vector<view_case> &view_cases()
{
    static const std::vector<view_case> cases = {
        view_row("wall_normal_2x2", Mode::WallNormal, {1920, 1088, 64, 32, {1, 1}}, kNoArgs,
                 {{960, 544, 64, 32, 0},
                  {960, 544, 1024, 32, 0},
                  {960, 544, 64, 576, 0},
                  {960, 544, 1024, 576, 0}},
                 {31, 32, 31, 32, 35, 16}, 1.0f),
        view_row(
            "wall_panorama_split", Mode::WallPanorama, kFullHd, [](ViewArgs &a) { a.range = 180.0f; },
            {{960, 1080, 0, 0, 0}, {960, 1080, 960, 0, 0}}, {31, 32, 31, 32, 35, 32}, 1.0f),
        view_row(
            "wall_subregion_roi", Mode::WallSubRoi, {1280, 720, 0, 0, {1, 1}},
            [](ViewArgs &a) {
                a.roi = {250.0f, -150.0f};
            },
            {{1280, 720, 0, 0, 0}}, {21, 64, 21, 64, 46, 16}, 1.0f),
        view_row(
            "wall_subregion_angle_zoomed", Mode::WallSubAngle, {1280, 720, 0, 0, {2, 1}},
            [](ViewArgs &a) {
                a.angles = {30.0f, -20.0f};
            },
            {{1280, 720, 0, 0, 0}}, {21, 64, 21, 64, 46, 16}, 2.0f),
        view_row(
            "ceiling_normal_north", Mode::CeilingNormal, kFullHd,
            [](ViewArgs &a) {
                a.orientation = ORIENT_NORTH;
                a.max_angle = 90.0f;
            },
            {{960, 1080, 0, 0, 0}, {960, 1080, 960, 0, 0}}, {31, 32, 31, 32, 35, 32}, 1.0f),
        view_row(
            "ceiling_normal_east_zoomed", Mode::CeilingNormal, {1280, 720, 0, 0, {3, 2}},
            [](ViewArgs &a) {
                a.orientation = ORIENT_EAST;
                a.max_angle = 80.0f;
            },
            {{640, 720, 0, 0, 7}, {640, 720, 640, 0, 7}}, {21, 32, 21, 32, 46, 16}, 1.5f),
        view_row(
            "ceiling_normal_south", Mode::CeilingNormal, kFullHd,
            [](ViewArgs &a) {
                a.orientation = ORIENT_SOUTH;
                a.max_angle = 90.0f;
            },
            {{960, 1080, 0, 0, 3}, {960, 1080, 960, 0, 3}}, {31, 32, 31, 32, 35, 32}, 1.0f),
        view_row(
            "ceiling_normal_west", Mode::CeilingNormal, {1280, 720, 0, 0, {1, 1}},
            [](ViewArgs &a) {
                a.orientation = ORIENT_WEST;
                a.max_angle = 85.0f;
            },
            {{640, 720, 0, 0, 4}, {640, 720, 640, 0, 4}}, {21, 32, 21, 32, 46, 16}, 1.0f),
        view_row(
            "ceiling_panorama_north", Mode::CeilingPanorama, {1920, 800, 0, 0, {1, 1}},
            [](ViewArgs &a) {
                a.orientation = ORIENT_NORTH;
                a.max_angle = 90.0f;
                a.range = 150.0f;
            },
            {{1920, 800, 0, 0, 0}}, {31, 64, 31, 64, 26, 32}, 1.0f),
        view_row(
            "ceiling_subregion_angle_split", Mode::CeilingSubAngle, {1024, 576, 0, 0, {1, 1}},
            [](ViewArgs &a) {
                a.angles = {40.0f, -60.0f};
            },
            {{512, 576, 0, 0, 4}, {512, 576, 512, 0, 0}}, {17, 32, 17, 32, 37, 16}, 1.0f),
        view_row(
            "ceiling_subregion_roi", Mode::CeilingSubRoi, {1280, 720, 0, 0, {1, 1}},
            [](ViewArgs &a) {
                a.roi = {300.0f, 200.0f};
            },
            {{1280, 720, 0, 0, 7}}, {21, 64, 21, 64, 46, 16}, 1.0f),
        view_row(
            "desktop_normal_north", Mode::DesktopNormal, kFullHd,
            [](ViewArgs &a) {
                a.orientation = ORIENT_NORTH;
                a.max_angle = 90.0f;
            },
            {{960, 1080, 0, 0, 3}, {960, 1080, 960, 0, 3}}, {31, 32, 31, 32, 35, 32}, 1.0f),
        view_row(
            "desktop_panorama_south", Mode::DesktopPanorama, {1920, 800, 0, 0, {1, 1}},
            [](ViewArgs &a) {
                a.orientation = ORIENT_SOUTH;
                a.max_angle = 90.0f;
                a.range = 150.0f;
            },
            {{1920, 800, 0, 0, 0}}, {31, 64, 31, 64, 26, 32}, 1.0f),
        view_row(
            "desktop_subregion_angle_split", Mode::DesktopSubAngle, {1024, 576, 128, 0, {1, 1}},
            [](ViewArgs &a) {
                a.angles = {-140.0f, 60.0f};
            },
            {{512, 576, 128, 0, 3}, {512, 576, 640, 0, 7}}, {17, 32, 17, 32, 37, 16}, 1.0f),
        view_row(
            "desktop_subregion_roi", Mode::DesktopSubRoi, {1280, 720, 0, 0, {1, 1}},
            [](ViewArgs &a) {
                a.roi = {-200.0f, 250.0f};
            },
            {{1280, 720, 0, 0, 0}}, {21, 64, 21, 64, 46, 16}, 1.0f),
    };
    return cases;
}

class ViewsTest : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);
        const fisheye_config_t defaults = {4, 2, 2, 1, 2, 2, 1, 2};
        ASSERT_EQ(fisheye_set_config(&defaults), 0);
        mem.reset(new caller_memory);
        mem->reset();
        log_reset();
    }
    void TearDown() override
    {
        dewarp_deinit();
    }
    std::unique_ptr<caller_memory> mem;
};

struct decode_stats {
    int checked = 0, skipped = 0;
};

// The horizontal table holds, for each grid column and row of the first
// pass's intermediate image, the source x on that fisheye row: mapping that
// source into the view must land on the grid point's output column.
void check_hor_table(const view_case &vc, const warp_vector_t &e, decode_stats &st)
{
    const turned_input in = turned(e);
    const float hint = (float)(e.output_height < (int)in.h ? e.output_height : (int)in.h);
    for (int r = 0; r < e.hor_map.rows; ++r) {
        for (int c = 0; c < e.hor_map.cols; ++c) {
            const float X = (float)(c * e.hor_map.col_spacing);
            const float x = in.x0 + X * in.w / (float)e.output_width + entry_pixels(e.hor_map.addr, r, c);
            const float y = in.y0 + (float)(r * e.hor_map.row_spacing) * in.h / hint;
            // Where a row has no source for the column inside the search
            // bounds (corners of the intermediate image that the second pass
            // never reads), the search reports a bound: nothing to compare.
            const float h = x - in.x0;
            if (std::fabs(h) < 0.07f || std::fabs(h - in.w) < 0.07f) {
                ++st.skipped;
                continue;
            }
            const fpoint_t src = from_rotated({x, y}, e.rotate_flip);
            // The panoramas fold the whole lens centre into one view row.
            if (src.x * src.x + src.y * src.y < 64.0f) {
                ++st.skipped;
                continue;
            }
            const fpoint_t nudged = from_rotated({x + 0.25f, y}, e.rotate_flip);
            fpoint_t q, q2;
            if (vc.to_view(&vc.region, &src, &q) != 0 || vc.to_view(&vc.region, &nudged, &q2) != 0) {
                ++st.skipped;
                continue;
            }
            const float slope = std::fabs(q2.x - q.x) / 0.25f;
            const float want = (float)(e.output_offset_x - vc.region.output_offset_x) + X;
            const float tol = 0.21f * vc.view_px + slope / 16.0f + 0.05f;
            ++st.checked;
            EXPECT_NEAR(q.x, want, tol)
                << vc.name << " hor r" << r << " c" << c << " rotate " << e.rotate_flip;
        }
    }
}

// The vertical table holds, for each output grid point, the source row in
// the intermediate image: it must be the row of the exact source of that
// output pixel (clamped to the input rectangle, as the engine reads it).
void check_ver_table(const view_case &vc, const warp_vector_t &e, decode_stats &st)
{
    const turned_input in = turned(e);
    const float hint = (float)(e.output_height < (int)in.h ? e.output_height : (int)in.h);
    for (int r = 0; r < e.ver_map.rows; ++r) {
        for (int c = 0; c < e.ver_map.cols; ++c) {
            const float X = (float)(c * e.ver_map.col_spacing);
            const float Y = (float)(r * e.ver_map.row_spacing);
            const float yi = Y * hint / (float)e.output_height + entry_pixels(e.ver_map.addr, r, c);
            const float y = in.y0 + yi * in.h / hint;
            const fpoint_t out = {(float)(e.output_offset_x - vc.region.output_offset_x) + X,
                                  (float)(e.output_offset_y - vc.region.output_offset_y) + Y};
            fpoint_t src;
            if (vc.to_fisheye(&vc.region, &out, &src) != 0 || !std::isfinite(src.x) ||
                !std::isfinite(src.y)) {
                ++st.skipped;
                continue;
            }
            const float want = std::fmin(std::fmax(to_rotated(src, e.rotate_flip).y, in.y0), in.y0 + in.h);
            const float tol = (1.0f / 16.0f + 0.01f) * in.h / hint + 0.02f;
            ++st.checked;
            EXPECT_NEAR(y, want, tol) << vc.name << " ver r" << r << " c" << c << " rotate " << e.rotate_flip;
        }
    }
}

TEST_F(ViewsTest, EveryModeWritesItsRecordsAndTablesMatchThePointMapping)
{
    for (const view_case &vc : view_cases()) {
        mem->reset();
        const int n = vc.view(&vc.region, mem->vec);
        ASSERT_EQ(n, (int)vc.areas.size()) << vc.name << "\n" << log_dump();
        mem->expect_untouched_beyond(n, vc.name);
        decode_stats st;
        for (int i = 0; i < n; ++i) {
            const warp_vector_t &e = mem->vec[i];
            const area_expect &a = vc.areas[i];
            SCOPED_TRACE(std::string(vc.name) + " area " + std::to_string(i));
            EXPECT_EQ(e.output_width, a.w);
            EXPECT_EQ(e.output_height, a.h);
            EXPECT_EQ(e.output_offset_x, a.x);
            EXPECT_EQ(e.output_offset_y, a.y);
            EXPECT_EQ(e.rotate_flip, a.rotate);
            EXPECT_EQ(e.hor_map.addr, mem->hor[i].entries);
            EXPECT_EQ(e.ver_map.addr, mem->ver[i].entries);
            EXPECT_EQ(e.hor_map.cols, vc.grid.hor_cols);
            EXPECT_EQ(e.hor_map.col_spacing, vc.grid.hor_col_spacing);
            EXPECT_EQ(e.ver_map.cols, vc.grid.ver_cols);
            EXPECT_EQ(e.ver_map.col_spacing, vc.grid.ver_col_spacing);
            EXPECT_EQ(e.ver_map.rows, vc.grid.ver_rows);
            EXPECT_EQ(e.ver_map.row_spacing, vc.grid.ver_row_spacing);
            const turned_input in = turned(e);
            const int hint = e.output_height < (int)in.h ? e.output_height : (int)in.h;
            expect_grid_rule(hint, 48, 16, e.hor_map.row_spacing, e.hor_map.rows, "hor rows");

            // The input rectangle is whole 4-pixel steps inside the buffer.
            EXPECT_GE(e.input_offset_x, 0);
            EXPECT_GE(e.input_offset_y, 0);
            EXPECT_LE(e.input_offset_x + e.input_width, 2048);
            EXPECT_LE(e.input_offset_y + e.input_height, 2048);
            EXPECT_EQ(e.input_offset_x % 4, 0);
            EXPECT_EQ(e.input_width % 4, 0);
            EXPECT_GT(e.input_width, 0);
            EXPECT_GT(e.input_height, 0);

            check_hor_table(vc, e, st);
            check_ver_table(vc, e, st);
        }
        // Most grid points lie well inside the view; the skipped ones are the
        // aligned columns and rows past its edges.
        EXPECT_GT(st.checked, 4 * st.skipped) << vc.name;
    }
}

// Every output pixel's source lies inside its record's input rectangle, so
// the engine never needs what it was not told to read.
TEST_F(ViewsTest, InputRectangleHoldsTheSourceOfEveryBorderPixel)
{
    for (const view_case &vc : view_cases()) {
        mem->reset();
        const int n = vc.view(&vc.region, mem->vec);
        ASSERT_GT(n, 0) << vc.name;
        for (int i = 0; i < n; ++i) {
            const warp_vector_t &e = mem->vec[i];
            const float x0 = (float)(e.input_offset_x - 1024), y0 = (float)(e.input_offset_y - 1024);
            const int lx = e.output_offset_x - vc.region.output_offset_x;
            const int ly = e.output_offset_y - vc.region.output_offset_y;
            for (int k = 0; k <= 2 * (e.output_width + e.output_height); k += 7) {
                fpoint_t out;
                if (k <= e.output_width)
                    out = {(float)(lx + k), (float)ly};
                else if (k <= e.output_width + e.output_height)
                    out = {(float)(lx + e.output_width), (float)(ly + k - e.output_width)};
                else if (k <= 2 * e.output_width + e.output_height)
                    out = {(float)(lx + 2 * e.output_width + e.output_height - k),
                           (float)(ly + e.output_height)};
                else
                    out = {(float)lx, (float)(ly + 2 * (e.output_width + e.output_height) - k)};
                fpoint_t src;
                ASSERT_EQ(vc.to_fisheye(&vc.region, &out, &src), 0) << vc.name;
                EXPECT_GE(src.x, x0 - 1.0f) << vc.name << " area " << i << " k " << k;
                EXPECT_LE(src.x, x0 + e.input_width + 1.0f) << vc.name << " area " << i << " k " << k;
                EXPECT_GE(src.y, y0 - 1.0f) << vc.name << " area " << i << " k " << k;
                EXPECT_LE(src.y, y0 + e.input_height + 1.0f) << vc.name << " area " << i << " k " << k;
            }
        }
    }
}

TEST_F(ViewsTest, NoHeapAllocationAndInputsLeftUnchanged)
{
    // Under the address sanitizer the allocator is its own and is not
    // counted here; the calls and the input checks still run.
    locate_dewarp();
    if (DEWARP_COUNTS_ALLOCATIONS) {
        // The counter sees the library's own allocations: the look-up-table
        // lens allocates its tables.
        g_dewarp_allocs = 0;
        g_armed = true;
        ASSERT_EQ(init_lens(PROJECTION_LOOKUP_TABLE), 0);
        g_armed = false;
        EXPECT_GT(g_dewarp_allocs.load(), 0);
        ASSERT_EQ(init_lens(PROJECTION_EQUIDISTANT), 0);
    }
    for (const view_case &vc : view_cases()) {
        mem->reset();
        g_dewarp_allocs = 0;
        g_armed = true;
        const int n = vc.view(&vc.region, mem->vec);
        fpoint_t src, back;
        const fpoint_t p = {10.0f, 20.0f};
        const int m1 = vc.to_fisheye(&vc.region, &p, &src);
        const int m2 = vc.to_view(&vc.region, &src, &back);
        g_armed = false;
        EXPECT_GT(n, 0) << vc.name;
        EXPECT_EQ(m1, 0) << vc.name;
        EXPECT_EQ(m2, 0) << vc.name;
        if (DEWARP_COUNTS_ALLOCATIONS) {
            EXPECT_EQ(g_dewarp_allocs.load(), 0) << vc.name;
        }
    }

    // The sub-region calls take the caller's point and angles as const and
    // write only their separate outputs.
    const warp_region_t region = {1280, 720, 0, 0, {1, 1}};
    const fpoint_t roi = {-300.0f, 120.0f};
    const pantilt_angle_t angle = {40.0f, -60.0f};
    const fpoint_t roi_copy = roi;
    const pantilt_angle_t angle_copy = angle;
    pantilt_angle_t angle_out;
    fpoint_t roi_out;
    g_armed = true;
    EXPECT_GT(fisheye_ceiling_subregion_roi(&region, &roi, mem->vec, &angle_out), 0);
    EXPECT_GT(fisheye_desktop_subregion_roi(&region, &roi, mem->vec, &angle_out), 0);
    EXPECT_GT(fisheye_wall_subregion_roi(&region, &roi, mem->vec, &angle_out), 0);
    EXPECT_GT(fisheye_ceiling_subregion_angle(&region, &angle, mem->vec, &roi_out), 0);
    g_armed = false;
    if (DEWARP_COUNTS_ALLOCATIONS) {
        EXPECT_EQ(g_dewarp_allocs.load(), 0);
    }
    EXPECT_EQ(memcmp(&roi, &roi_copy, sizeof roi), 0);
    EXPECT_EQ(memcmp(&angle, &angle_copy, sizeof angle), 0);
}

TEST_F(ViewsTest, SubregionOutputsAreTheCentreAndAnglesOfTheView)
{
    const warp_region_t region = {1280, 720, 0, 0, {1, 1}};
    const fpoint_t roi = {300.0f, 200.0f};
    pantilt_angle_t angle_out = {999.0f, 999.0f};
    ASSERT_EQ(fisheye_ceiling_subregion_roi(&region, &roi, mem->vec, &angle_out), 1);
    fpoint_t back = {0, 0};
    ASSERT_EQ(fisheye_ceiling_subregion_angle(&region, &angle_out, mem->vec, &back), 1);
    EXPECT_NEAR(back.x, roi.x, 0.05f);
    EXPECT_NEAR(back.y, roi.y, 0.05f);

    // The optional output is written before the grid work, even when the
    // grid step then refuses the region.
    const warp_region_t too_wide = {40000, 720, 0, 0, {1, 1}};
    pantilt_angle_t wall_angle = {999.0f, 999.0f};
    EXPECT_EQ(fisheye_wall_subregion_roi(&too_wide, &roi, mem->vec, &wall_angle), -1);
    EXPECT_LT(std::fabs(wall_angle.pan), 90.0f);
    EXPECT_LT(std::fabs(wall_angle.tilt), 90.0f);
}

TEST_F(ViewsTest, NoTransformCopiesTheRoiAndClearsTheMaps)
{
    const warp_region_t region = {640, 480, 16, 8, {1, 1}};
    const roi_rect_t roi = {640, 480, 100, 200};
    ASSERT_EQ(fisheye_no_transform(&region, &roi, mem->vec), 1);
    const warp_vector_t &e = mem->vec[0];
    EXPECT_EQ(e.input_width, 640);
    EXPECT_EQ(e.input_height, 480);
    EXPECT_EQ(e.input_offset_x, 100);
    EXPECT_EQ(e.input_offset_y, 200);
    EXPECT_EQ(e.output_width, 640);
    EXPECT_EQ(e.output_height, 480);
    EXPECT_EQ(e.output_offset_x, 16);
    EXPECT_EQ(e.output_offset_y, 8);
    EXPECT_EQ(e.rotate_flip, 0u);
    EXPECT_EQ(e.hor_map.addr, nullptr);
    EXPECT_EQ(e.ver_map.addr, nullptr);
    EXPECT_EQ(e.hor_map.cols, 0);
    EXPECT_EQ(mem->hor[0].entries[0], kStale) << "no table is touched";

    // Reusing the cleared record for a grid view is refused by the common
    // check until the caller sets its tables again.
    log_reset();
    EXPECT_EQ(fisheye_wall_normal(&region, mem->vec), -1);
    EXPECT_TRUE(log_has(log_level::error, "check_transform",
                        "[Wall Normal] The address of vector or vector map is NULL.\n"))
        << log_dump();
}

// ---------------------------------------------------------------------------
// Refusals: one table, one message each, nothing written.

struct refusal {
    const char *name;
    int (*call)(warp_vector_t *);
    const char *tag;
    const char *text;
    log_level level;
};

const warp_region_t kRegion = {1280, 720, 0, 0, {1, 1}};
const warp_region_t kZoomOut = {1280, 720, 0, 0, {1, 2}};

const refusal kRefusals[] = {
    {"null vector before null region", [](warp_vector_t *) { return fisheye_wall_normal(nullptr, nullptr); },
     "check_transform", "[Wall Normal] The address of vector or vector map is NULL.\n", log_level::error},
    {"null map address",
     [](warp_vector_t *v) {
         v[0].ver_map.addr = nullptr;
         return fisheye_wall_normal(&kRegion, v);
     },
     "check_transform", "[Wall Normal] The address of vector or vector map is NULL.\n", log_level::error},
    {"null region", [](warp_vector_t *v) { return fisheye_wall_panorama(nullptr, v, 90.0f); },
     "check_transform", "[Wall Panorama] region is NULL.\n", log_level::error},
    {"zero width",
     [](warp_vector_t *v) {
         const warp_region_t r = {0, 720, 0, 0, {1, 1}};
         return fisheye_ceiling_normal(&r, 1, v, 90.0f);
     },
     "check_transform", "[Ceiling Normal] The warp region output size [0x720] cannot be zero.\n",
     log_level::error},
    {"negative height",
     [](warp_vector_t *v) {
         const warp_region_t r = {64, -1, 0, 0, {1, 1}};
         return fisheye_desktop_normal(&r, 1, v, 90.0f);
     },
     "check_transform", "[Desktop Normal] The warp region output size [64x-1] cannot be zero.\n",
     log_level::error},
    {"no-transform null roi", [](warp_vector_t *v) { return fisheye_no_transform(&kRegion, nullptr, v); },
     "check_notrans", "[No Transform] Invalid roi parameter.\n", log_level::error},
    {"no-transform zero roi",
     [](warp_vector_t *v) {
         const roi_rect_t r = {0, 10, 0, 0};
         return fisheye_no_transform(&kRegion, &r, v);
     },
     "check_notrans", "[No Transform] ROI size [0x10] should be greater than zero.\n", log_level::error},
    {"no-transform negative offset",
     [](warp_vector_t *v) {
         const roi_rect_t r = {10, 10, 0, -1};
         return fisheye_no_transform(&kRegion, &r, v);
     },
     "check_notrans",
     "[No Transform] ROI [10x10] + offset [0x-1] in pre main is out of pre main buffer [2048x2048]\n",
     log_level::error},
    {"no-transform one pixel beyond",
     [](warp_vector_t *v) {
         const roi_rect_t r = {1025, 10, 1024, 0};
         return fisheye_no_transform(&kRegion, &r, v);
     },
     "check_notrans",
     "[No Transform] ROI [1025x10] + offset [1024x0] in pre main is out of pre main buffer [2048x2048]\n",
     log_level::error},
    {"no-transform offset near the int limit",
     [](warp_vector_t *v) {
         const roi_rect_t r = {10, 10, 2147483640, 0};
         return fisheye_no_transform(&kRegion, &r, v);
     },
     "check_notrans",
     "[No Transform] ROI [10x10] + offset [2147483640x0] in pre main is out of pre main buffer [2048x2048]\n",
     log_level::error},
    {"wall panorama zero range", [](warp_vector_t *v) { return fisheye_wall_panorama(&kRegion, v, 0.0f); },
     "check_wallpanor", "[Wall Panorama] Horizontal range [0.0] must be in the range (0, 180]\n",
     log_level::error},
    {"wall panorama NaN range", [](warp_vector_t *v) { return fisheye_wall_panorama(&kRegion, v, NAN); },
     "check_wallpanor", "[Wall Panorama] Horizontal range [nan] must be in the range (0, 180]\n",
     log_level::error},
    {"wall sub null roi",
     [](warp_vector_t *v) { return fisheye_wall_subregion_roi(&kRegion, nullptr, v, nullptr); },
     "check_wallsub_roi", "[Wall Subregion by ROI] Invalid roi parameter.\n", log_level::error},
    {"wall sub roi outside the buffer before the circle",
     [](warp_vector_t *v) {
         const fpoint_t p = {-1024.5f, 0.0f};
         return fisheye_wall_subregion_roi(&kRegion, &p, v, nullptr);
     },
     "check_wallsub_roi",
     "[Wall Subregion by ROI] ROI point [-1024.500000, 0.000000] is out of main buffer 2048x2048\n",
     log_level::error},
    {"wall sub roi NaN",
     [](warp_vector_t *v) {
         const fpoint_t p = {NAN, 0.0f};
         return fisheye_wall_subregion_roi(&kRegion, &p, v, nullptr);
     },
     "check_wallsub_roi",
     "[Wall Subregion by ROI] ROI point [nan, 0.000000] is out of main buffer 2048x2048\n", log_level::error},
    {"wall sub roi outside the circle",
     [](warp_vector_t *v) {
         const fpoint_t p = {700.0f, 700.0f};
         return fisheye_wall_subregion_roi(&kRegion, &p, v, nullptr);
     },
     "check_wallsub_roi", nullptr, log_level::error},
    {"wall sub roi zoom out",
     [](warp_vector_t *v) {
         const fpoint_t p = {0.0f, 0.0f};
         return fisheye_wall_subregion_roi(&kZoomOut, &p, v, nullptr);
     },
     "check_wallsub_roi",
     "[Wall Subregion by ROI] Zoom 1/2 should be no less than 1. Only support zoom in.\n", log_level::error},
    {"ceiling sub null roi",
     [](warp_vector_t *v) { return fisheye_ceiling_subregion_roi(&kRegion, nullptr, v, nullptr); },
     "check_ceilsub_roi", "[Ceiling Subregion by ROI] Invalid ROI parameter.\n", log_level::error},
    {"desktop sub roi zoom out",
     [](warp_vector_t *v) {
         const fpoint_t p = {0.0f, 0.0f};
         return fisheye_desktop_subregion_roi(&kZoomOut, &p, v, nullptr);
     },
     "check_ceilsub_roi",
     "[Desktop Subregion by ROI] Zoom 1/2 should be no less than 1. Only support zoom in.\n",
     log_level::error},
    {"wall sub null angles",
     [](warp_vector_t *v) { return fisheye_wall_subregion_angle(&kRegion, nullptr, v, nullptr); },
     "check_wallsub_angle", "[Wall Subregion by Angle] Invalid pan tilt angle parameter.\n",
     log_level::error},
    {"wall sub pan beyond 90",
     [](warp_vector_t *v) {
         const pantilt_angle_t a = {90.01f, 0.0f};
         return fisheye_wall_subregion_angle(&kRegion, &a, v, nullptr);
     },
     "check_wallsub_angle", "[Wall Subregion by Angle] Pan degree [90.0] is out of the range [-90, 90].\n",
     log_level::error},
    {"wall sub NaN pan",
     [](warp_vector_t *v) {
         const pantilt_angle_t a = {NAN, 0.0f};
         return fisheye_wall_subregion_angle(&kRegion, &a, v, nullptr);
     },
     "check_wallsub_angle", "[Wall Subregion by Angle] Pan degree [nan] is out of the range [-90, 90].\n",
     log_level::error},
    {"wall sub tilt below -90",
     [](warp_vector_t *v) {
         const pantilt_angle_t a = {0.0f, -91.0f};
         return fisheye_wall_subregion_angle(&kRegion, &a, v, nullptr);
     },
     "check_wallsub_angle", "[Wall Subregion by Angle] Tilt degree [-91.0] is out of the range [-90, 90].\n",
     log_level::error},
    {"wall sub angle zoom out",
     [](warp_vector_t *v) {
         const pantilt_angle_t a = {0.0f, 0.0f};
         return fisheye_wall_subregion_angle(&kZoomOut, &a, v, nullptr);
     },
     "check_wallsub_angle",
     "[Wall Subregion by Angle] Zoom 1/2 should be no less than 1. Only support zoom in.\n",
     log_level::error},
    {"ceiling sub pan beyond 180",
     [](warp_vector_t *v) {
         const pantilt_angle_t a = {-180.5f, -30.0f};
         return fisheye_ceiling_subregion_angle(&kRegion, &a, v, nullptr);
     },
     "check_ceilsub_angle",
     "[Ceiling Subregion by Angle] Pan degree [-180.5] is out of the range [-180, 180].\n", log_level::error},
    {"ceiling sub positive tilt",
     [](warp_vector_t *v) {
         const pantilt_angle_t a = {0.0f, 1.0f};
         return fisheye_ceiling_subregion_angle(&kRegion, &a, v, nullptr);
     },
     "check_ceilsub_angle", "[Ceiling Subregion by Angle] Tilt degree [1.0] is out of the range [-90, 0].\n",
     log_level::error},
    {"desktop sub negative tilt",
     [](warp_vector_t *v) {
         const pantilt_angle_t a = {0.0f, -1.0f};
         return fisheye_desktop_subregion_angle(&kRegion, &a, v, nullptr);
     },
     "check_desksub_angle", "[Desktop Subregion by Angle] Tilt degree [-1.0] is out of the range [0, 90].\n",
     log_level::error},
    {"desktop sub NaN tilt",
     [](warp_vector_t *v) {
         const pantilt_angle_t a = {0.0f, NAN};
         return fisheye_desktop_subregion_angle(&kRegion, &a, v, nullptr);
     },
     "check_desksub_angle", "[Desktop Subregion by Angle] Tilt degree [nan] is out of the range [0, 90].\n",
     log_level::error},
    {"desktop sub angle zoom out",
     [](warp_vector_t *v) {
         const pantilt_angle_t a = {0.0f, 30.0f};
         return fisheye_desktop_subregion_angle(&kZoomOut, &a, v, nullptr);
     },
     "check_desksub_angle",
     "[Desktop Subregion by Angle] Zoom 1/2 should be no less than 1. Only support zoom in.\n",
     log_level::error},
    {"ceiling normal max angle zero",
     [](warp_vector_t *v) { return fisheye_ceiling_normal(&kRegion, 1, v, 0.0f); }, "check_ceilnor",
     "[Ceiling Normal] Max angle (top or bottom) [0] degree is out of the range (0, 90].\n",
     log_level::error},
    {"desktop normal max angle beyond 90",
     [](warp_vector_t *v) { return fisheye_desktop_normal(&kRegion, 1, v, 90.5f); }, "check_ceilnor",
     "[Desktop Normal] Max angle (top or bottom) [90] degree is out of the range (0, 90].\n",
     log_level::error},
    {"ceiling panorama max angle",
     [](warp_vector_t *v) { return fisheye_ceiling_panorama(&kRegion, 1, v, -5.0f, 90.0f); },
     "check_ceilpanor",
     "[Ceiling Panorama] Max angle (top or bottom) [-5.0] degree is out of the range (0, 90].\n",
     log_level::error},
    {"desktop panorama range",
     [](warp_vector_t *v) { return fisheye_desktop_panorama(&kRegion, 1, v, 90.0f, 180.5f); },
     "check_ceilpanor",
     "[Desktop Panorama] Horizontal range [180.5] degree must be in the range (0, 180.0]\n",
     log_level::error},
    {"ceiling panorama zoom out",
     [](warp_vector_t *v) { return fisheye_ceiling_panorama(&kZoomOut, 1, v, 90.0f, 90.0f); },
     "check_ceilpanor", "[Ceiling Panorama] Zoom 1/2 should be no less than 1. Only support zoom in.\n",
     log_level::error},
    {"region beyond the widest grid",
     [](warp_vector_t *v) {
         const warp_region_t r = {15873, 64, 0, 0, {1, 1}};
         return fisheye_ceiling_panorama(&r, 1, v, 90.0f, 90.0f);
     },
     "config_fisheye_grid", "Cannot find grid spacing for hor warp width [15873].\n", log_level::error},
};

TEST_F(ViewsTest, RefusalsLogOneMessageAndWriteNothing)
{
    for (const refusal &r : kRefusals) {
        mem->reset();
        log_reset();
        EXPECT_EQ(r.call(mem->vec), -1) << r.name;
        const auto errors = log_records_at(log_level::error);
        ASSERT_GE(errors.size(), 1u) << r.name << "\n" << log_dump();
        EXPECT_EQ(errors.back().tag, r.tag) << r.name;
        if (r.text) {
            EXPECT_EQ(errors.back().text, r.text) << r.name;
        }
        // The grid step's failing search logs its own line first.
        if (std::string(r.tag) != "config_fisheye_grid") {
            EXPECT_EQ(errors.size(), 1u) << r.name << "\n" << log_dump();
        }
        mem->vec[0].ver_map.addr = mem->ver[0].entries; // restored for the comparison
        mem->pristine[0].ver_map.addr = mem->ver[0].entries;
        mem->expect_untouched_beyond(0, r.name);
    }
}

TEST_F(ViewsTest, AcceptedBoundsAndWarnings)
{
    // Bounds themselves pass; below 80 degrees the normal views warn.
    EXPECT_GT(fisheye_ceiling_normal(&kRegion, 1, mem->vec, 90.0f), 0);
    EXPECT_GT(fisheye_wall_panorama(&kRegion, mem->vec, 180.0f), 0);
    EXPECT_GT(fisheye_ceiling_panorama(&kRegion, 1, mem->vec, 90.0f, 180.0f), 0);
    log_reset();
    const pantilt_angle_t corners[] = {{90.0f, 0.0f}, {-90.0f, 0.0f}, {0.0f, 90.0f}, {0.0f, -90.0f}};
    for (const auto &a : corners)
        fisheye_wall_subregion_angle(&kRegion, &a, mem->vec, nullptr);
    for (const auto &r : log_records_at(log_level::error))
        EXPECT_NE(r.tag, "check_wallsub_angle") << r.text;
    const pantilt_angle_t ceil_edge = {180.0f, 0.0f}, desk_edge = {-180.0f, 0.0f};
    EXPECT_GT(fisheye_ceiling_subregion_angle(&kRegion, &ceil_edge, mem->vec, nullptr), 0);
    EXPECT_GT(fisheye_desktop_subregion_angle(&kRegion, &desk_edge, mem->vec, nullptr), 0);
    const warp_region_t zero_denominator = {1280, 720, 0, 0, {2, 0}};
    const fpoint_t centre = {0.0f, 0.0f};
    EXPECT_EQ(fisheye_wall_subregion_roi(&zero_denominator, &centre, mem->vec, nullptr), 1);

    log_reset();
    EXPECT_GT(fisheye_ceiling_normal(&kRegion, 1, mem->vec, 79.9f), 0);
    EXPECT_TRUE(log_has(log_level::info, "check_ceilnor",
                        "[Ceiling Normal] Max angle (top or bottom) [79.9] degree is small. The bottom may "
                        "seem to be over distorted.\n"))
        << log_dump();
    log_reset();
    EXPECT_GT(fisheye_desktop_normal(&kRegion, 1, mem->vec, 80.0f), 0);
    EXPECT_TRUE(log_records_at(log_level::info).empty()) << log_dump();
    EXPECT_TRUE(log_records_at(log_level::error).empty()) << log_dump();

    // The point on the 90-degree circle passes.
    const fpoint_t on_circle = {g_radius_pi_div_2, 0.0f};
    EXPECT_EQ(fisheye_wall_subregion_roi(&kRegion, &on_circle, mem->vec, nullptr), 1) << log_dump();
}

TEST_F(ViewsTest, UnknownOrientationIsLoggedAndGeneratesUnrotated)
{
    log_reset();
    EXPECT_EQ(fisheye_ceiling_normal(&kFullHd, 7, mem->vec, 90.0f), 2);
    EXPECT_TRUE(log_has(log_level::error, "config_ceil_rotate", "Unknown orientation [7].\n")) << log_dump();
    EXPECT_EQ(mem->vec[0].rotate_flip, 0u);
    EXPECT_EQ(fisheye_desktop_panorama(&kFullHd, -1, mem->vec, 90.0f, 90.0f), 1);
    EXPECT_TRUE(log_has(log_level::error, "config_desk_rotate", "Unknown orientation [-1].\n")) << log_dump();
    EXPECT_EQ(mem->vec[0].rotate_flip, 0u);
}

TEST_F(ViewsTest, NotInitialisedRefusesEveryView)
{
    dewarp_deinit();
    log_reset();
    EXPECT_EQ(fisheye_wall_normal(&kRegion, mem->vec), -1);
    const auto errors = log_records_at(log_level::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].tag, "check_transform");
    EXPECT_EQ(errors[0].text, "Fisheye dewarp library is not initialized.\n");
    EXPECT_TRUE(log_records_at(log_level::debug).empty()) << "no banner before the state check";
}

// The host reads the steps of a view from its log: every step reports under
// its own tag, in the order the steps run.
TEST_F(ViewsTest, StepsReportInOrderUnderTheirTags)
{
    log_reset();
    ASSERT_EQ(fisheye_ceiling_normal(&kFullHd, ORIENT_NORTH, mem->vec, 90.0f), 2);
    const struct {
        log_level level;
        const char *tag;
        const char *text; // whole line, or its start when it ends in "..."
    } steps[] = {
        {log_level::debug, "check_transform",
         "============================================= Ceiling Normal ..."},
        {log_level::trace, "config_output",
         "output 1920x1080, input 1920x1080, output_upper_left (0.000000, 0.000000)\n"},
        {log_level::trace, "config_output", "hor_zoom 1 / 1, ver_zoom 1 / 1\n"},
        {log_level::debug, "config_ceil_rotate", "rotate [0].\n"},
        {log_level::debug, "config_input", "roi (0.000000, -..."},
        {log_level::trace, "calc_input_rect", "reset => upper ..."},
        {log_level::trace, "calc_input_rect", "output upper edge ..."},
        {log_level::trace, "calc_input_rect", "output lower edge ..."},
        {log_level::trace, "calc_input_rect", "output left edge ..."},
        {log_level::trace, "calc_input_rect", "output right edge ..."},
        {log_level::trace, "calc_input_rect", "round int => upper ..."},
        {log_level::debug, "calc_input_rect", "ideal input ..."},
        {log_level::trace, "adjust_rect_inside_max_input", "undo rotate 0 => upper ..."},
        {log_level::trace, "adjust_rect_inside_max_input", "align to 4 => upper ..."},
        {log_level::trace, "adjust_rect_inside_max_input", "inside max input => upper ..."},
        {log_level::trace, "adjust_rect_inside_max_input", "rotate 0 => upper ..."},
        {log_level::debug, "adjust_rect_inside_max_input", "aligned input ..."},
        {log_level::debug, "config_input", "input ..."},
        {log_level::trace, "calc_grid_spacing", "max_grid_spacing 31 = 960 / 31\n"},
        {log_level::debug, "config_fisheye_grid", "output_width 960 => hor_width 960, spacing 32, cols 31\n"},
        {log_level::debug, "config_fisheye_grid", "output_width 960 => ver_width 960, spacing 32, cols 31\n"},
        {log_level::debug, "config_fisheye_grid",
         "output_height 1080 => ver_height 1088, spacing 32, rows 35\n"},
        {log_level::debug, "config_fisheye_grid", "hor_scale ..."},
        {log_level::debug, "config_fisheye_grid", "hor_output_upper_left (..."},
        {log_level::debug, "calc_fisheye_unwarp",
         "tilt -90.0 degree (radian = -1.570795, sin = -1.000000, ..."},
        // The normal views leave the pan record as config_output cleared it.
        {log_level::debug, "calc_fisheye_unwarp",
         "pan 0.0 degree (radian = 0.000000, sin = 0.000000, cos = 0.000000, tan = 0.000000)\n"},
        {log_level::debug, "calc_fisheye_unwarp", "hor_zoom 1 / 1, ver_zoom 1 / 1\n"},
        {log_level::debug, "calc_fisheye_unwarp", "min_x ..."},
        {log_level::debug, "calc_fisheye_vector", "output_axis_base (..."},
        {log_level::debug, "calc_fisheye_vector", "input_upper ..."},
        {log_level::debug, "calc_fisheye_vector", "output_axis_base (..."},
        {log_level::debug, "calc_fisheye_vector", "input_upper ..."},
    };
    const auto &recs = log_records();
    size_t at = 0;
    for (const auto &step : steps) {
        std::string want = step.text;
        const bool prefix = want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0;
        if (prefix)
            want.resize(want.size() - 3);
        bool found = false;
        for (; at < recs.size() && !found; ++at)
            found = recs[at].level == step.level && recs[at].tag == step.tag &&
                    (prefix ? recs[at].text.compare(0, want.size(), want) == 0 : recs[at].text == want);
        ASSERT_TRUE(found) << "missing, or out of order: [" << step.tag << "] " << step.text << "\n"
                           << log_dump();
    }
    EXPECT_TRUE(log_records_at(log_level::error).empty()) << log_dump();
}

TEST_F(ViewsTest, FirstCallLogsTheBannerWithTheTitle)
{
    log_reset();
    const roi_rect_t roi = {16, 16, 0, 0};
    ASSERT_EQ(fisheye_no_transform(&kRegion, &roi, mem->vec), 1);
    EXPECT_TRUE(log_has(log_level::debug, "check_transform",
                        "============================================= No Transform "
                        "=============================================\n"))
        << log_dump();
}

// ---------------------------------------------------------------------------
// Robustness: sizes at and past the grid limits, degenerate zooms, split
// numbers written straight into the exported configuration.

TEST_F(ViewsTest, SizesAtTheGridLimitsAndBeyond)
{
    const warp_region_t tiny = {1, 1, 0, 0, {1, 1}};
    EXPECT_EQ(fisheye_wall_normal(&tiny, mem->vec), 1) << log_dump();
    mem->expect_untouched_beyond(1, "1x1 wall normal");
    const fpoint_t centre = {0.0f, 0.0f};
    mem->reset();
    EXPECT_EQ(fisheye_ceiling_subregion_roi(&tiny, &centre, mem->vec, nullptr), 1) << log_dump();
    mem->expect_untouched_beyond(1, "1x1 ceiling sub-region");

    // The widest area one table allows is 31 x 512; split in two, the view
    // may be twice that. One pixel more is refused.
    mem->reset();
    const warp_region_t widest = {2 * 15872, 64, 0, 0, {1, 1}};
    EXPECT_EQ(fisheye_wall_panorama(&widest, mem->vec, 90.0f), 2) << log_dump();
    mem->expect_untouched_beyond(2, "widest panorama");
    EXPECT_EQ(mem->vec[0].hor_map.cols, 32);
    EXPECT_EQ(mem->vec[0].hor_map.col_spacing, 512);

    mem->reset();
    const warp_region_t tallest = {64, 24064, 0, 0, {1, 1}};
    EXPECT_EQ(fisheye_ceiling_normal(&tallest, 1, mem->vec, 90.0f), 1) << log_dump();
    mem->expect_untouched_beyond(1, "tallest normal");
    EXPECT_EQ(mem->vec[0].ver_map.rows, 48);

    mem->reset();
    log_reset();
    const warp_region_t too_tall = {64, 24065, 0, 0, {1, 1}};
    EXPECT_EQ(fisheye_ceiling_normal(&too_tall, 1, mem->vec, 90.0f), -1);
    EXPECT_TRUE(log_has(log_level::error, "config_fisheye_grid",
                        "Cannot find grid spacing for ver warp height [24065].\n"))
        << log_dump();
    mem->expect_untouched_beyond(0, "too tall");
}

TEST_F(ViewsTest, EveryModeWithExtremeRegionsStaysInsideTheCallersMemory)
{
    const warp_region_t regions[] = {
        {1, 1, 0, 0, {1, 1}},         {2, 2, 7, 9, {1, 1}},
        {1, 4096, 0, 0, {1, 1}},      {4096, 1, 0, 0, {1, 1}},
        {704, 1088, 0, 0, {1000, 1}}, {1921, 1081, 0, 0, {3, 2}},
        {31744, 2, 0, 0, {1, 1}},     {31746, 2, 0, 0, {1, 1}},
        {3, 24064, 0, 0, {1, 1}},     {64, 64, INT32_MAX, INT32_MIN, {1, 1}},
    };
    for (const view_case &vc : view_cases()) {
        for (const warp_region_t &r : regions) {
            mem->reset();
            const int n = vc.view(&r, mem->vec);
            const std::string name = std::string(vc.name) + " " + std::to_string(r.output_width) + "x" +
                                     std::to_string(r.output_height);
            EXPECT_GE(n, -1) << name;
            EXPECT_LE(n, 4) << name;
            mem->expect_untouched_beyond(n < 0 ? 0 : n, name.c_str());
            for (int i = 0; i < n; ++i) {
                EXPECT_LE(mem->vec[i].hor_map.cols, 32) << name;
                EXPECT_LE(mem->vec[i].ver_map.rows, 48) << name;
                EXPECT_GE(mem->vec[i].input_offset_x, 0) << name;
                EXPECT_LE(mem->vec[i].input_offset_y + mem->vec[i].input_height, 2048) << name;
            }
        }
        log_reset();
    }
}

TEST_F(ViewsTest, DegenerateZoomsStayInsideTheCallersMemory)
{
    const fraction_t zooms[] = {{0, 0},    {-1, -2},  {1, -1},        {-3, 1},
                                {1, 1000}, {1000, 1}, {INT32_MAX, 1}, {1, INT32_MIN}};
    const fpoint_t centre = {100.0f, -50.0f};
    for (const fraction_t &z : zooms) {
        const warp_region_t region = {1280, 720, 0, 0, z};
        const std::string name = std::to_string(z.num) + "/" + std::to_string(z.denom);
        int n;
        mem->reset();
        n = fisheye_wall_normal(&region, mem->vec);
        mem->expect_untouched_beyond(n < 0 ? 0 : n, name.c_str());
        mem->reset();
        n = fisheye_ceiling_normal(&region, 1, mem->vec, 90.0f);
        mem->expect_untouched_beyond(n < 0 ? 0 : n, name.c_str());
        mem->reset();
        n = fisheye_wall_panorama(&region, mem->vec, 120.0f);
        mem->expect_untouched_beyond(n < 0 ? 0 : n, name.c_str());
        mem->reset();
        n = fisheye_wall_subregion_roi(&region, &centre, mem->vec, nullptr);
        mem->expect_untouched_beyond(n < 0 ? 0 : n, name.c_str());
        mem->reset();
        n = fisheye_desktop_subregion_roi(&region, &centre, mem->vec, nullptr);
        mem->expect_untouched_beyond(n < 0 ? 0 : n, name.c_str());
    }
}

TEST_F(ViewsTest, SplitNumbersWrittenDirectlyIntoTheConfiguration)
{
    const pantilt_angle_t diagonal = {40.0f, -60.0f}, desk_diagonal = {40.0f, 60.0f};
    const warp_region_t region = {1024, 576, 0, 0, {1, 1}};

    fisheye_config.ceiling_subregion = 0;
    fisheye_config.desktop_subregion = -3;
    EXPECT_EQ(fisheye_ceiling_subregion_angle(&region, &diagonal, mem->vec, nullptr), 0);
    EXPECT_EQ(fisheye_desktop_subregion_angle(&region, &desk_diagonal, mem->vec, nullptr), 0);
    mem->expect_untouched_beyond(0, "area number below 1");

    fisheye_config.ceiling_subregion = 7;
    fisheye_config.wall_normal = 99;
    fisheye_config.ceiling_normal = -5;
    mem->reset();
    EXPECT_EQ(fisheye_ceiling_subregion_angle(&region, &diagonal, mem->vec, nullptr), 2);
    mem->expect_untouched_beyond(2, "area number above 2");
    mem->reset();
    const warp_region_t wall = {1920, 1088, 0, 0, {1, 1}};
    EXPECT_EQ(fisheye_wall_normal(&wall, mem->vec), 4);
    mem->expect_untouched_beyond(4, "wall normal above 4");
    mem->reset();
    EXPECT_EQ(fisheye_ceiling_normal(&wall, 1, mem->vec, 90.0f), 1);
    mem->expect_untouched_beyond(1, "ceiling normal below 1");

    // A split view whose second record has no tables is refused rather than
    // written through a null address.
    mem->reset();
    mem->vec[1].hor_map.addr = nullptr;
    mem->pristine[1].hor_map.addr = nullptr;
    log_reset();
    EXPECT_EQ(fisheye_wall_normal(&wall, mem->vec), -1);
    EXPECT_TRUE(
        log_has(log_level::error, "create_fisheye_vector", "The address of vector map No.1 is NULL.\n"))
        << log_dump();
}

TEST_F(ViewsTest, SplitCeilingSubregionRecordsMeetAtTheRoi)
{
    // The two records of a split sub-region are the halves of the unsplit
    // view: same geometry when computed as one, placed side by side.
    const warp_region_t region = {1024, 576, 0, 0, {1, 1}};
    const pantilt_angle_t a = {40.0f, -60.0f};
    ASSERT_EQ(fisheye_ceiling_subregion_angle(&region, &a, mem->vec, nullptr), 2);
    EXPECT_EQ(mem->vec[0].output_offset_x, 0);
    EXPECT_EQ(mem->vec[1].output_offset_x, 512);
    EXPECT_EQ(mem->vec[0].output_width, 512);
    EXPECT_EQ(mem->vec[1].output_width, 512);

    fisheye_config.ceiling_subregion = 1;
    mem->reset();
    ASSERT_EQ(fisheye_ceiling_subregion_angle(&region, &a, mem->vec, nullptr), 1);
    EXPECT_EQ(mem->vec[0].output_width, 1024);
}

} // namespace

namespace {

// A wide wall panorama whose input comes out a few rows shorter than the
// output: aligning the first pass's grid rows must not grow the input past
// the output's height, or the record reads as a vertical shrink while its
// tables were built for an intermediate image as tall as the input.
struct wide_panorama {
    const char *lens;
    uint32_t mode;
    float range;
    fraction_t zoom;
};

TEST(WidePanorama, RecordReadsAsItsTablesWereBuilt)
{
    const wide_panorama rows[] = {
        {"equidistant", PROJECTION_EQUIDISTANT, 164.0f, {1, 1}},
        {"equidistant", PROJECTION_EQUIDISTANT, 165.0f, {1, 1}},
        {"equidistant", PROJECTION_EQUIDISTANT, 166.0f, {1, 1}},
        {"equidistant", PROJECTION_EQUIDISTANT, 180.0f, {25, 20}},
        {"stereographic", PROJECTION_STEREOGRAPHIC, 170.0f, {1, 1}},
    };
    std::unique_ptr<caller_memory> mem(new caller_memory);
    const fisheye_config_t defaults = {4, 2, 2, 1, 2, 2, 1, 2};
    ASSERT_EQ(fisheye_set_config(&defaults), 0);
    for (const wide_panorama &w : rows) {
        ASSERT_EQ(init_lens(w.mode), 0);
        const float range = w.range;
        const view_case vc = view_row(
            "wide_wall_panorama", Mode::WallPanorama, {1920, 1080, 0, 0, w.zoom},
            [range](ViewArgs &a) { a.range = range; }, {}, {}, 1.0f);
        SCOPED_TRACE(std::string(w.lens) + " " + std::to_string(w.range) + " zoom " +
                     std::to_string(w.zoom.num) + "/" + std::to_string(w.zoom.denom));
        mem->reset();
        const int n = vc.view(&vc.region, mem->vec);
        ASSERT_EQ(n, 2);
        decode_stats st;
        for (int i = 0; i < n; ++i) {
            const warp_vector_t &e = mem->vec[i];
            const turned_input in = turned(e);
            const int hint = e.output_height < (int)in.h ? e.output_height : (int)in.h;
            expect_grid_rule(hint, 48, 16, e.hor_map.row_spacing, e.hor_map.rows, "hor rows");
            check_hor_table(vc, e, st);
            check_ver_table(vc, e, st);
        }
        EXPECT_GT(st.checked, 4 * st.skipped);
        dewarp_deinit();
    }
}

} // namespace

namespace {

// A table lens whose table ends at 96 degrees (an equisolid curve reaching
// 1100 pixels there). Past the table the curve is only extrapolated and the
// view coordinate folds back along a row; the horizontal search must find
// each node's source where the table holds, and give a node whose source
// lies beyond it the edge value of that range.
TEST(TableLensSearch, NodesFindTheirSourceInsideTheTable)
{
    const double pi = 3.14159265358979;
    const double focal = 1100.0 / (2.0 * std::sin(48.0 * pi / 180.0));
    static std::vector<int32_t> table;
    table.clear();
    for (int i = 0; i <= 96; ++i)
        table.push_back((int32_t)std::lround(2.0 * focal * std::sin(i * pi / 360.0)));
    dewarp_init_t init = lens_init(PROJECTION_LOOKUP_TABLE);
    init.max_fov = 192.0f;
    init.focal_length = (int32_t)std::lround(focal);
    init.radius_lut = table.data();
    ASSERT_EQ(dewarp_init(&init), 0);
    const fisheye_config_t defaults = {4, 2, 2, 1, 2, 2, 1, 2};
    ASSERT_EQ(fisheye_set_config(&defaults), 0);
    const float limit = (float)table.back();

    const warp_region_t region = {1024, 768, 0, 0, {1, 1}};
    const pantilt_angle_t angle = {40.0f, -60.0f};
    fpoint_t roi;
    config_ceilsub_angle2roi(&angle, &roi);
    std::unique_ptr<caller_memory> mem(new caller_memory);
    mem->reset();
    ASSERT_EQ(fisheye_ceiling_subregion_angle(&region, &angle, mem->vec, nullptr), 2);

    int matched = 0;
    for (int i = 0; i < 2; ++i) {
        const warp_vector_t &e = mem->vec[i];
        const turned_input in = turned(e);
        const float hint = (float)(e.output_height < (int)in.h ? e.output_height : (int)in.h);
        // The output column a fisheye point x on row y lands in, or NaN.
        auto column_of = [&](float x, float y) {
            const fpoint_t f = from_rotated({x, y}, e.rotate_flip);
            fpoint_t o;
            if (point_mapping_fisheye_to_ceiling_subregion(&region, &roi, &f, &o) != 0)
                return NAN;
            return o.x;
        };
        for (int r = 0; r < e.hor_map.rows; ++r) {
            const float y = in.y0 + (float)(r * e.hor_map.row_spacing) * in.h / hint;
            // The stretch of the row inside the input rectangle that the
            // point mapping takes (it refuses points past the 90 degree
            // circle), found from its middle outwards.
            float row_lo = NAN, row_hi = NAN;
            const float mid_x = std::fmin(std::fmax(0.0f, in.x0), in.x0 + in.w);
            if (!std::isnan(column_of(mid_x, y)) && std::hypot(mid_x, y) <= limit) {
                auto edge = [&](float inside, float outside) {
                    if (!std::isnan(column_of(outside, y)) && std::hypot(outside, y) <= limit)
                        return outside;
                    for (int k = 0; k < 40; ++k) {
                        const float m = 0.5f * (inside + outside);
                        const bool ok = !std::isnan(column_of(m, y)) && std::hypot(m, y) <= limit;
                        (ok ? inside : outside) = m;
                    }
                    return inside;
                };
                row_lo = edge(mid_x, in.x0);
                row_hi = edge(mid_x, in.x0 + in.w);
            }
            for (int c = 0; c < e.hor_map.cols; ++c) {
                const float x = in.x0 + (float)(c * e.hor_map.col_spacing) * in.w / (float)e.output_width +
                                entry_pixels(e.hor_map.addr, r, c);
                const std::string where =
                    "area " + std::to_string(i) + " r" + std::to_string(r) + " c" + std::to_string(c);
                const bool at_rect_edge = std::fabs(x - in.x0) < 0.07f || std::fabs(x - in.x0 - in.w) < 0.07f;
                EXPECT_TRUE(at_rect_edge || std::hypot(x, y) <= limit + 0.1f)
                    << where << ": node at radius " << std::hypot(x, y) << ", past the table's " << limit;
                // The exact source: where the row's output column crosses the
                // node's, between the ends of the part of the row that maps.
                const float want = (float)(e.output_offset_x + c * e.hor_map.col_spacing);
                if (std::isnan(row_lo))
                    continue;
                const float d_lo = column_of(row_lo, y) - want;
                const float d_hi = column_of(row_hi, y) - want;
                float root = NAN;
                if ((d_lo <= 0) != (d_hi <= 0)) {
                    float lo = row_lo, hi = row_hi;
                    for (int k = 0; k < 40; ++k) {
                        const float mid = 0.5f * (lo + hi);
                        ((column_of(mid, y) - want <= 0) == (d_lo <= 0) ? lo : hi) = mid;
                    }
                    root = 0.5f * (lo + hi);
                }
                if (std::isnan(root))
                    continue;
                ++matched;
                EXPECT_NEAR(x, root, 1.0f) << where;
            }
        }
    }
    EXPECT_GT(matched, 500);
    dewarp_deinit();
}

} // namespace
