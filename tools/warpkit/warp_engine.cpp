#include "warp_engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// 256-bit loops for the 8-bit path, compiled for AVX2 alone and taken only
// where the processor says it has it; elsewhere the loops below them run
// and give the same bytes.
#if defined(__x86_64__) && defined(__GNUC__)
#define WARP_ENGINE_AVX2 1
#include <immintrin.h>
#endif

namespace warpkit {
namespace {

bool host_has_avx2() {
#ifdef WARP_ENGINE_AVX2
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::atomic<bool> wide_vectors{host_has_avx2()};

// Workers kept for the life of the process: a preview runs the engine every
// frame, and starting threads for each would cost a good part of a frame.
// run(parts, helpers, fn) calls fn(0) .. fn(parts - 1) on the caller and at
// most `helpers` workers, which take parts as they come free, and returns
// when all are done; one run at a time. A pass ends only when its last part
// does, so parts are several per thread: a thread the machine holds up
// leaves fewer rows behind.
//
// A frame is two runs (a pass each) in quick succession, and a sleeping
// worker takes tens of microseconds to wake: workers look for the next run
// for a while before they sleep, and the caller for the last part's end.
class RowPool {
 public:
  static RowPool& get() {
    static RowPool pool;
    return pool;
  }
  void run(int parts, int helpers, const std::function<void(int)>& fn) {
    std::lock_guard<std::mutex> one_run(run_lock_);
    auto r = std::make_shared<Run>();
    r->fn = &fn;
    r->parts = parts;
    r->helpers = helpers;
    {
      std::lock_guard<std::mutex> g(m_);
      while (static_cast<int>(workers_.size()) < helpers) {
        const int index = static_cast<int>(workers_.size());
        workers_.emplace_back([this, index] { loop(index); });
      }
      current_ = r;
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    work(*r);
    for (int spin = 0; spin < kSpins && r->done.load(std::memory_order_acquire) != parts; ++spin) pause();
    std::unique_lock<std::mutex> g(m_);
    done_.wait(g, [&] { return r->done.load(std::memory_order_acquire) == parts; });
  }
  ~RowPool() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

 private:
  // One run's parts. A worker that wakes late finds every part taken and
  // touches nothing: `fn` is only called for a part not yet taken, which
  // the caller waits for.
  struct Run {
    const std::function<void(int)>* fn = nullptr;
    int parts = 0, helpers = 0;
    std::atomic<int> next{0}, done{0};
  };
  // About 50 microseconds of looking before sleeping.
  static constexpr int kSpins = 2000;
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }
  void work(Run& r) {
    for (int i; (i = r.next.fetch_add(1)) < r.parts;) {
      (*r.fn)(i);
      if (r.done.fetch_add(1, std::memory_order_acq_rel) + 1 == r.parts) {
        std::lock_guard<std::mutex> g(m_);
        done_.notify_all();
      }
    }
  }
  void loop(int index) {
    unsigned seen = 0;
    for (;;) {
      for (int spin = 0; spin < kSpins && generation_.load(std::memory_order_acquire) == seen; ++spin)
        pause();
      std::shared_ptr<Run> r;
      {
        std::unique_lock<std::mutex> g(m_);
        wake_.wait(g, [&] { return stop_ || generation_.load() != seen; });
        if (stop_) return;
        seen = generation_.load();
        // Workers beyond this run's count sit it out.
        if (index >= current_->helpers) continue;
        r = current_;
      }
      work(*r);
    }
  }
  std::mutex run_lock_, m_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  std::shared_ptr<Run> current_;
  std::atomic<unsigned> generation_{0};
  bool stop_ = false;
};

// One pass of one area as rows: fn(begin, end) makes rows begin .. end - 1.
struct PassRows {
  int rows;
  std::function<void(int, int)> fn;
};

// Runs the passes (of areas that do not write each other's bytes) on
// `threads` threads, each pass's rows in parts of at least 8 rows, about
// four parts a thread; one thread runs them whole, in order.
void run_passes(const std::vector<PassRows>& passes, int threads) {
  long long total = 0;
  for (const PassRows& p : passes) total += p.rows;
  if (threads <= 1 || total < 16) {
    for (const PassRows& p : passes) p.fn(0, p.rows);
    return;
  }
  const long long want = std::max<long long>(8, total / (4LL * threads));
  struct Part {
    int pass, begin, end;
  };
  std::vector<Part> parts;
  for (int i = 0; i < static_cast<int>(passes.size()); ++i) {
    const int n = passes[static_cast<size_t>(i)].rows;
    const int k = static_cast<int>(std::max<long long>(1, n / want));
    for (int j = 0; j < k; ++j)
      parts.push_back({i, static_cast<int>(static_cast<long long>(n) * j / k),
                       static_cast<int>(static_cast<long long>(n) * (j + 1) / k)});
  }
  const int helpers = std::min(threads, static_cast<int>(parts.size())) - 1;
  RowPool::get().run(static_cast<int>(parts.size()), helpers, [&](int i) {
    const Part& p = parts[static_cast<size_t>(i)];
    passes[static_cast<size_t>(p.pass)].fn(p.begin, p.end);
  });
}

bool power_of_two_spacing(int s) { return s >= 16 && s <= 512 && (s & (s - 1)) == 0; }

bool has_tables(const warp_vector_t& v) { return v.hor_map.addr != nullptr || v.ver_map.addr != nullptr; }

// Width and height of the input rectangle in the view's frame: a quarter
// turn swaps them.
int rotated_w(const warp_vector_t& v) { return (v.rotate_flip & ROTATE_90) ? v.input_height : v.input_width; }
int rotated_h(const warp_vector_t& v) { return (v.rotate_flip & ROTATE_90) ? v.input_width : v.input_height; }

// Rows of the horizontal pass's result.
int intermediate_h(const warp_vector_t& v) {
  return v.output_height < rotated_h(v) ? v.output_height : rotated_h(v);
}

bool check_map(const char* which, const warp_map_t& m, int width, int height, int index, std::string* err) {
  auto fail = [&](const std::string& why) {
    *err = "vector " + std::to_string(index) + ": " + which + " map: " + why;
    return false;
  };
  if (m.addr == nullptr) return fail("no table");
  if (m.cols < 2 || m.cols > WARP_MAP_MAX_COLS || m.rows < 2 || m.rows > WARP_MAP_MAX_ROWS)
    return fail("grid " + std::to_string(m.cols) + "x" + std::to_string(m.rows) + " outside 2..32 x 2..48");
  if (!power_of_two_spacing(m.col_spacing) || !power_of_two_spacing(m.row_spacing))
    return fail("spacing " + std::to_string(m.col_spacing) + "x" + std::to_string(m.row_spacing) +
                " is not a power of two from 16 to 512");
  if (static_cast<long>(m.cols - 1) * m.col_spacing < width - 1 ||
      static_cast<long>(m.rows - 1) * m.row_spacing < height - 1)
    return fail("grid does not cover its " + std::to_string(width) + "x" + std::to_string(height) + " pass");
  return true;
}

// Displacement of one map, interpolated bilinearly at pass position (x, y);
// evaluated one pass row at a time, since the row weight is shared.
class MapRow {
 public:
  MapRow(const warp_map_t& m) : m_(m), vals_(static_cast<size_t>(std::max(m.cols, 1)), 0.0) {}

  void set_row(double y) {
    if (m_.addr == nullptr) return;
    double g = y / m_.row_spacing;
    int r0 = std::min(std::max(static_cast<int>(g), 0), m_.rows - 2);  // g >= 0: pass rows are not negative
    double t = g - r0;
    for (int c = 0; c < m_.cols; ++c)
      vals_[static_cast<size_t>(c)] = (1 - t) * map_entry(m_, r0, c) + t * map_entry(m_, r0 + 1, c);
  }

  // The row's displacement at grid column c, as set_row left it.
  double value(int c) const { return vals_[static_cast<size_t>(c)]; }
  int spacing() const { return m_.col_spacing; }
  int cells() const { return m_.cols - 1; }

  double at(double x) const {
    if (m_.addr == nullptr) return 0.0;
    double g = x / m_.col_spacing;
    int c0 = std::min(std::max(static_cast<int>(g), 0), m_.cols - 2);
    double t = g - c0;
    return (1 - t) * vals_[static_cast<size_t>(c0)] + t * vals_[static_cast<size_t>(c0) + 1];
  }

 private:
  const warp_map_t& m_;
  std::vector<double> vals_;
};

// The geometry both passes of an area share: the input in the view's frame,
// the output, the intermediate's rows and the scales between them.
struct Passes {
  int win, hin, ow, oh, ih;
  unsigned flags;
  bool tables;
  double kx, ky_in, ky_out;
  int ex, ey;
};

// A position of the view's frame (a along the row, b down) back in the
// stored rectangle, clamped into it: mirrors about the edges, then the
// quarter turn.
inline void to_stored(const Passes& g, const warp_vector_t& v, double a, double b, double* sa, double* sb) {
  if (g.flags & ROTATE_HFLIP) a = g.win - a;
  if (g.flags & ROTATE_VFLIP) b = g.hin - b;
  if (g.flags & ROTATE_90) {
    double t = a;
    a = b;
    b = g.win - t;
  }
  *sa = std::min(std::max(a, 0.0), static_cast<double>(v.input_width - 1));
  *sb = std::min(std::max(b, 0.0), static_cast<double>(v.input_height - 1));
}

Passes passes_of(const warp_vector_t& v) {
  const int win = rotated_w(v), hin = rotated_h(v), ih = intermediate_h(v);
  return Passes{win,
                hin,
                v.output_width,
                v.output_height,
                ih,
                v.rotate_flip,
                has_tables(v),
                static_cast<double>(win) / v.output_width,
                static_cast<double>(hin) / ih,
                static_cast<double>(ih) / v.output_height,
                v.input_offset_x,
                v.input_offset_y};
}

// The exact path, in double precision: float pictures (where the engine
// samples, to the bit) and the reference the 8-bit path is measured against.
template <int CH>
void run_area_exact(const Image<float>& src, const warp_vector_t& v, Image<float>* dst) {
  constexpr int ch = CH;
  const Passes g = passes_of(v);
  const auto [win, hin, ow, oh, ih, flags, tables, kx, ky_in, ky_out, ex, ey] = g;

  // Horizontal pass.
  std::vector<float> inter(static_cast<size_t>(ow) * static_cast<size_t>(ih) * static_cast<size_t>(ch));
  MapRow hrow(v.hor_map);
  std::vector<double> disp(static_cast<size_t>(ow), 0.0);
  for (int r = 0; r < ih; ++r) {
    if (tables) {
      hrow.set_row(r);
      for (int x = 0; x < ow; ++x) disp[static_cast<size_t>(x)] = hrow.at(x);
    }
    const double bv = r * ky_in;  // row of the turned input
    for (int x = 0; x < ow; ++x) {
      double a, b;
      to_stored(g, v, x * kx + disp[static_cast<size_t>(x)], bv, &a, &b);
      int a0 = static_cast<int>(a), b0 = static_cast<int>(b);
      int a1 = std::min(a0 + 1, v.input_width - 1), b1 = std::min(b0 + 1, v.input_height - 1);
      double ta = a - a0, tb = b - b0;
      const float* p00 = src.at(ex + a0, ey + b0);
      const float* p10 = src.at(ex + a1, ey + b0);
      const float* p01 = src.at(ex + a0, ey + b1);
      const float* p11 = src.at(ex + a1, ey + b1);
      float* out = &inter[(static_cast<size_t>(r) * static_cast<size_t>(ow) + static_cast<size_t>(x)) *
                          static_cast<size_t>(ch)];
      for (int k = 0; k < ch; ++k) {
        double top = p00[k] + (static_cast<double>(p10[k]) - p00[k]) * ta;
        double bot = p01[k] + (static_cast<double>(p11[k]) - p01[k]) * ta;
        out[k] = static_cast<float>(top + (bot - top) * tb);
      }
    }
  }

  // Vertical pass.
  MapRow vrow(v.ver_map);
  for (int y = 0; y < oh; ++y) {
    if (tables) {
      vrow.set_row(y);
      for (int x = 0; x < ow; ++x) disp[static_cast<size_t>(x)] = vrow.at(x);
    }
    for (int x = 0; x < ow; ++x) {
      double rr = y * ky_out + disp[static_cast<size_t>(x)];
      rr = std::min(std::max(rr, 0.0), static_cast<double>(ih - 1));
      int r0 = static_cast<int>(rr);
      int r1 = std::min(r0 + 1, ih - 1);
      double t = rr - r0;
      const float* p0 = &inter[(static_cast<size_t>(r0) * static_cast<size_t>(ow) + static_cast<size_t>(x)) *
                               static_cast<size_t>(ch)];
      const float* p1 = &inter[(static_cast<size_t>(r1) * static_cast<size_t>(ow) + static_cast<size_t>(x)) *
                               static_cast<size_t>(ch)];
      float* out = dst->at(v.output_offset_x + x, v.output_offset_y + y);
      for (int k = 0; k < ch; ++k)
        out[k] = static_cast<float>(p0[k] + (static_cast<double>(p1[k]) - p0[k]) * t);
    }
  }
}

// The 8-bit path, in integers as the hardware computes: positions with
// kFrac fraction bits, weights out of kOne. Exact to 1/4096 pixel, so each
// sample lies within one grey level of the exact path's value.
constexpr int kFrac = 11;
constexpr int kOne = 1 << kFrac;
constexpr int kMask = kOne - 1;

// A pixel position clamped into 0 .. max and made fixed-point.
inline int fixed_pos(double p, double max) {
  p = std::min(std::max(p, 0.0), max);
  return static_cast<int>(p * kOne + 0.5);
}

// The line a pass row's positions follow across grid cell c (cs pixels
// from x0 = c * cs): start + i * inc at pixel x0 + i, the resize plus the
// map's displacement, which is linear within a cell. One function for
// every loop that makes positions, so that they all round alike.
inline void cell_line(const MapRow& map, bool tables, int cs, int c, double scale, double base, bool mirror,
                      double about, double* start_out, double* inc_out) {
  const int x0 = c * cs;
  double start = base + x0 * scale, inc = scale;
  if (tables) {
    const int cc = std::min(c, map.cells() - 1);  // the last cell's line reaches its far grid point
    const double d0 = map.value(cc), step = (map.value(cc + 1) - d0) / cs;
    start += d0 + (x0 - cc * cs) * step;
    inc += step;
  }
  if (mirror) start = about - start, inc = -inc;
  *start_out = start;
  *inc_out = inc;
}

// Pass positions of one row, fixed-point and clamped to 0 .. max:
// x * scale + base plus the map's displacement at (x, row), or with
// `mirror` that position taken from `about`. Within a grid cell the
// displacement is linear in x, so each cell is one start value and one
// step, and its loop vectorises.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Wider vectors where the machine has them: the position loops are a fifth
// of a frame.
__attribute__((target_clones("avx2", "default")))
#endif
void row_positions(const MapRow& map, bool tables, int width, double scale, double base, bool mirror, double about,
                   double max, int32_t* out) {
  const int cs = tables ? map.spacing() : width;
  for (int c = 0; c * cs < width; ++c) {
    const int x0 = c * cs;
    const int n = std::min(width, x0 + cs) - x0;
    double start, inc;
    cell_line(map, tables, cs, c, scale, base, mirror, about, &start, &inc);
    int32_t* o = out + x0;
    for (int i = 0; i < n; ++i) o[i] = fixed_pos(start + i * inc, max);
  }
}

// The horizontal pass's line holds the blend of two stored rows with
// kLineFrac fraction bits: 16-bit samples (at most 255 << 7), which the
// pixel blend below multiplies in pairs.
constexpr int kLineFrac = 7;
inline int16_t line_sample(uint8_t a, uint8_t b, int32_t w) {
  return static_cast<int16_t>((a * (kOne - w) + b * w + (1 << (kFrac - kLineFrac - 1))) >>
                              (kFrac - kLineFrac));
}

// A whole stored row blended into the line: line_sample over n samples, by
// SSE2 eight at a time where it is there.
#ifdef WARP_ENGINE_AVX2
// blend_line sixteen samples at a time; returns how many it made.
__attribute__((target("avx2"))) int blend_line_avx2(const uint8_t* a, const uint8_t* b, int32_t w, int n,
                                                    int16_t* line) {
  int i = 0;
  if (w == 0) {
    for (; i + 16 <= n; i += 16) {
      const __m256i va = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i), _mm256_slli_epi16(va, kLineFrac));
    }
    return i;
  }
  const __m256i weights = _mm256_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(w) << 16) | static_cast<uint32_t>(kOne - w)));
  const __m256i round = _mm256_set1_epi32(1 << (kFrac - kLineFrac - 1));
  for (; i + 16 <= n; i += 16) {
    const __m256i va = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
    const __m256i vb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    // Pairs within each 128-bit half, and the pack puts them back in order.
    const __m256i lo =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), weights), round),
                          kFrac - kLineFrac);
    const __m256i hi =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), weights), round),
                          kFrac - kLineFrac);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i), _mm256_packs_epi32(lo, hi));
  }
  return i;
}
#endif

void blend_line(const uint8_t* a, const uint8_t* b, int32_t w, int n, int16_t* line, bool wide) {
  int i = 0;
#ifdef WARP_ENGINE_AVX2
  if (wide) i = blend_line_avx2(a, b, w, n, line);
#else
  (void)wide;
#endif
  if (w == 0) {
    // On a stored row exactly (every row when the area keeps its height):
    // the row itself, the same bits as the blend.
    for (; i < n; ++i) line[i] = static_cast<int16_t>(a[i] << kLineFrac);
    return;
  }
#ifdef __SSE2__
  const __m128i z = _mm_setzero_si128();
  const __m128i weights = _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(w) << 16) | static_cast<uint32_t>(kOne - w)));
  const __m128i round = _mm_set1_epi32(1 << (kFrac - kLineFrac - 1));
  for (; i + 8 <= n; i += 8) {
    const __m128i va = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i)), z);
    const __m128i vb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i)), z);
    const __m128i lo = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(va, vb), weights), round), kFrac - kLineFrac);
    const __m128i hi = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(va, vb), weights), round), kFrac - kLineFrac);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), _mm_packs_epi32(lo, hi));
  }
#endif
  for (; i < n; ++i) line[i] = line_sample(a[i], b[i], w);
}

// A blend's two weights in one word, (w << 16) | (kOne - w): the pair
// SSE2's multiply-add of 16-bit pairs takes, made once per pixel in the
// position loops instead of in the pixel loop.
inline int32_t weight_pair(int32_t w) {
  return static_cast<int32_t>((static_cast<uint32_t>(w) << 16) | static_cast<uint32_t>(kOne - w));
}

// Where each pixel of a pass row reads and with what weights: `off` is the
// first tap's offset in samples (position's whole part * mul + x * step),
// `wts` the weight pair of its fraction. One plain loop over the row, which
// the compiler vectorises, so the pixel loop below only loads. Offsets are
// 32-bit, eight to a vector; areas_fit_offsets keeps them from overflowing.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void row_taps(const int32_t* fix, int n, int32_t mul, int32_t step, int32_t* off, int32_t* wts) {
  for (int x = 0; x < n; ++x) {
    off[x] = (fix[x] >> kFrac) * mul + x * step;
    wts[x] = weight_pair(fix[x] & kMask);
  }
}

// The vertical pass's 256-bit loop weighs a pixel by w << 4 (w below kOne,
// so it fits 15 bits) in both halves of the word: p0 + (((p1 - p0) * w +
// kOne / 2) >> kFrac) is the pair blend's value to the bit (p0 * kOne is a
// multiple of kOne), and it is one rounding multiply of 16-bit lanes.
inline int32_t weight_scaled(int32_t w) { return (w << 4) * 0x10001; }

#ifdef WARP_ENGINE_AVX2
// row_positions and row_taps in one loop, eight pixels at a time, to the
// same bits: positions are taken in 1/kOne pixel from the start, since a
// power of two scales a double without rounding (start * kOne + i * (inc *
// kOne) rounds as (start + i * inc) * kOne does); no fused multiply-add,
// which this target does not have; and the clamp only on cells that leave
// 0 .. max, which, the positions being monotonic in i, their ends tell.
// The weights as weight_pair or, with `scaled`, weight_scaled.
__attribute__((target("avx2"))) void row_taps_avx2(const MapRow& map, bool tables, int width, double scale,
                                                   double base, bool mirror, double about, double max,
                                                   int32_t mul, int32_t step, bool scaled, int32_t* off,
                                                   int32_t* wts) {
  const int cs = tables ? map.spacing() : width;
  const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(max * kOne), half = _mm256_set1_pd(0.5),
                four = _mm256_set1_pd(4.0), eight = _mm256_set1_pd(8.0);
  const __m256i vmul = _mm256_set1_epi32(mul), mask = _mm256_set1_epi32(kMask),
                vone = _mm256_set1_epi32(kOne), both = _mm256_set1_epi32(0x10001),
                step8 = _mm256_set1_epi32(8 * step);
  // Each cell's line first, all of them, so that their divisions overlap
  // instead of each holding up its cell's loop. A grid has at most 32
  // columns, so at most 32 cells (one without tables).
  double starts[WARP_MAP_MAX_COLS], incs[WARP_MAP_MAX_COLS];
  bool insides[WARP_MAP_MAX_COLS];
  const int cells = (width + cs - 1) / cs;
  for (int c = 0; c < cells; ++c) {
    const int x0 = c * cs;
    const int n = std::min(width, x0 + cs) - x0;
    double start, inc;
    cell_line(map, tables, cs, c, scale, base, mirror, about, &start, &inc);
    const double last = start + (n - 1) * inc;
    starts[c] = start, incs[c] = inc;
    insides[c] = std::min(start, last) >= 0.0 && std::max(start, last) <= max;
  }
  for (int c = 0; c < cells; ++c) {
    const int x0 = c * cs;
    const int n = std::min(width, x0 + cs) - x0;
    const double start = starts[c], inc = incs[c];
    const bool inside = insides[c];
    const __m256d vstart = _mm256_set1_pd(start * kOne), vinc = _mm256_set1_pd(inc * kOne);
    __m256d i0 = _mm256_setr_pd(0, 1, 2, 3);
    __m256i xs =
        _mm256_mullo_epi32(_mm256_add_epi32(_mm256_set1_epi32(x0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                           _mm256_set1_epi32(step));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
      __m256d p0 = _mm256_add_pd(vstart, _mm256_mul_pd(i0, vinc));
      __m256d p1 = _mm256_add_pd(vstart, _mm256_mul_pd(_mm256_add_pd(i0, four), vinc));
      if (!inside) {
        p0 = _mm256_min_pd(_mm256_max_pd(p0, zero), top);
        p1 = _mm256_min_pd(_mm256_max_pd(p1, zero), top);
      }
      const __m256i fix = _mm256_set_m128i(_mm256_cvttpd_epi32(_mm256_add_pd(p1, half)),
                                           _mm256_cvttpd_epi32(_mm256_add_pd(p0, half)));
      const __m256i o = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(fix, kFrac), vmul), xs);
      const __m256i w = _mm256_and_si256(fix, mask);
      const __m256i wt = scaled ? _mm256_mullo_epi32(_mm256_slli_epi32(w, 4), both)
                                : _mm256_or_si256(_mm256_slli_epi32(w, 16), _mm256_sub_epi32(vone, w));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(off + x0 + i), o);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(wts + x0 + i), wt);
      i0 = _mm256_add_pd(i0, eight);
      xs = _mm256_add_epi32(xs, step8);
    }
    for (; i < n; ++i) {
      const int32_t f = fixed_pos(start + i * inc, max);
      off[x0 + i] = (f >> kFrac) * mul + (x0 + i) * step;
      wts[x0 + i] = scaled ? weight_scaled(f & kMask) : weight_pair(f & kMask);
    }
  }
}
#endif

// One output pixel: p0 * (1 - w) + p1 * w rounded to 8 bits, `wp` the
// weight pair of w in kFrac bits, the samples carrying SHIFT - kFrac
// fraction bits of their own. Three channels (every frame the tools render)
// take SSE2's multiply-add of 16-bit pairs, all channels at once; the
// arithmetic is the same either way, to the bit. With `spill` the pixel may
// be stored as four bytes, the fourth overwriting a byte that is written
// again later.
#ifdef __SSE2__
// Three channels of p0 and p1 (and a fourth that is never stored) as 16-bit
// lanes, in the low half of the results.
template <typename S>
inline void load_taps(const S* p0, const S* p1, __m128i* a, __m128i* b) {
  if constexpr (sizeof(S) == 1) {
    int32_t ua, ub;
    memcpy(&ua, p0, 4);
    memcpy(&ub, p1, 4);
    const __m128i z = _mm_setzero_si128();
    *a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(ua), z);
    *b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(ub), z);
  } else {
    *a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0));
    *b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1));
  }
}

// p0 * (1 - w) + p1 * w per 32-bit lane of pairs (p0, p1), rounded, shifted.
template <int SHIFT>
inline __m128i weigh(__m128i pairs, int32_t wp) {
  const __m128i sum =
      _mm_add_epi32(_mm_madd_epi16(pairs, _mm_set1_epi32(wp)), _mm_set1_epi32(1 << (SHIFT - 1)));
  return _mm_srai_epi32(sum, SHIFT);
}
#endif

template <int CH, int SHIFT, bool spill = false, typename S>
inline void blend_pixel(uint8_t* out, const S* p0, const S* p1, int32_t wp) {
#ifdef __SSE2__
  if constexpr (CH == 3) {
    __m128i a, b;
    load_taps(p0, p1, &a, &b);
    __m128i sum = weigh<SHIFT>(_mm_unpacklo_epi16(a, b), wp);
    sum = _mm_packs_epi32(sum, sum);
    const uint32_t px = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
    if constexpr (spill) {
      memcpy(out, &px, 4);
      return;
    }
    out[0] = static_cast<uint8_t>(px);
    out[1] = static_cast<uint8_t>(px >> 8);
    out[2] = static_cast<uint8_t>(px >> 16);
    return;
  }
#endif
  const int32_t w1 = static_cast<int32_t>(static_cast<uint32_t>(wp) >> 16), w0 = wp & 0xffff;
  for (int k = 0; k < CH; ++k)
    out[k] = static_cast<uint8_t>((p0[k] * w0 + p1[k] * w1 + (1 << (SHIFT - 1))) >> SHIFT);
}

// A pass row of n pixels: pixel x blends base[off[x]] and the sample `next`
// further on with weights wts[x]. The second tap is always read, so the
// buffer behind `base` needs one tap of slack past its last sample; where a
// position is clamped to that last sample its weight is zero and the slack
// never counts. Three channels go two pixels at a time: one multiply-add,
// shift and pack serve both, which is most of a pixel's work. Every pixel
// but the last may spill its fourth byte into the next one, written after
// it; with `spill_last` the last one may too (a row of a buffer with slack,
// made in order).
template <int CH, int SHIFT, bool spill_last, typename S>
inline void blend_row(uint8_t* out, int n, const S* base, ptrdiff_t next, const int32_t* off,
                      const int32_t* wts) {
  int x = 0;
#ifdef __SSE2__
  if constexpr (CH == 3) {
    for (; x + 2 < n; x += 2) {
      const S* p = base + off[x];
      const S* q = base + off[x + 1];
      __m128i a0, b0, a1, b1;
      load_taps(p, p + next, &a0, &b0);
      load_taps(q, q + next, &a1, &b1);
      const __m128i a = _mm_unpacklo_epi64(a0, a1), b = _mm_unpacklo_epi64(b0, b1);
      const __m128i lo = weigh<SHIFT>(_mm_unpacklo_epi16(a, b), wts[x]);
      const __m128i hi = weigh<SHIFT>(_mm_unpackhi_epi16(a, b), wts[x + 1]);
      const __m128i sum = _mm_packs_epi32(lo, hi);
      const __m128i px = _mm_packus_epi16(sum, sum);
      const uint32_t px0 = static_cast<uint32_t>(_mm_cvtsi128_si32(px));
      const uint32_t px1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_epi64(px, 32)));
      // The second pixel's store overwrites the first one's spilled byte.
      memcpy(out + x * 3, &px0, 4);
      memcpy(out + x * 3 + 3, &px1, 4);
    }
  }
#endif
  for (; x + 1 < n; ++x)
    blend_pixel<CH, SHIFT, true>(out + x * CH, base + off[x], base + off[x] + next, wts[x]);
  if (x < n) blend_pixel<CH, SHIFT, spill_last>(out + x * CH, base + off[x], base + off[x] + next, wts[x]);
}

#ifdef WARP_ENGINE_AVX2
// Three-channel pass rows eight pixels at a time. Each pixel is computed in
// four 16- or 32-bit lanes (its fourth lane is the next pixel's first byte
// and is dropped), the eight are packed back in order and stored as two
// runs of twelve bytes whose last four bytes spill ahead and are written
// again by the next pixels; the loops stop where that spill would leave
// the row, and blend_row makes the rest. They return how many pixels they
// made.

// Byte order that drops every fourth byte of each 128-bit half.
__attribute__((target("avx2"))) inline __m256i drop_fourth_bytes() {
  return _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10,
                          12, 13, 14, -1, -1, -1, -1);
}

__attribute__((target("avx2"))) inline void store_twice_twelve(uint8_t* out, __m256i px) {
  px = _mm256_shuffle_epi8(px, drop_fourth_bytes());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(px));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(px, 1));
}

// The horizontal pass: a pixel's two taps are six neighbouring samples of
// the line, one 128-bit load, put in (first, second) pairs for the
// multiply-add by the weight pair.
__attribute__((target("avx2"))) int blend_row_h3_avx2(uint8_t* out, int n, const int16_t* line,
                                                      const int32_t* off, const int32_t* wts) {
  constexpr int shift = kLineFrac + kFrac;
  const __m256i pairs = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, 12, 13, 14, 15, 0, 1, 6, 7, 2,
                                         3, 8, 9, 4, 5, 10, 11, 12, 13, 14, 15);
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  int x = 0;
  for (; x + 10 <= n; x += 8) {
    // Pixel x + j in the low half and x + j + 4 in the high half: the packs
    // below then leave pixels x .. x + 3 in the low half, in order. Taps
    // and weights are broadcast from memory and blended (as in
    // load_eight_pixels).
    __m256i v[4];
    for (int j = 0; j < 4; ++j) {
      const __m256i t = _mm256_blend_epi32(
          _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + off[x + j]))),
          _mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + off[x + j + 4]))),
          0xf0);
      const __m256i wj =
          _mm256_blend_epi32(_mm256_set1_epi32(wts[x + j]), _mm256_set1_epi32(wts[x + j + 4]), 0xf0);
      v[j] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(t, pairs), wj), round),
                               shift);
    }
    store_twice_twelve(out + x * 3,
                       _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3])));
  }
  return x;
}

// The vertical pass: each pixel's four bytes of the two rows, and p0 +
// (p1 - p0) * w by one rounding multiply (weight_scaled). Makes the whole
// row, since its weights are not blend_row's. The bytes are loaded one
// pixel at a time: the processor's gather is slower than the loads.
__attribute__((target("avx2"))) inline __m256i load_eight_pixels(const uint8_t* base, const int32_t* off) {
  // Each pixel broadcast straight from memory and blended into its lane:
  // loads and blends, where inserts and unpacks would all queue for the
  // few units that shuffle.
  auto px = [&](int j) __attribute__((target("avx2"))) {
    int32_t v;
    memcpy(&v, base + off[j], 4);
    return _mm256_set1_epi32(v);
  };
  const __m256i p01 = _mm256_blend_epi32(px(0), px(1), 0x02), p23 = _mm256_blend_epi32(px(2), px(3), 0x08);
  const __m256i p45 = _mm256_blend_epi32(px(4), px(5), 0x20), p67 = _mm256_blend_epi32(px(6), px(7), 0x80);
  return _mm256_blend_epi32(_mm256_blend_epi32(p01, p23, 0x0c), _mm256_blend_epi32(p45, p67, 0xc0), 0xf0);
}

__attribute__((target("avx2"))) void blend_row_v3_avx2(uint8_t* out, int n, const uint8_t* base,
                                                       ptrdiff_t next, const int32_t* off,
                                                       const int32_t* wts) {
  const __m256i z = _mm256_setzero_si256();
  int x = 0;
  for (; x + 10 <= n; x += 8) {
    // The next output row reads mostly these rows and the one below them,
    // which nothing else brings in ahead of its loads.
    _mm_prefetch(reinterpret_cast<const char*>(base + off[x] + 2 * next), _MM_HINT_T0);
    const __m256i a = load_eight_pixels(base, off + x);
    const __m256i b = load_eight_pixels(base + next, off + x);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wts + x));
    const __m256i alo = _mm256_unpacklo_epi8(a, z), ahi = _mm256_unpackhi_epi8(a, z);
    const __m256i blo = _mm256_unpacklo_epi8(b, z), bhi = _mm256_unpackhi_epi8(b, z);
    const __m256i lo =
        _mm256_add_epi16(alo, _mm256_mulhrs_epi16(_mm256_sub_epi16(blo, alo), _mm256_unpacklo_epi32(w, w)));
    const __m256i hi =
        _mm256_add_epi16(ahi, _mm256_mulhrs_epi16(_mm256_sub_epi16(bhi, ahi), _mm256_unpackhi_epi32(w, w)));
    store_twice_twelve(out + x * 3, _mm256_packus_epi16(lo, hi));
  }
  // The rest with the same weights, one byte at a time.
  for (; x < n; ++x) {
    const uint8_t* p0 = base + off[x];
    const int32_t w = wts[x] & 0xffff;
    for (int k = 0; k < 3; ++k)
      out[x * 3 + k] = static_cast<uint8_t>(p0[k] + (((p0[next + k] - p0[k]) * w + (1 << 14)) >> 15));
  }
}
#endif

template <int CH>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void area_8bit(const Image<uint8_t>& src, const warp_vector_t& v, Image<uint8_t>* dst,
               std::vector<uint8_t>& inter_buf, PassRows* hor, PassRows* ver) {
  constexpr int ch = CH;
  // Plain copies, not a structured binding: the row lambdas below keep
  // them, and not every compiler lets a lambda take a binding.
  const Passes g = passes_of(v);
  const int win = g.win, hin = g.hin, ow = g.ow, oh = g.oh, ih = g.ih, ex = g.ex, ey = g.ey;
  const unsigned flags = g.flags;
  const bool tables = g.tables;
  const double kx = g.kx, ky_in = g.ky_in, ky_out = g.ky_out;
  const bool turned = (flags & ROTATE_90) != 0;

  // Along a row of the horizontal pass one stored coordinate is fixed (the
  // row b, or with a quarter turn the column a) and the other varies. The
  // two stored lines at the fixed coordinate are blended once into `line`,
  // which each output pixel then reads at its varying position: two taps
  // per pixel instead of four.
  const int line_len = turned ? v.input_height : v.input_width;
  const int fixed_len = turned ? v.input_width : v.input_height;
  const ptrdiff_t along = turned ? static_cast<ptrdiff_t>(src.width) * ch : ch;   // step along the line
  const ptrdiff_t across = turned ? ch : static_cast<ptrdiff_t>(src.width) * ch;  // step to the next line
  // Varying position from the view's position av: a = av (mirrored), or
  // with the turn b = win - a.
  const bool reversed = ((flags & ROTATE_HFLIP) != 0) != turned;

  // The intermediate (the caller's, kept between calls) is shared by the
  // bands; each thread keeps its own line and row positions.
  // One tap of slack after the line and one row after the intermediate:
  // the pixel loops read a pixel's second tap without asking whether it is
  // the last (there its weight is zero), and their wide loads read a fourth
  // channel.
  const size_t stride = static_cast<size_t>(ow) * ch;
  inter_buf.resize(std::max(inter_buf.size(), stride * (static_cast<size_t>(ih) + 1) + 4));
  // Plain pointers: stores of bytes may alias anything, and the vectors'
  // own pointers would be reloaded after every one.
  uint8_t* const inter = inter_buf.data();
  const uint8_t* const base = src.at(ex, ey);

  struct scratch {
    int16_t* line;
    int32_t *fix, *wts, *off;
  };
  auto band_scratch = [=]() {
    thread_local std::vector<int16_t> line_buf;
    thread_local std::vector<int32_t> fix_buf, wts_buf, off_buf;
    line_buf.resize(std::max(line_buf.size(), (static_cast<size_t>(line_len) + 1) * ch + 4));
    fix_buf.resize(std::max(fix_buf.size(), static_cast<size_t>(ow)));
    wts_buf.resize(std::max(wts_buf.size(), static_cast<size_t>(ow)));
    off_buf.resize(std::max(off_buf.size(), static_cast<size_t>(ow)));
    return scratch{line_buf.data(), fix_buf.data(), wts_buf.data(), off_buf.data()};
  };

  // Where the processor has AVX2 the positions are made in one loop with
  // the taps, and three-channel rows (every frame the tools render) take
  // the 256-bit pixel loops; the vertical one wants its weights scaled.
  const bool wide = wide_vectors.load(std::memory_order_relaxed);
  [[maybe_unused]] const bool wide3 = wide && CH == 3;
  auto hor_taps = [=](const MapRow& hrow, const scratch& sc) {
#ifdef WARP_ENGINE_AVX2
    if (wide) {
      row_taps_avx2(hrow, tables, ow, kx, 0.0, reversed, win, line_len - 1, ch, 0, false, sc.off, sc.wts);
      return;
    }
#endif
    row_positions(hrow, tables, ow, kx, 0.0, reversed, win, line_len - 1, sc.fix);
    row_taps(sc.fix, ow, ch, 0, sc.off, sc.wts);
  };
  auto ver_taps = [=](const MapRow& vrow, int y, const scratch& sc) {
#ifdef WARP_ENGINE_AVX2
    if (wide) {
      row_taps_avx2(vrow, tables, ow, 0.0, y * ky_out, false, 0.0, ih - 1, static_cast<int32_t>(stride), ch,
                    wide3, sc.off, sc.wts);
      return;
    }
#endif
    row_positions(vrow, tables, ow, 0.0, y * ky_out, false, 0.0, ih - 1, sc.fix);
    row_taps(sc.fix, ow, static_cast<int32_t>(stride), ch, sc.off, sc.wts);
  };

  // The passes as rows, run by the caller once every area's are made; they
  // keep copies of what they read, and the record with its map pointers.
  *hor = PassRows{ih, [=](int r_begin, int r_end) {
                    const scratch sc = band_scratch();
                    int16_t* const line = sc.line;
                    MapRow hrow(v.hor_map);
                    for (int r = r_begin; r < r_end; ++r) {
                      double fixed = r * ky_in;
                      if (flags & ROTATE_VFLIP) fixed = hin - fixed;
                      const int fb = fixed_pos(fixed, fixed_len - 1);
                      const int b0 = fb >> kFrac;
                      const int32_t wb = fb & kMask;
                      const int b1 = std::min(b0 + 1, fixed_len - 1);
                      const uint8_t* l0 = base + b0 * across;
                      const uint8_t* l1 = base + b1 * across;
                      if (!turned) {
                        // The stored row itself: contiguous.
                        blend_line(l0, l1, wb, line_len * ch, line, wide);
                      } else {
                        for (int i = 0; i < line_len; ++i)
#pragma GCC unroll 4
                          for (int k = 0; k < ch; ++k)
                            line[i * ch + k] = line_sample(l0[i * along + k], l1[i * along + k], wb);
                      }

                      if (tables) hrow.set_row(r);
                      hor_taps(hrow, sc);
                      // Rows of a band are made in order and the buffer has slack: a
                      // pixel's spilled byte is the next pixel's (or the next row's) first,
                      // written after it. A band's last row is stored exactly, since the
                      // next row belongs to another band that may have written it already.
                      uint8_t* out_row = inter + static_cast<size_t>(r) * stride;
                      int x = 0;
#ifdef WARP_ENGINE_AVX2
                      if (wide3) x = blend_row_h3_avx2(out_row, ow, line, sc.off, sc.wts);
#endif
                      if (r + 1 < r_end)
                        blend_row<CH, kLineFrac + kFrac, true>(out_row + x * ch, ow - x, line, ch, sc.off + x,
                                                               sc.wts + x);
                      else
                        blend_row<CH, kLineFrac + kFrac, false>(out_row + x * ch, ow - x, line, ch,
                                                                sc.off + x, sc.wts + x);
                    }
                  }};

  // Vertical pass, once the whole intermediate is made: each output pixel
  // blends two rows of its own column.
  *ver = PassRows{oh, [=](int y_begin, int y_end) {
                    const scratch sc = band_scratch();
                    MapRow vrow(v.ver_map);
                    for (int y = y_begin; y < y_end; ++y) {
                      if (tables) vrow.set_row(y);
                      ver_taps(vrow, y, sc);
                      // The output belongs to the caller: its last pixel of the row is
                      // stored exactly, the others may spill into their right neighbour.
                      uint8_t* out_row = dst->at(v.output_offset_x, v.output_offset_y + y);
#ifdef WARP_ENGINE_AVX2
                      if (wide3) {
                        blend_row_v3_avx2(out_row, ow, inter, static_cast<ptrdiff_t>(stride), sc.off, sc.wts);
                        continue;
                      }
#endif
                      blend_row<CH, kFrac, false>(out_row, ow, inter, static_cast<ptrdiff_t>(stride), sc.off,
                                                  sc.wts);
                    }
                  }};
}

bool outputs_overlap(const warp_vector_t& a, const warp_vector_t& b) {
  return a.output_offset_x < b.output_offset_x + b.output_width &&
         b.output_offset_x < a.output_offset_x + a.output_width &&
         a.output_offset_y < b.output_offset_y + b.output_height &&
         b.output_offset_y < a.output_offset_y + a.output_height;
}

// Every area's horizontal pass at once (they read the source and write
// their own intermediates), then the vertical passes: at once where no two
// areas write the same pixels, else one area after another in record order,
// so that a later area's pixels win as they would one by one. Two waits for
// the workers a frame instead of two an area.
void run_8bit(const Image<uint8_t>& src, const warp_vector_t* vectors, int count, Image<uint8_t>* dst,
              int threads) {
  // Scratch kept between calls: a frame's intermediates are megabytes, and
  // fresh zeroed pages for them every frame would cost more than the passes.
  thread_local std::vector<uint8_t> inter_bufs[4];
  std::vector<PassRows> hor(static_cast<size_t>(count)), ver(static_cast<size_t>(count));
  bool overlap = false;
  for (int i = 0; i < count; ++i) {
    auto* h = &hor[static_cast<size_t>(i)];
    auto* v = &ver[static_cast<size_t>(i)];
    switch (src.channels) {
      case 1:
        area_8bit<1>(src, vectors[i], dst, inter_bufs[i], h, v);
        break;
      case 2:
        area_8bit<2>(src, vectors[i], dst, inter_bufs[i], h, v);
        break;
      default:
        area_8bit<3>(src, vectors[i], dst, inter_bufs[i], h, v);
        break;
    }
    for (int j = 0; j < i; ++j) overlap = overlap || outputs_overlap(vectors[i], vectors[j]);
  }
  // A caller that renders a picture into itself reads, for each area, what
  // the areas before it wrote: there the areas stay one after another.
  if (src.data.data() == dst->data.data()) {
    for (int i = 0; i < count; ++i) {
      run_passes({hor[static_cast<size_t>(i)]}, threads);
      run_passes({ver[static_cast<size_t>(i)]}, threads);
    }
    return;
  }
  run_passes(hor, threads);
  if (!overlap) {
    run_passes(ver, threads);
    return;
  }
  for (const PassRows& p : ver) run_passes({p}, threads);
}

// The 8-bit path addresses its line and intermediate (with their slack)
// by 32-bit offsets. Areas with a map always fit (a grid spans at most
// 15872 x 24064 pixels); a plain resize beyond that is refused, not wrapped.
bool areas_fit_offsets(const warp_vector_t* vectors, int count, int ch, std::string* err) {
  for (int i = 0; i < count; ++i) {
    const warp_vector_t& v = vectors[i];
    const long long line = (static_cast<long long>(std::max(v.input_width, v.input_height)) + 1) * ch + 4;
    const long long inter = static_cast<long long>(v.output_width) * ch * (intermediate_h(v) + 1) + 4;
    if (std::max(line, inter) > INT32_MAX) {
      *err = "vector " + std::to_string(i) + ": area " + std::to_string(v.output_width) + "x" +
             std::to_string(v.output_height) +
             " is too large for the 8-bit engine (2 GiB of intermediate at most)";
      return false;
    }
  }
  return true;
}

template <typename T>
bool run(const Image<T>& src, const warp_vector_t* vectors, int count, Image<T>* dst, std::string* err,
         int threads) {
  if (src.channels != dst->channels) {
    *err = "source and output have different channel counts";
    return false;
  }
  if (src.channels < 1 || src.channels > 3) {
    *err = "pictures of 1 to 3 channels only";
    return false;
  }
  if (!check_vectors(vectors, count, src.width, src.height, dst->width, dst->height, err)) return false;
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (!areas_fit_offsets(vectors, count, src.channels, err)) return false;
  }
  if constexpr (std::is_same_v<T, uint8_t>) {
    run_8bit(src, vectors, count, dst, threads);
  } else {
    for (int i = 0; i < count; ++i) {
      switch (src.channels) {
        case 1:
          run_area_exact<1>(src, vectors[i], dst);
          break;
        case 2:
          run_area_exact<2>(src, vectors[i], dst);
          break;
        default:
          run_area_exact<3>(src, vectors[i], dst);
          break;
      }
    }
  }
  return true;
}

}  // namespace

double map_entry(const warp_map_t& map, int row, int col) {
  // Little-endian by the bytes, whatever the host's own order.
  const auto* b = reinterpret_cast<const unsigned char*>(map.addr);
  size_t off = (static_cast<size_t>(row) * WARP_MAP_MAX_COLS + static_cast<size_t>(col)) * 2;
  auto raw = static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
  return static_cast<int16_t>(raw) / 16.0;
}

bool check_vectors(const warp_vector_t* vectors, int count, int src_w, int src_h, int dst_w, int dst_h,
                   std::string* err) {
  if (count < 0 || count > 4 || (count > 0 && vectors == nullptr)) {
    *err = "bad vector count " + std::to_string(count);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const warp_vector_t& v = vectors[i];
    const std::string at = "vector " + std::to_string(i) + ": ";
    if (v.input_width <= 0 || v.input_height <= 0 || v.input_offset_x < 0 || v.input_offset_y < 0 ||
        static_cast<long>(v.input_offset_x) + v.input_width > src_w ||
        static_cast<long>(v.input_offset_y) + v.input_height > src_h) {
      *err = at + "input " + std::to_string(v.input_width) + "x" + std::to_string(v.input_height) + "+" +
             std::to_string(v.input_offset_x) + "+" + std::to_string(v.input_offset_y) +
             " is not inside the " + std::to_string(src_w) + "x" + std::to_string(src_h) + " pre-main buffer";
      return false;
    }
    if (v.output_width <= 0 || v.output_height <= 0 || v.output_offset_x < 0 || v.output_offset_y < 0 ||
        static_cast<long>(v.output_offset_x) + v.output_width > dst_w ||
        static_cast<long>(v.output_offset_y) + v.output_height > dst_h) {
      *err = at + "output " + std::to_string(v.output_width) + "x" + std::to_string(v.output_height) + "+" +
             std::to_string(v.output_offset_x) + "+" + std::to_string(v.output_offset_y) +
             " is not inside the " + std::to_string(dst_w) + "x" + std::to_string(dst_h) + " output";
      return false;
    }
    if (v.rotate_flip > 7) {
      *err = at + "unknown rotate_flip " + std::to_string(v.rotate_flip);
      return false;
    }
    if (!has_tables(v)) continue;
    if (!check_map("horizontal", v.hor_map, v.output_width, intermediate_h(v), i, err)) return false;
    if (!check_map("vertical", v.ver_map, v.output_width, v.output_height, i, err)) return false;
  }
  return true;
}

bool run_engine(const Image<uint8_t>& src, const warp_vector_t* vectors, int count, Image<uint8_t>* dst,
                std::string* err, int threads) {
  if (threads <= 0) threads = engine_all_cores();
  return run(src, vectors, count, dst, err, threads);
}

bool engine_wide_vectors(bool on) {
  wide_vectors.store(on && host_has_avx2());
  return wide_vectors.load();
}

int engine_all_cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int>(std::min(n, 64u)) : 1;
}

bool run_engine(const Image<float>& src, const warp_vector_t* vectors, int count, Image<float>* dst,
                std::string* err) {
  return run(src, vectors, count, dst, err, 1);
}

void engine_sample_point(const warp_vector_t& v, double x, double y, double* src_x, double* src_y) {
  const Passes g = passes_of(v);
  const auto [win, hin, ow, oh, ih, flags, tables, kx, ky_in, ky_out, ex, ey] = g;
  MapRow vrow(v.ver_map), hrow(v.hor_map);
  // Vertical pass: the intermediate row; the two rows around it blend
  // linearly, and so do the positions they were sampled from.
  double rr = y * ky_out;
  if (tables) {
    vrow.set_row(y);
    rr += vrow.at(x);
  }
  rr = std::min(std::max(rr, 0.0), static_cast<double>(ih - 1));
  const int r0 = static_cast<int>(rr), r1 = std::min(r0 + 1, ih - 1);
  const double t = rr - r0;
  double pa[2], pb[2];
  const int rows[2] = {r0, r1};
  for (int i = 0; i < 2; ++i) {
    double av = x * kx, bv = rows[i] * ky_in;
    if (tables) {
      hrow.set_row(rows[i]);
      av += hrow.at(x);
    }
    to_stored(g, v, av, bv, &pa[i], &pb[i]);
  }
  *src_x = ex + pa[0] + (pa[1] - pa[0]) * t;
  *src_y = ey + pb[0] + (pb[1] - pb[0]) * t;
}

Image<float> coordinate_ramp(int width, int height) {
  Image<float> img(width, height, 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float* p = img.at(x, y);
      p[0] = static_cast<float>(x);
      p[1] = static_cast<float>(y);
    }
  return img;
}

}  // namespace warpkit
