// libdewarp with whatever a host might pass: any lens record (the table
// model with tables good and bad), any area configuration, then views and
// point mappings with arbitrary regions, zooms, angles, orientations and
// points. Besides memory faults (the warp tables are exactly as large as the
// header says, so a write past one is caught), a call that reports success
// must not lie: no more records than its view may produce, grid geometry the
// warp engine can take, and finite mapped points.
#include <fuzzer/FuzzedDataProvider.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dewarp.h"
#include "view_table.h"

extern "C" {
// The host's log functions: every message is formatted, so that a format
// that does not match its arguments shows up here rather than in the host.
static void format_message(const char* tag, const char* fmt, va_list ap) {
  // Longer messages are cut at 1023 characters, but vsnprintf still walks the whole format to work
  // out the full length, so arguments past the cut are read too. The text itself is thrown away.
  char line[1024];
  vsnprintf(line, sizeof line, fmt, ap);
  (void)tag;
}
// The four log functions are alike: each wraps its own arguments in a va_list and hands it to
// format_message, which must finish before va_end. They sit in the extern "C" block so that their
// names link unmangled.
void log_error(const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  format_message(tag, fmt, ap);
  va_end(ap);
}
void log_info(const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  format_message(tag, fmt, ap);
  va_end(ap);
}
void log_debug(const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  format_message(tag, fmt, ap);
  va_end(ap);
}
void log_trace(const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  format_message(tag, fmt, ap);
  va_end(ap);
}
}

namespace {

// Must stay at least as large as the biggest limit passed to check_records, which is 4 for
// fisheye_wall_normal; the rest is headroom.
enum { kVectors = 8 };
warp_vector_t g_vec[kVectors];
// Keeps the table pointers apart from the records, because a call may clear the addr fields in
// g_vec and reset_vectors has to put the same allocations back.
int16_t* g_tables[kVectors][2];

// What the run passed so far, printed with a fault so that it can be read
// without a debugger.
std::string g_trail;

// The format attribute lets the compiler check each call's arguments against its format, as it
// does for printf.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // Appends, so the trail reads in call order. One note adds at most 511 characters, and the text
  // grows until LLVMFuzzerTestOneInput clears it for the next input.
  g_trail += line;
}

// op is the case number in the switch, not the position of the call in the run; the trail shows
// the position. The abort makes the fuzzer keep the input, and noreturn lets the checks go on
// without a return of their own.
[[noreturn]] void fail(const char* what, int op, int r) {
  fprintf(stderr, "dewarp fault in call %d (result %d): %s\n%s", op, r, what, g_trail.c_str());
  abort();
}

// Gives every record a known state before each call. The tables are allocated on the first use
// only and reused for the life of the process; their contents are not cleared, so map values from
// an earlier call may still be there.
void reset_vectors() {
  for (int i = 0; i < kVectors; ++i) {
    if (!g_tables[i][0]) {
      // Exactly the table size of the header, each its own allocation.
      g_tables[i][0] = (int16_t*)malloc(WARP_MAP_TABLE_BYTES);
      g_tables[i][1] = (int16_t*)malloc(WARP_MAP_TABLE_BYTES);
    }
    // Wipe first, then set the addresses: the other order would leave both addr fields null.
    memset(&g_vec[i], 0, sizeof g_vec[i]);
    g_vec[i].ver_map.addr = g_tables[i][0];
    g_vec[i].hor_map.addr = g_tables[i][1];
  }
}

// Mostly values in the ranges a host uses, sometimes any float at all.
float pick_float(FuzzedDataProvider& in, float lo, float hi) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      // FuzzedDataProvider yields only finite values here, between the lowest and highest float,
      // so NaN and the infinities come from the edge list alone.
      return in.ConsumeFloatingPoint<float>();
    case 1: {
      const float edge[] = {0.0f, -0.0f, lo, hi, NAN, INFINITY, -INFINITY, 1e-7f, -1e-7f};
      // The upper index is the last entry of edge; change both together.
      return edge[in.ConsumeIntegralInRange<int>(0, 8)];
    }
    default:
      return in.ConsumeFloatingPointInRange<float>(lo, hi);
  }
}

// One draw in sixteen values ignores lo and hi and may be any int32_t, including INT32_MIN. Once
// the input is used up the provider returns the lowest value of a range, so the selector is 0 and
// the result is INT32_MIN.
int32_t pick_int(FuzzedDataProvider& in, int32_t lo, int32_t hi) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<int32_t>();
  return in.ConsumeIntegralInRange<int32_t>(lo, hi);
}

// The usual ranges already reach past sensible values: sizes may be zero or negative, and
// zoom.denom may be 0.
warp_region_t pick_region(FuzzedDataProvider& in) {
  warp_region_t r;
  r.output_width = pick_int(in, -8, 4096);
  r.output_height = pick_int(in, -8, 4096);
  r.output_offset_x = pick_int(in, -64, 4096);
  r.output_offset_y = pick_int(in, -64, 4096);
  r.zoom.num = pick_int(in, -2, 16);
  r.zoom.denom = pick_int(in, -2, 16);
  return r;
}

// s & (s - 1) clears the lowest set bit, so it is 0 only for a power of two: 64 & 63 is 0 and
// passes, 48 & 47 is 32 and does not. The range test comes first and keeps s - 1 from overflowing
// at INT32_MIN.
bool power_of_two_spacing(int32_t s) { return s >= 16 && s <= 512 && (s & (s - 1)) == 0; }

// most is the largest record count the view may report. A result of 0 or -1 skips the loop, so
// records are judged only when the call claims to have produced them.
void check_records(int op, int r, int most) {
  if (r < -1) fail("result below -1", op, r);
  // Has to come before the loop: it is what keeps the index inside g_vec.
  if (r > most) fail("more records than the view may produce", op, r);
  for (int i = 0; i < r; ++i) {
    const warp_vector_t& v = g_vec[i];
    if (v.output_width <= 0 || v.output_height <= 0) fail("record with an empty output", op, r);
    // The output size is still checked for op 0. Ops 3 and 4 also have a limit of 1 but do carry
    // tables, so the limit alone cannot decide this.
    if (most == 1 && op == 0) continue;  // no transform carries no tables
    const warp_map_t* maps[2] = {&v.ver_map, &v.hor_map};
    for (const warp_map_t* m : maps) {
      if (m->cols < 1 || m->cols > WARP_MAP_MAX_COLS || m->rows < 1 || m->rows > WARP_MAP_MAX_ROWS)
        fail("grid outside the table", op, r);
      if (!power_of_two_spacing(m->col_spacing) || !power_of_two_spacing(m->row_spacing))
        fail("grid spacing the engine cannot take", op, r);
    }
  }
}

// out is judged only on success; after -1 its contents do not matter.
void check_point(int op, int r, const fpoint_t& out) {
  if (r != 0 && r != -1) fail("point mapping result neither 0 nor -1", op, r);
  if (r == 0 && (!isfinite(out.x) || !isfinite(out.y))) fail("mapped point is not finite", op, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);

  static int32_t lut[181];
  dewarp_init_t init;
  memset(&init, 0, sizeof init);
  init.projection_mode = in.ConsumeIntegralInRange<uint32_t>(0, 3);
  init.max_fov = pick_float(in, 1.0f, 360.0f);
  init.max_radius = pick_int(in, -16, 4096);
  init.pre_main_width = pick_int(in, -16, 4096);
  init.pre_main_height = pick_int(in, -16, 4096);
  init.lens_center_x = pick_int(in, -16, 4096);
  init.lens_center_y = pick_int(in, -16, 4096);
  init.focal_length = pick_int(in, -16, 4096);
  if (in.ConsumeBool()) {
    // A table of the kind a lens maker supplies: 0 at 0 degrees, rising.
    int32_t r = 0;
    for (int i = 0; i < 181; ++i) {
      lut[i] = r;
      r += in.ConsumeIntegralInRange<int32_t>(1, 24);
    }
  } else {
    for (int i = 0; i < 181; ++i) lut[i] = in.ConsumeIntegral<int32_t>();
  }
  init.radius_lut = in.ConsumeBool() ? lut : nullptr;
  g_trail.clear();
  int ri = dewarp_init(&init);
  note(
      "dewarp_init mode %u fov %a radius %d pre-main %dx%d centre (%d, %d) focal %d lut %s"
      " [%d %d %d ...] -> %d\n",
      init.projection_mode, (double)init.max_fov, init.max_radius, init.pre_main_width, init.pre_main_height,
      init.lens_center_x, init.lens_center_y, init.focal_length, init.radius_lut ? "yes" : "no", lut[0],
      lut[1], lut[2], ri);

  if (in.ConsumeBool()) {
    fisheye_config_t c;
    int32_t* f = &c.wall_normal;
    for (int i = 0; i < 8; ++i) f[i] = in.ConsumeIntegralInRange<int32_t>(-1, 5);
    int rc = fisheye_set_config(&c);
    note("fisheye_set_config %d %d %d %d %d %d %d %d -> %d\n", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7],
         rc);
  }

  for (int calls = 0; calls < 3 && in.remaining_bytes() > 0; ++calls) {
    int op = in.ConsumeIntegralInRange<int>(0, 30);
    warp_region_t region = pick_region(in);
    orientation_t orient = in.ConsumeIntegralInRange<int32_t>(-1, 4);
    float max_angle = pick_float(in, 0.0f, 90.0f);
    float hor_range = pick_float(in, 0.0f, 180.0f);
    fpoint_t roi = {pick_float(in, -2048.0f, 2048.0f), pick_float(in, -2048.0f, 2048.0f)};
    pantilt_angle_t angle = {pick_float(in, -180.0f, 180.0f), pick_float(in, -90.0f, 90.0f)};
    fpoint_t pt = {pick_float(in, -4096.0f, 4096.0f), pick_float(in, -4096.0f, 4096.0f)};
    roi_rect_t rect = {pick_int(in, -8, 4096), pick_int(in, -8, 4096), pick_int(in, -8, 4096),
                       pick_int(in, -8, 4096)};
    pantilt_angle_t angle_out;
    fpoint_t roi_out, out = {0, 0};
    reset_vectors();
    note(
        "call %d region %dx%d+%d+%d zoom %d/%d orientation %d max_angle %a hor_range %a"
        " roi (%a, %a) pan/tilt (%a, %a) point (%a, %a) rect %dx%d+%d+%d\n",
        op, region.output_width, region.output_height, region.output_offset_x, region.output_offset_y,
        region.zoom.num, region.zoom.denom, orient, (double)max_angle, (double)hor_range, (double)roi.x,
        (double)roi.y, (double)angle.pan, (double)angle.tilt, (double)pt.x, (double)pt.y, rect.width,
        rect.height, rect.offset_x, rect.offset_y);
    // Calls 0 to 12 are the thirteen view calls in the table's order, then
    // the nine modes with mappings of their own, to the fisheye and back.
    warpkit::ViewArgs a;
    a.region = region;
    a.roi_rect = rect;
    a.orientation = orient;
    a.max_angle = max_angle;
    a.range = hor_range;
    a.roi = roi;
    a.angles = angle;
    if (op < warpkit::kModeCount) {
      const warpkit::ModeInfo& m = warpkit::kViewModes[op];
      const int r = m.view(a, g_vec, &roi_out, &angle_out);
      check_records(op, r, m.most_areas);
      if (m.mode == warpkit::Mode::NoTransform && r == 1 && (g_vec[0].ver_map.addr || g_vec[0].hor_map.addr))
        fail("no-transform kept tables", op, r);
    } else {
      const int k = (op - warpkit::kModeCount) % 9;
      const warpkit::ModeInfo* m = nullptr;
      for (int i = 0, seen = 0; i < warpkit::kModeCount && !m; ++i)
        if (warpkit::kViewModes[i].own_mappings && seen++ == k) m = &warpkit::kViewModes[i];
      const int r = op - warpkit::kModeCount < 9 ? m->to_fisheye(a, &pt, &out, &angle_out)
                                                 : m->from_fisheye(a, &pt, &out);
      check_point(op, r, out);
    }
  }
  dewarp_deinit();
  return 0;
}
