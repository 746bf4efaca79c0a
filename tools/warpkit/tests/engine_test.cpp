// The warp engine model against hand-made vector records: the table format,
// the two passes, rotate_flip and the refusal of records it cannot run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "warp_engine.h"

using namespace warpkit;

namespace {

struct Tables {
  int16_t hor[WARP_MAP_TABLE_BYTES / 2];
  int16_t ver[WARP_MAP_TABLE_BYTES / 2];
  Tables() {
    memset(hor, 0, sizeof hor);
    memset(ver, 0, sizeof ver);
  }
};

// Writes an entry the way the library does on a little-endian host, but by
// bytes, so the test also holds where int16_t is stored big-endian.
void put(int16_t* table, int row, int col, double pixels) {
  auto v = static_cast<int16_t>(pixels * 16);
  auto* b = reinterpret_cast<unsigned char*>(table) + (row * WARP_MAP_MAX_COLS + col) * 2;
  b[0] = static_cast<unsigned char>(static_cast<uint16_t>(v) & 0xFF);
  b[1] = static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8);
}

warp_vector_t plain(int iw, int ih, int ix, int iy, int ow, int oh, unsigned flags = 0) {
  warp_vector_t v;
  memset(&v, 0, sizeof v);
  v.input_width = iw, v.input_height = ih, v.input_offset_x = ix, v.input_offset_y = iy;
  v.output_width = ow, v.output_height = oh;
  v.rotate_flip = flags;
  return v;
}

void grid(warp_map_t* m, int16_t* table, int cols, int rows, int cs, int rs) {
  m->cols = cols, m->rows = rows, m->col_spacing = cs, m->row_spacing = rs, m->addr = table;
}

// Where the engine samples for output pixel (x, y).
std::pair<float, float> sampled(const warp_vector_t& v, int x, int y, int src = 512) {
  Image<float> ramp = coordinate_ramp(src, src);
  Image<float> out(v.output_offset_x + v.output_width, v.output_offset_y + v.output_height, 2, -1.0f);
  std::string err;
  EXPECT_TRUE(run_engine(ramp, &v, 1, &out, &err)) << err;
  return {out.at(x, y)[0], out.at(x, y)[1]};
}

}  // namespace

TEST(WarpEngine, ReadsEntriesAsSigned16BitLittleEndianWithFourFractionBits) {
  Tables t;
  auto* b = reinterpret_cast<unsigned char*>(t.hor);
  b[0] = 0x18, b[1] = 0x00;                        // row 0 col 0: 24 / 16
  b[2] = 0xF0, b[3] = 0xFF;                        // row 0 col 1: -16 / 16
  b[64] = 0xFF, b[65] = 0x7F;                      // row 1 col 0: a row is 32 entries
  b[64 * 47 + 62] = 0x00, b[64 * 47 + 63] = 0x80;  // last entry of the table
  warp_map_t m{2, 2, 16, 16, t.hor};
  EXPECT_DOUBLE_EQ(map_entry(m, 0, 0), 1.5);
  EXPECT_DOUBLE_EQ(map_entry(m, 0, 1), -1.0);
  EXPECT_DOUBLE_EQ(map_entry(m, 1, 0), 2047.9375);
  EXPECT_DOUBLE_EQ(map_entry(m, 47, 31), -2048.0);
}

TEST(WarpEngine, WithoutTablesIsALinearResizeOfTheInputRectangle) {
  warp_vector_t v = plain(100, 50, 10, 20, 200, 100);
  auto s = sampled(v, 37, 61);
  EXPECT_FLOAT_EQ(s.first, 10 + 37 * 0.5f);
  EXPECT_FLOAT_EQ(s.second, 20 + 61 * 0.5f);
}

TEST(WarpEngine, DisplacementsAddToTheResizeAndInterpolateBetweenGridPoints) {
  // 64 x 64 onto 64 x 64; horizontal displacement grows by one pixel per
  // grid column (x / 16), vertical one falls by half a pixel per grid row.
  Tables t;
  warp_vector_t v = plain(64, 64, 100, 100, 64, 64);
  grid(&v.hor_map, t.hor, 5, 5, 16, 16);
  grid(&v.ver_map, t.ver, 3, 5, 32, 16);
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) put(t.hor, r, c, c);
    for (int c = 0; c < 3; ++c) put(t.ver, r, c, -0.5 * r);
  }
  // Between grid points (x = 40 is 2.5 columns in): bilinear, not nearest.
  auto s = sampled(v, 40, 24);
  EXPECT_FLOAT_EQ(s.first, 100 + 40 + 2.5f);
  EXPECT_FLOAT_EQ(s.second, 100 + 24 - 0.75f);
}

TEST(WarpEngine, AVerticalShrinkMakesTheIntermediateAsTallAsTheOutput) {
  // 128 input rows onto 64 output rows: the horizontal pass already halves
  // the rows, so its grid covers 64 rows and the vertical pass maps 1:1. A
  // vertical displacement of 1 is one intermediate row, two input rows.
  Tables t;
  warp_vector_t v = plain(64, 128, 0, 0, 64, 64);
  grid(&v.hor_map, t.hor, 5, 5, 16, 16);
  grid(&v.ver_map, t.ver, 3, 5, 32, 16);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c) put(t.ver, r, c, 1.0);
  auto s = sampled(v, 10, 20);
  EXPECT_FLOAT_EQ(s.first, 10);
  EXPECT_FLOAT_EQ(s.second, (20 + 1) * 2);
}

TEST(WarpEngine, RotateFlipTurnsTheInputIntoTheViewFrame) {
  // Output pixel (5, 7) of a 40 x 60 view. In the view's frame the stored
  // rectangle is mirrored about its edges and, with the quarter turn, a
  // fisheye point (x, y) is seen at (-y, x).
  struct Case {
    unsigned flags;
    float x, y;  // main-buffer position sampled
  } cases[] = {
      {0, 100 + 5, 200 + 7},
      {ROTATE_HFLIP, 100 + 40 - 5, 200 + 7},
      {ROTATE_VFLIP, 100 + 5, 200 + 60 - 7},
      {ROTATE_HFLIP | ROTATE_VFLIP, 100 + 40 - 5, 200 + 60 - 7},
      {ROTATE_90, 100 + 7, 200 + 40 - 5},
      {ROTATE_90 | ROTATE_HFLIP | ROTATE_VFLIP, 100 + 60 - 7, 200 + 5},
  };
  for (const Case& c : cases) {
    // The record stores the rectangle as it lies in the buffer: turned, it is
    // 60 wide and 40 tall.
    bool turn = c.flags & ROTATE_90;
    warp_vector_t v = plain(turn ? 60 : 40, turn ? 40 : 60, 100, 200, 40, 60, c.flags);
    auto s = sampled(v, 5, 7);
    EXPECT_FLOAT_EQ(s.first, c.x) << "rotate_flip " << c.flags;
    EXPECT_FLOAT_EQ(s.second, c.y) << "rotate_flip " << c.flags;
  }
}

TEST(WarpEngine, OnePointSamplesWhereTheWholeFrameDoes) {
  // Displaced, shrunk vertically and turned: the single-point model must
  // land where the float engine blends from, between pixels too.
  Tables t;
  for (unsigned flags : {0u, unsigned{ROTATE_HFLIP | ROTATE_VFLIP}, unsigned{ROTATE_90 | ROTATE_VFLIP}}) {
    bool turn = flags & ROTATE_90;
    warp_vector_t v = plain(turn ? 128 : 64, turn ? 64 : 128, 30, 40, 64, 64, flags);
    grid(&v.hor_map, t.hor, 5, 5, 16, 16);
    grid(&v.ver_map, t.ver, 3, 5, 32, 16);
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) put(t.hor, r, c, 0.3 * c - 0.2 * r);
      for (int c = 0; c < 3; ++c) put(t.ver, r, c, 0.7 * r - 0.4 * c);
    }
    for (auto xy : {std::pair<int, int>{0, 0}, {13, 29}, {63, 63}, {40, 7}}) {
      auto s = sampled(v, xy.first, xy.second);
      double px, py;
      engine_sample_point(v, xy.first, xy.second, &px, &py);
      EXPECT_NEAR(px, s.first, 1e-3) << "rotate_flip " << flags << " at " << xy.first << "," << xy.second;
      EXPECT_NEAR(py, s.second, 1e-3) << "rotate_flip " << flags << " at " << xy.first << "," << xy.second;
    }
  }
}

TEST(WarpEngine, RefusesRecordsItCannotRun) {
  Tables t;
  auto good = [&] {
    warp_vector_t v = plain(64, 64, 0, 0, 64, 64);
    grid(&v.hor_map, t.hor, 5, 5, 16, 16);
    grid(&v.ver_map, t.ver, 3, 5, 32, 16);
    return v;
  };
  struct Case {
    const char* what;
    void (*spoil)(warp_vector_t*);
  } cases[] = {
      {"is not inside the 128x128 pre-main buffer", [](warp_vector_t* v) { v->input_offset_x = 65; }},
      {"is not inside the 64x64 output", [](warp_vector_t* v) { v->output_offset_y = 1; }},
      {"unknown rotate_flip", [](warp_vector_t* v) { v->rotate_flip = 8; }},
      {"is not a power of two", [](warp_vector_t* v) { v->hor_map.col_spacing = 24; }},
      {"outside 2..32 x 2..48", [](warp_vector_t* v) { v->ver_map.rows = 49; }},
      {"does not cover", [](warp_vector_t* v) { v->ver_map.cols = 2; }},
      {"no table", [](warp_vector_t* v) { v->ver_map.addr = nullptr; }},
  };
  std::string err;
  warp_vector_t v = good();
  EXPECT_TRUE(check_vectors(&v, 1, 128, 128, 64, 64, &err)) << err;
  for (const Case& c : cases) {
    warp_vector_t bad = good();
    c.spoil(&bad);
    err.clear();
    EXPECT_FALSE(check_vectors(&bad, 1, 128, 128, 64, 64, &err)) << c.what;
    EXPECT_NE(err.find(c.what), std::string::npos) << err;
  }
  Image<uint8_t> src(128, 128, 3), dst(64, 64, 3, 7);
  warp_vector_t bad = good();
  bad.rotate_flip = 9;
  EXPECT_FALSE(run_engine(src, &bad, 1, &dst, &err));
  EXPECT_EQ(dst.data[0], 7) << "a refused record must not write";
}

TEST(WarpEngine, EightBitAreasOfAnyWidthMatchTheExactPathAndLeaveTheirSurroundings) {
  // Pixels are blended in pairs with a single one at a row's end, and a
  // wide store may run one byte past a pixel: odd and even widths, shrinks
  // and stretches, turned and mirrored, must give the exact path's values
  // (within a grey level) and leave every byte around the area alone.
  Image<uint8_t> src(40, 30, 3);
  Image<float> fsrc(40, 30, 3);
  for (size_t i = 0; i < src.data.size(); ++i) {
    src.data[i] = static_cast<uint8_t>((i * 37 + i / 7) % 256);
    fsrc.data[i] = src.data[i];
  }
  const int widths[] = {1, 2, 3, 4, 5, 17};
  const unsigned flags[] = {0u, unsigned{ROTATE_HFLIP | ROTATE_VFLIP}, unsigned{ROTATE_90 | ROTATE_HFLIP}};
  for (int w : widths)
    for (unsigned f : flags) {
      const bool turn = f & ROTATE_90;
      warp_vector_t v = plain(turn ? 9 : 13, turn ? 13 : 9, 3, 2, w, 11, f);
      v.output_offset_x = 1, v.output_offset_y = 1;
      Image<uint8_t> out(w + 2, 13, 3, 200);
      Image<float> exact(w + 2, 13, 3, 200.0f);
      std::string err;
      ASSERT_TRUE(run_engine(src, &v, 1, &out, &err)) << err;
      ASSERT_TRUE(run_engine(fsrc, &v, 1, &exact, &err)) << err;
      for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
          for (int k = 0; k < 3; ++k) {
            const bool inside = x >= 1 && x <= w && y >= 1 && y <= 11;
            const int got = out.at(x, y)[k];
            if (!inside)
              ASSERT_EQ(got, 200) << "width " << w << " flags " << f << " at " << x << "," << y;
            else
              ASSERT_NEAR(got, exact.at(x, y)[k], 1.0)
                  << "width " << w << " flags " << f << " at " << x << "," << y;
          }
    }
}

namespace {

// A small pseudo-random source, the same on every host.
struct Lcg {
  uint32_t s;
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
  int in(int lo, int hi) { return lo + static_cast<int>((next() >> 8) % static_cast<uint32_t>(hi - lo + 1)); }
};

uint64_t fnv1a(const std::vector<uint8_t>& bytes, uint64_t h) {
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Every rotate_flip over areas that shrink, stretch, keep their size, are
// one pixel wide or wide enough for every vector loop, with displacements
// from a fraction of a pixel to far off the rectangle (clamped), and a
// plain resize; the output picture larger than the area. Returns the digest
// of all outputs in order and checks that 3 threads give the same bytes.
uint64_t engine_digest(int channels) {
  struct Shape {
    int iw, ih, ow, oh, spacing;
    double reach;  // largest displacement, pixels
  } shapes[] = {{61, 47, 37, 29, 16, 0.4}, {23, 19, 57, 53, 32, 3.0},     {40, 30, 1, 9, 16, 37.0},
                {50, 41, 50, 41, 16, 6.0}, {150, 120, 203, 97, 64, 12.0}, {33, 27, 45, 20, 0, 0.0}};
  Lcg rng{12345u + static_cast<uint32_t>(channels)};
  Image<uint8_t> src(157, 131, channels);
  for (uint8_t& b : src.data) b = static_cast<uint8_t>(rng.next() >> 24);
  uint64_t h = 1469598103934665603ull;
  Tables t;
  for (const Shape& s : shapes)
    for (unsigned flags = 0; flags < 8; ++flags) {
      warp_vector_t v = plain(s.iw, s.ih, 5, 3, s.ow, s.oh, flags);
      v.output_offset_x = 2, v.output_offset_y = 1;
      if (s.spacing) {
        const int turned_h = (flags & ROTATE_90) ? s.iw : s.ih;
        const int inter_h = std::min(s.oh, turned_h);
        const int cols = std::min(32, (s.ow - 1) / s.spacing + 2);
        grid(&v.hor_map, t.hor, cols, std::min(48, (inter_h - 1) / 16 + 2), s.spacing, 16);
        grid(&v.ver_map, t.ver, cols, std::min(48, (s.oh - 1) / 16 + 2), s.spacing, 16);
        const int most = static_cast<int>(s.reach * 16);
        for (int r = 0; r < 48; ++r)
          for (int c = 0; c < 32; ++c) {
            put(t.hor, r, c, rng.in(-most, most) / 16.0);
            put(t.ver, r, c, rng.in(-most, most) / 16.0);
          }
      }
      Image<uint8_t> one(s.ow + 5, s.oh + 3, channels, 77), many = one;
      std::string err;
      EXPECT_TRUE(run_engine(src, &v, 1, &one, &err, 1)) << err;
      EXPECT_TRUE(run_engine(src, &v, 1, &many, &err, 3)) << err;
      EXPECT_EQ(one.data, many.data) << "area " << s.ow << "x" << s.oh << " flags " << flags;
      h = fnv1a(one.data, h);
    }
  return h;
}

}  // namespace

TEST(WarpEngine, EightBitOutputKeepsItsBytesOnEveryPathAndThreadCount) {
  // The bytes the 8-bit path has always made for these areas: a change of
  // its arithmetic, of a vector loop or of its bands shows here even when
  // it stays within a grey level of the exact path. Each channel count has
  // its own loops.
  // The wide loops, where the processor has them, and the portable ones.
  const uint64_t want[3] = {4976334718058469650ull, 3482729613088788618ull, 3845012963714519756ull};
  const bool wide = engine_wide_vectors(true);
  for (bool on : {wide, false}) {
    engine_wide_vectors(on);
    for (int ch = 1; ch <= 3; ++ch)
      EXPECT_EQ(engine_digest(ch), want[ch - 1]) << ch << " channels, wide loops " << (on ? "on" : "off");
  }
  engine_wide_vectors(true);
}

TEST(WarpEngine, APictureRenderedIntoItselfTakesItsAreasInOrder) {
  // Two areas, the second reading where the first writes: on one picture
  // the second sees the first one's output, as record after record would.
  Image<uint8_t> pic(64, 40, 3);
  for (size_t i = 0; i < pic.data.size(); ++i) pic.data[i] = static_cast<uint8_t>(i * 7 % 251);
  warp_vector_t v[2] = {plain(32, 40, 32, 0, 32, 40), plain(32, 40, 0, 0, 32, 40)};
  v[1].output_offset_x = 32;
  Image<uint8_t> want = pic;
  std::string err;
  for (const warp_vector_t& one : v) {
    const Image<uint8_t> before = want;
    ASSERT_TRUE(run_engine(before, &one, 1, &want, &err)) << err;
  }
  for (int threads : {1, 4}) {
    Image<uint8_t> got = pic;
    ASSERT_TRUE(run_engine(got, v, 2, &got, &err, threads)) << err;
    EXPECT_EQ(got.data, want.data) << threads << " threads";
  }
}
