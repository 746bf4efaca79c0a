/*
 * Measures how far a view's warp grid strays from the exact geometry. make_view produces the
 * areas, the engine warps a picture whose pixels hold their own coordinates, and each output pixel
 * thereby tells which source position was sampled; exact_to_fisheye gives the position to compare
 * it with. Threads fill one distance per pixel, each in its own rows, and a single pass after the
 * join turns the distances into the summary.
 */
#include "accuracy.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "host_log.h"
#include "warp_engine.h"

namespace warpkit {

bool measure_view(Mode m, const ViewArgs& a, const LensParams& lens, Accuracy* out, std::string* err,
                  std::vector<float>* error_map) {
  VectorSet set;
  // Clears older messages first, so that the reason reported below belongs to this call.
  clear_log_error();
  int n = make_view(m, a, &set);
  if (n < 0) {
    *err = std::string(mode_info(m).title) + " failed: " + last_log_error();
    return false;
  }
  const int w = a.region.output_width, h = a.region.output_height;
  // The engine run on a picture of its own coordinates says where it samples.
  static thread_local Image<float> ramp;
  if (ramp.width != lens.width || ramp.height != lens.height) ramp = coordinate_ramp(lens.width, lens.height);
  // Areas are placed in coordinates of the whole output, so the buffer spans the offset as well,
  // and pixel (x, y) of the view is read at offset + (x, y).
  Image<float> sampled(a.region.output_offset_x + w, a.region.output_offset_y + h, 2, NAN);
  if (!run_engine(ramp, set.v, set.count, &sampled, err)) return false;

  std::vector<float> dist(static_cast<size_t>(w) * static_cast<size_t>(h), -1.0f);
  // char and not bool: vector<bool> packs several flags into one word, and threads writing
  // neighbouring flags would then race.
  std::vector<char> in_rect(dist.size(), 0);
  auto inside_own_rect = [&](int x, int y, double mx, double my) {
    for (int i = 0; i < set.count; ++i) {
      const warp_vector_t& v = set.v[i];
      int ox = a.region.output_offset_x + x, oy = a.region.output_offset_y + y;
      if (ox < v.output_offset_x || oy < v.output_offset_y || ox >= v.output_offset_x + v.output_width ||
          oy >= v.output_offset_y + v.output_height)
        continue;
      // The first area that covers the pixel decides. The upper bound is the last pixel's own
      // position: an input rectangle 100 wide at offset 20 spans 20 to 119.
      return mx >= v.input_offset_x && my >= v.input_offset_y && mx <= v.input_offset_x + v.input_width - 1 &&
             my <= v.input_offset_y + v.input_height - 1;
    }
    return false;
  };
  // Pixels whose exact source lies outside the image circle show nothing of
  // the scene whatever the grid does; they are not measured.
  const LensTruth truth(lens);
  const double circle = truth.radius(truth.max_theta());
  // Point mappings only read the library's state, so rows can be shared out.
  auto rows = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < w; ++x) {
        fpoint_t f;
        if (exact_to_fisheye(m, a, fpoint_t{static_cast<float>(x), static_cast<float>(y)}, &f) != 0) continue;
        double ex = f.x + lens.center_x, ey = f.y + lens.center_y;
        // Written as a negated test so that a NaN coordinate, for which every comparison is false,
        // is skipped too.
        if (!(ex >= 0 && ey >= 0 && ex <= lens.width - 1 && ey <= lens.height - 1)) continue;
        if (std::hypot(f.x, f.y) > circle) continue;
        const float* s = sampled.at(a.region.output_offset_x + x, a.region.output_offset_y + y);
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
        dist[i] = static_cast<float>(std::hypot(s[0] - ex, s[1] - ey));
        in_rect[i] = inside_own_rect(x, y, ex, ey);
      }
    }
  };
  unsigned nt = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  // Rounded up so that no row is left over: 1080 rows on 16 threads give steps of 68, and the last
  // thread takes the remaining 60.
  int step = (h + static_cast<int>(nt) - 1) / static_cast<int>(nt);
  for (int y = 0; y < h; y += step) pool.emplace_back(rows, y, std::min(h, y + step));
  for (auto& t : pool) t.join();

  Accuracy acc;
  acc.areas = n;
  std::vector<float> measured;
  measured.reserve(dist.size());
  double sum = 0;
  for (size_t i = 0; i < dist.size(); ++i) {
    if (dist[i] < 0) {
      ++acc.outside;
      continue;
    }
    measured.push_back(dist[i]);
    if (!in_rect[i])
      ++acc.off_rect;
    else
      acc.max_in_rect = std::max(acc.max_in_rect, static_cast<double>(dist[i]));
    sum += dist[i];
    // Strictly greater, so among equal distances the first in row order is reported.
    if (dist[i] > acc.max) {
      acc.max = dist[i];
      acc.worst_x = static_cast<int>(i % static_cast<size_t>(w));
      acc.worst_y = static_cast<int>(i / static_cast<size_t>(w));
    }
  }
  acc.pixels = static_cast<long>(measured.size());
  if (!measured.empty()) {
    // Nearest rank, counted from 0: 250 measured pixels give ceil(247.5) - 1 = 247. The lower
    // count keeps the index inside the array.
    size_t k = std::min(measured.size() - 1,
                        static_cast<size_t>(std::ceil(0.99 * static_cast<double>(measured.size()))) - 1);
    // Reorders measured only; dist keeps its row order for the error map.
    std::nth_element(measured.begin(), measured.begin() + static_cast<long>(k), measured.end());
    acc.p99 = measured[k];
    acc.mean = sum / static_cast<double>(measured.size());
  }
  *out = acc;
  if (error_map) *error_map = std::move(dist);
  return true;
}

}  // namespace warpkit
