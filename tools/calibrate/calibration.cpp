#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "dot_grid.h"

namespace calib {

namespace {

// The detector places corners well but not to the last tenth of a pixel
// under blur; the gradient refinement at each saddle, in a window smaller
// than the squares around it, does.
// Refines each point in a window of 2 half + 1 pixels. Returns per point
// whether it is sound: the refinement stayed near it and its window lies
// inside the picture.
std::vector<bool> refine_points(const cv::Mat& grey, int half, std::vector<cv::Point2f>* pts) {
  const std::vector<cv::Point2f> before = *pts;
  cv::cornerSubPix(grey, *pts, cv::Size(half, half), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.001));
  // A refinement that wanders off (to the paper's edge at a board's outer
  // corner, say) is not a refinement.
  std::vector<bool> sound(pts->size(), true);
  for (size_t i = 0; i < pts->size(); ++i) {
    const cv::Point2f& p = before[i];
    if (p.x < half + 1 || p.y < half + 1 || p.x > grey.cols - half - 2 || p.y > grey.rows - half - 2)
      sound[i] = false;
    if (cv::norm((*pts)[i] - before[i]) > 1.0) (*pts)[i] = before[i], sound[i] = false;
  }
  return sound;
}

// The whole board's corners refined in a window smaller than its squares.
std::vector<bool> refine(const cv::Mat& grey, const BoardShape& b, std::vector<cv::Point2f>* pts) {
  double spacing = 1e9;
  for (int j = 0; j < b.rows; ++j)
    for (int i = 0; i < b.cols; ++i) {
      const cv::Point2f& p = (*pts)[static_cast<size_t>(j * b.cols + i)];
      if (i + 1 < b.cols)
        spacing = std::min(spacing, cv::norm(p - (*pts)[static_cast<size_t>(j * b.cols + i + 1)]));
      if (j + 1 < b.rows)
        spacing = std::min(spacing, cv::norm(p - (*pts)[static_cast<size_t>((j + 1) * b.cols + i)]));
    }
  return refine_points(grey, std::clamp(static_cast<int>(spacing * 0.3), 2, 8), pts);
}

// The whole board: the sector-based detector copes with the bending of a
// fisheye far better than the classic one, and small boards near the edge of
// the circle are found more often at twice the size; the classic one finds
// some boards on real photographs that it does not.
bool find_whole_board(const cv::Mat& grey, const BoardShape& board, bool classic,
                      std::vector<cv::Point2f>* corners) {
  corners->clear();
  const cv::Size pattern(board.cols, board.rows);
  std::vector<cv::Point2f> found;
  const int flags = cv::CALIB_CB_EXHAUSTIVE | cv::CALIB_CB_ACCURACY;
  if (cv::findChessboardCornersSB(grey, pattern, found, flags)) {
    refine(grey, board, &found);
    *corners = found;
    return true;
  }
  cv::Mat big;
  cv::resize(grey, big, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
  if (cv::findChessboardCornersSB(big, pattern, found, flags)) {
    // Pixel k of the picture sits at 2k + 0.5 of the doubled one.
    for (auto& p : found) p = cv::Point2f((p.x - 0.5f) * 0.5f, (p.y - 0.5f) * 0.5f);
    refine(grey, board, &found);
    *corners = found;
    return true;
  }
  if (classic && cv::findChessboardCorners(grey, pattern, found,
                                           cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE |
                                               cv::CALIB_CB_FILTER_QUADS)) {
    refine(grey, board, &found);
    *corners = found;
    return true;
  }
  return false;
}

// The smallest part of a board taken: three corners each way.
constexpr int kPartMin = 3;

// The largest grid of corners in the picture, of any size from kPartMin
// each way: the part of the board that is in the picture. *grid its size.
bool find_board_part(const cv::Mat& grey, std::vector<cv::Point2f>* corners, cv::Size* grid) {
  cv::Mat meta;
  std::vector<cv::Point2f> found;
  if (!cv::findChessboardCornersSB(grey, cv::Size(kPartMin, kPartMin), found,
                                   cv::CALIB_CB_EXHAUSTIVE | cv::CALIB_CB_ACCURACY | cv::CALIB_CB_LARGER,
                                   meta))
    return false;
  *grid = cv::Size(meta.cols, meta.rows);
  if (grid->area() != static_cast<int>(found.size())) return false;
  // The detector may skip a row or a column of a part at the border: its
  // squares are then twice as long one way as the other, as no board seen
  // at a sensible slant is.
  std::vector<double> across, down;
  for (int j = 0; j < grid->height; ++j)
    for (int i = 0; i < grid->width; ++i) {
      const cv::Point2f& p = found[static_cast<size_t>(j * grid->width + i)];
      if (i + 1 < grid->width)
        across.push_back(cv::norm(p - found[static_cast<size_t>(j * grid->width + i + 1)]));
      if (j + 1 < grid->height)
        down.push_back(cv::norm(p - found[static_cast<size_t>((j + 1) * grid->width + i)]));
    }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double a = median(across), d = median(down);
  if (a < 0.6 * d || d < 0.6 * a) return false;
  // Nor does a board's square change its size by half from one to the next.
  for (double v : across)
    if (v < 0.6 * a || v > a / 0.6) return false;
  for (double v : down)
    if (v < 0.6 * d || v > d / 0.6) return false;
  *corners = found;
  return true;
}

// A board's part grown from the corners themselves: saddle points of the
// picture (where the grey's Hessian has a strongly negative determinant, as
// at a checkerboard's inner corner and nowhere along an edge), a seed of
// 3x3 of them spaced as a board's are, then row by row and column by
// column each next corner where the last two point to it. Holes are left
// holes; the part is its corners and their places.
struct GridPart {
  std::vector<cv::Point2f> corners;
  std::vector<cv::Point> at;  // column and row of each, from 0
  int cols = 0, rows = 0;
  double step = 0;  // the shortest spacing seen, pixels
};

std::vector<cv::Point2f> saddle_points(const cv::Mat& grey) {
  cv::Mat g, xx, yy, xy;
  grey.convertTo(g, CV_32F);
  cv::GaussianBlur(g, g, cv::Size(0, 0), 1.5);
  cv::Sobel(g, xx, CV_32F, 2, 0, 3);
  cv::Sobel(g, yy, CV_32F, 0, 2, 3);
  cv::Sobel(g, xy, CV_32F, 1, 1, 3);
  cv::Mat s = xy.mul(xy) - xx.mul(yy);
  double top = 0;
  cv::minMaxLoc(s, nullptr, &top);
  cv::Mat peak;
  cv::dilate(s, peak, cv::Mat::ones(7, 7, CV_8U));
  std::vector<cv::Point2f> out;
  const float floor_at = static_cast<float>(0.08 * top);
  for (int y = 3; y < s.rows - 3; ++y)
    for (int x = 3; x < s.cols - 3; ++x) {
      const float v = s.at<float>(y, x);
      if (v > floor_at && v >= peak.at<float>(y, x))
        out.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
  return out;
}

// The index of the point of PTS nearest Q, closer than TOL, or -1.
int nearest_within(const std::vector<cv::Point2f>& pts, cv::Point2f q, double tol) {
  int best = -1;
  double bd = tol;
  for (size_t i = 0; i < pts.size(); ++i) {
    const double d = cv::norm(pts[i] - q);
    if (d < bd) bd = d, best = static_cast<int>(i);
  }
  return best;
}

using Cell = std::pair<int, int>;

// Grows a grid of corners over saddle points PTS: from each known corner
// with a known one behind it, the point one step on, nearer than TOL steps
// to where the two point and not yet USED, is taken when TAKE(corner, the
// direction, the point, the step) says so. Goes on while it gains.
template <class Take>
void grow_grid(std::map<Cell, cv::Point2f>* grid, const std::vector<cv::Point2f>& pts,
               std::vector<bool>* used, double tol, Take take) {
  for (bool grew = true; grew;) {
    grew = false;
    for (auto it = grid->begin(); it != grid->end(); ++it) {
      const auto [i, j] = it->first;
      for (const Cell& d : {Cell{1, 0}, Cell{-1, 0}, Cell{0, 1}, Cell{0, -1}}) {
        const Cell next{i + d.first, j + d.second}, back{i - d.first, j - d.second};
        if (grid->count(next) || !grid->count(back)) continue;
        const cv::Point2f step = it->second - (*grid)[back];
        const int hit = nearest_within(pts, it->second + step, tol * cv::norm(step));
        if (hit < 0 || (*used)[static_cast<size_t>(hit)] ||
            !take(it->first, d, pts[static_cast<size_t>(hit)], step))
          continue;
        (*grid)[next] = pts[static_cast<size_t>(hit)];
        (*used)[static_cast<size_t>(hit)] = true;
        grew = true;  // a map's walk goes on over what it gains
      }
    }
  }
}

bool grow_board_part(const cv::Mat& grey, const BoardShape& board, GridPart* part) {
  std::vector<cv::Point2f> pts = saddle_points(grey);
  if (pts.size() < 9 || pts.size() > 20000) return false;
  auto nearest = [&](cv::Point2f q, double tol) { return nearest_within(pts, q, tol); };
  // An inner corner of a checkerboard: along its rows and columns (u, v)
  // the four squares around it are dark and light by turns. Along the
  // diagonals the points between are on the squares' edges, grey; at the
  // board's outer corners three of the four are the white margin.
  auto x_corner = [&](cv::Point2f q, cv::Point2f u, cv::Point2f v) {
    auto at = [&](cv::Point2f r) {
      const int x = std::clamp(static_cast<int>(std::lround(r.x)), 0, grey.cols - 1),
                y = std::clamp(static_cast<int>(std::lround(r.y)), 0, grey.rows - 1);
      return static_cast<double>(grey.at<uchar>(y, x));
    };
    const double pp = at(q + 0.5f * (u + v)), mm = at(q - 0.5f * (u + v)), pm = at(q + 0.5f * (u - v)),
                 mp = at(q - 0.5f * (u - v));
    return std::min(pp, mm) - std::max(pm, mp) > 30 || std::min(pm, mp) - std::max(pp, mm) > 30;
  };
  std::map<std::pair<int, int>, cv::Point2f> grid;
  // The seed: a point whose nearest neighbours give two axes along which
  // the 3x3 around it is all there.
  for (size_t c = 0; c < std::min<size_t>(pts.size(), 400) && grid.empty(); ++c) {
    std::vector<std::pair<double, size_t>> near;
    for (size_t i = 0; i < pts.size(); ++i)
      if (i != c) near.emplace_back(cv::norm(pts[i] - pts[c]), i);
    const size_t k = std::min<size_t>(6, near.size());
    std::partial_sort(near.begin(), near.begin() + static_cast<long>(k), near.end());
    for (size_t a = 0; a < k && grid.empty(); ++a)
      for (size_t b = a + 1; b < k && grid.empty(); ++b) {
        const cv::Point2f u = pts[near[a].second] - pts[c], v = pts[near[b].second] - pts[c];
        const double nu = cv::norm(u), nv = cv::norm(v);
        if (nu < 4 || nv < 4 || nu > 1.6 * nv || nv > 1.6 * nu) continue;
        if (std::fabs(u.dot(v)) / (nu * nv) > 0.6) continue;  // the axes cross at 53 to 127 degrees
        if (!x_corner(pts[c], u, v)) continue;
        std::map<std::pair<int, int>, cv::Point2f> seed;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) {
            const int hit = nearest(pts[c] + i * u + j * v, 0.25 * std::min(nu, nv));
            if (hit < 0) break;
            seed[{i, j}] = pts[static_cast<size_t>(hit)];
          }
        if (seed.size() == 9) grid = seed;
      }
  }
  if (grid.empty()) return false;
  // Each point has one place in the grid.
  std::vector<bool> used(pts.size(), false);
  for (const auto& [ij, p] : grid) used[static_cast<size_t>(nearest(p, 0.5))] = true;
  // Grow: a corner's neighbour one step on, where it and the one before point.
  grow_grid(&grid, pts, &used, 0.3, [&](Cell, Cell, cv::Point2f hit, cv::Point2f step) {
    return x_corner(hit, step, cv::Point2f(-step.y, step.x));
  });
  int i0 = 1 << 20, j0 = 1 << 20, i1 = -(1 << 20), j1 = -(1 << 20);
  for (const auto& [ij, p] : grid)
    i0 = std::min(i0, ij.first), i1 = std::max(i1, ij.first), j0 = std::min(j0, ij.second),
    j1 = std::max(j1, ij.second);
  part->cols = i1 - i0 + 1, part->rows = j1 - j0 + 1;
  // More than the board has: what grew is not the board alone.
  if (!((part->cols <= board.cols && part->rows <= board.rows) ||
        (part->cols <= board.rows && part->rows <= board.cols)))
    return false;
  part->step = 1e9;
  for (const auto& [ij, p] : grid) {
    part->corners.push_back(p);
    part->at.emplace_back(ij.first - i0, ij.second - j0);
    auto right = grid.find({ij.first + 1, ij.second}), down = grid.find({ij.first, ij.second + 1});
    if (right != grid.end()) part->step = std::min(part->step, cv::norm(right->second - p));
    if (down != grid.end()) part->step = std::min(part->step, cv::norm(down->second - p));
  }
  return static_cast<int>(grid.size()) >= 9;
}

// A ChArUco board's corners where its markers are too small to read (a
// board far off or at a fisheye's rim): grown from the corners that markers
// gave, along the board's rows and columns, to the saddle point where a
// corner and the one before it point, each with its place on the board, so
// never past the board's edge. At an inner corner one diagonal of the four
// squares around it is two black squares; the other two hold markers, of
// any shade. Returns how many corners were added.
int grow_charuco_corners(const cv::Mat& grey, const BoardShape& board, std::vector<cv::Point2f>* corners,
                         std::vector<int>* ids) {
  if (corners->size() < 2) return 0;
  const std::vector<cv::Point2f> pts = saddle_points(grey);
  if (pts.empty() || pts.size() > 20000) return 0;
  auto nearest = [&](cv::Point2f q, double tol) { return nearest_within(pts, q, tol); };
  auto grey_at = [&](cv::Point2f r) {
    const int x = std::clamp(static_cast<int>(std::lround(r.x)), 0, grey.cols - 1),
              y = std::clamp(static_cast<int>(std::lround(r.y)), 0, grey.rows - 1);
    return static_cast<double>(grey.at<uchar>(y, x));
  };
  auto black_diagonal = [&](cv::Point2f q, cv::Point2f u, cv::Point2f v) {
    const double s[4] = {grey_at(q + 0.5f * (u + v)), grey_at(q - 0.5f * (u + v)),
                         grey_at(q + 0.5f * (u - v)), grey_at(q - 0.5f * (u - v))};
    const double lo = *std::min_element(s, s + 4), hi = *std::max_element(s, s + 4);
    if (hi - lo < 30) return false;
    const double dark = lo + 0.3 * (hi - lo);
    return (s[0] <= dark && s[1] <= dark) || (s[2] <= dark && s[3] <= dark);
  };
  std::map<std::pair<int, int>, cv::Point2f> grid;
  std::vector<bool> used(pts.size(), false);
  for (size_t c = 0; c < corners->size(); ++c) {
    grid[{(*ids)[c] % board.cols, (*ids)[c] / board.cols}] = (*corners)[c];
    const int hit = nearest((*corners)[c], 2.0);
    if (hit >= 0) used[static_cast<size_t>(hit)] = true;
  }
  int added = 0;
  // Near a corner the markers' own cells make saddles too, a third of a
  // square off and less: a corner is taken only near where it should be.
  grow_grid(&grid, pts, &used, 0.2, [&](Cell at, Cell d, cv::Point2f hit, cv::Point2f step) {
    const Cell next{at.first + d.first, at.second + d.second};
    if (next.first < 0 || next.second < 0 || next.first >= board.cols || next.second >= board.rows)
      return false;
    // The other axis's step where its neighbour is known (a square at
    // the rim is squeezed one way), else the same step turned.
    const auto side = grid.find({at.first + d.second, at.second + d.first});
    const cv::Point2f across = side != grid.end() ? side->second - grid.at(at) : cv::Point2f(-step.y, step.x);
    if (!black_diagonal(hit, step, across)) return false;
    corners->push_back(hit);
    ids->push_back(next.second * board.cols + next.first);
    ++added;
    return true;
  });
  return added;
}

// A ChArUco board's corners that its rows and columns lead to: one of the
// straight continuations of its neighbours (from two on one side, or the
// middle of one on each side) within an eighth of a square of it; those with
// no neighbours to tell are kept. A corner taken at a marker's own saddle,
// or through a misread marker, is not in line.
std::vector<bool> in_line_by_id(const std::vector<cv::Point2f>& p, const std::vector<int>& ids, int cols) {
  std::map<std::pair<int, int>, cv::Point2d> at;
  for (size_t c = 0; c < p.size(); ++c) at[{ids[c] % cols, ids[c] / cols}] = cv::Point2d(p[c]);
  std::vector<bool> ok(p.size(), true);
  for (size_t c = 0; c < p.size(); ++c) {
    const int i = ids[c] % cols, j = ids[c] / cols;
    const cv::Point2d q(p[c]);
    double best = 1e9, spacing = 1e9;
    for (const auto& d : {std::pair{1, 0}, std::pair{0, 1}}) {
      auto nb = [&](int k) { return at.find({i + k * d.first, j + k * d.second}); };
      for (int k : {-1, 1})
        if (nb(k) != at.end()) spacing = std::min(spacing, cv::norm(nb(k)->second - q));
      if (nb(-1) != at.end() && nb(1) != at.end())
        best = std::min(best, cv::norm((nb(-1)->second + nb(1)->second) * 0.5 - q));
      if (nb(-1) != at.end() && nb(-2) != at.end())
        best = std::min(best, cv::norm(2 * nb(-1)->second - nb(-2)->second - q));
      if (nb(1) != at.end() && nb(2) != at.end())
        best = std::min(best, cv::norm(2 * nb(1)->second - nb(2)->second - q));
    }
    if (best < 1e9) ok[c] = best <= std::max(0.7, 0.125 * spacing);
  }
  return ok;
}

// A corner is in line when one of the straight continuations of its row or
// column neighbours (from two on one side, or the middle of one on each
// side) comes near it; the board bends smoothly in any lens, a misread
// corner does not.
std::vector<bool> in_line(const std::vector<cv::Point2f>& p, const BoardShape& b) {
  std::vector<bool> ok(p.size(), false);
  auto at = [&](int i, int j) { return cv::Point2d(p[static_cast<size_t>(j * b.cols + i)]); };
  for (int j = 0; j < b.rows; ++j)
    for (int i = 0; i < b.cols; ++i) {
      const cv::Point2d q = at(i, j);
      double best = 1e9, spacing = 1e9;
      for (int axis = 0; axis < 2; ++axis) {
        const int di = axis == 0, dj = axis == 1;
        auto has = [&](int k) {
          int ii = i + k * di, jj = j + k * dj;
          return ii >= 0 && jj >= 0 && ii < b.cols && jj < b.rows;
        };
        auto nb = [&](int k) { return at(i + k * di, j + k * dj); };
        if (has(1)) spacing = std::min(spacing, cv::norm(nb(1) - q));
        if (has(-1)) spacing = std::min(spacing, cv::norm(nb(-1) - q));
        if (has(-1) && has(1)) best = std::min(best, cv::norm((nb(-1) + nb(1)) * 0.5 - q));
        if (has(-2)) best = std::min(best, cv::norm(2 * nb(-1) - nb(-2) - q));
        if (has(2)) best = std::min(best, cv::norm(2 * nb(1) - nb(2) - q));
      }
      ok[static_cast<size_t>(j * b.cols + i)] = best <= std::max(1.5, 0.2 * spacing);
    }
  return ok;
}

}  // namespace

cv::Point3d board_point(const Picture& pic, size_t c, const BoardShape& b) {
  const int id = pic.ids[c], cols = pic.grid_cols > 0 ? pic.grid_cols : b.cols;
  return {static_cast<double>(id % cols), static_cast<double>(id / cols), 0.0};
}

bool detect_board(const cv::Mat& grey, const BoardShape& board, Picture* pic) {
  pic->corners.clear();
  pic->ids.clear();
  pic->dropped = 0;
  pic->grid_cols = 0;
  pic->partial = false;
  pic->why.clear();
  std::vector<cv::Point2f> all;
  BoardShape grid = board;
  char why[320];
#ifdef CALIBRATE_CHARUCO
  if (board.charuco.on) {
    int markers = 0;
    detect_charuco(grey, board.charuco, board.cols, board.rows, &pic->corners, &pic->ids, &markers);
    grow_charuco_corners(grey, board, &pic->corners, &pic->ids);
    if (pic->corners.size() < 6) {
      snprintf(
          why, sizeof why,
          "%d markers of the ChArUco board (%s) seen, %zu corners through them, too few: is the board in the "
          "picture, sharp, and of the dictionary and marker size --charuco says?",
          markers, board.charuco.dictionary.c_str(), pic->corners.size());
      pic->why = why;
      pic->corners.clear(), pic->ids.clear();
      return false;
    }
    // Refined in the picture itself (the markers' own refinement may have
    // been in a copy at three times the size), in a window that stays within
    // the white margin between a corner and the markers beside it, whose
    // edges would pull it; a corner whose window leaves the picture, or
    // that the refinement takes off, is dropped.
    double spacing = 1e9;
    for (size_t a = 0; a < pic->ids.size(); ++a)
      for (size_t b = a + 1; b < pic->ids.size(); ++b) {
        const int d = std::abs(pic->ids[a] - pic->ids[b]);
        if ((d == 1 && pic->ids[a] / board.cols == pic->ids[b] / board.cols) || d == board.cols)
          spacing = std::min(spacing, cv::norm(pic->corners[a] - pic->corners[b]));
      }
    if (spacing < 1e9) {
      const std::vector<bool> sound =
          refine_points(grey, std::clamp(static_cast<int>(0.5 * (1 - board.charuco.marker) * spacing), 2, 8),
                        &pic->corners);
      const std::vector<bool> lined = in_line_by_id(pic->corners, pic->ids, board.cols);
      std::vector<cv::Point2f> kept;
      std::vector<int> kept_ids;
      for (size_t c = 0; c < sound.size(); ++c)
        if (sound[c] && lined[c])
          kept.push_back(pic->corners[c]), kept_ids.push_back(pic->ids[c]);
        else
          ++pic->dropped;
      pic->corners = kept, pic->ids = kept_ids;
    }
    if (pic->corners.size() < 6) {
      snprintf(why, sizeof why,
               "%d markers of the ChArUco board (%s) seen, %zu corners through them away from the picture's "
               "border, too few: is the board in the picture?",
               markers, board.charuco.dictionary.c_str(), pic->corners.size());
      pic->why = why;
      pic->corners.clear(), pic->ids.clear();
      return false;
    }
    pic->partial = static_cast<int>(pic->corners.size()) < board.cols * board.rows;
    return true;
  }
#endif
  // The classic detector is for frames that the lens fills (ordinary lenses,
  // real photographs); within a fisheye's circle it finds nothing the
  // sector-based one misses, and it takes seconds to say so.
  // A grid of dots is found whole or not at all; its centres are held in
  // line as a board's corners are.
  const bool whole = board.dots ? detect_dot_grid(grey, board.cols, board.rows, &all, &pic->why)
                                : find_whole_board(grey, board, !pic->surround.circle.found, &all);
  if (!whole) {
    if (board.dots) return false;
    // A board larger than --board says: the detector finds it whole.
    cv::Size larger;
    std::vector<cv::Point2f> whole;
    if (find_board_part(grey, &whole, &larger) &&
        !((larger.width <= board.cols && larger.height <= board.rows) ||
          (larger.width <= board.rows && larger.height <= board.cols))) {
      // Said the way round --board has it.
      const int big = std::max(larger.width, larger.height), small = std::min(larger.width, larger.height);
      const int c = board.cols >= board.rows ? big : small, r = board.cols >= board.rows ? small : big;
      snprintf(why, sizeof why,
               "the board in it has %dx%d inner corners, --board says %dx%d: give --board %dx%d", c, r,
               board.cols, board.rows, c, r);
      pic->why = why;
      return false;
    }
    GridPart part;
    if (!grow_board_part(grey, board, &part)) {
      // Nothing like a board: say whether the picture could show one.
      std::vector<uchar> v(grey.begin<uchar>(), grey.end<uchar>());
      std::sort(v.begin(), v.end());
      const int lo = v[v.size() / 100], hi = v[v.size() - 1 - v.size() / 100];
      if (hi - lo < 40)
        snprintf(why, sizeof why,
                 "the picture is nearly even (grey levels %d to %d), too little contrast for a board: is the "
                 "board "
                 "in the picture, lit evenly and exposed bright enough?",
                 lo, hi);
      else
        snprintf(
            why, sizeof why,
            "no checkerboard of %dx%d inner corners, nor a part of one (%dx%d or more), was found: is the "
            "board sharp and in the picture, and does --board count its inner corners (the squares less "
            "one, across and down)?",
            board.cols, board.rows, kPartMin, kPartMin);
      pic->why = why;
      return false;
    }
    // The part's corners refined; those whose window leaves the picture or
    // whose refinement wanders are not there.
    const std::vector<bool> ok =
        refine_points(grey, std::clamp(static_cast<int>(part.step * 0.3), 2, 8), &part.corners);
    for (size_t c = 0; c < part.corners.size(); ++c) {
      if (!ok[c]) continue;
      pic->corners.push_back(part.corners[c]);
      pic->ids.push_back(part.at[c].y * part.cols + part.at[c].x);
    }
    pic->partial = static_cast<int>(pic->corners.size()) < board.cols * board.rows;
    pic->grid_cols = part.cols;
    if (pic->corners.size() < 6) {
      snprintf(
          why, sizeof why,
          "only %zu corners of the board are in the picture, too few to use: take it with more of the board "
          "in view",
          pic->corners.size());
      pic->why = why;
      pic->corners.clear();
      pic->ids.clear();
      return false;
    }
    return true;
  }
  const std::vector<bool> ok = in_line(all, grid);
  for (size_t c = 0; c < all.size(); ++c) {
    if (!ok[c]) {
      ++pic->dropped;
      continue;
    }
    pic->corners.push_back(all[c]);
    pic->ids.push_back(static_cast<int>(c));
  }
  const size_t seen = pic->corners.size() + static_cast<size_t>(pic->dropped);
  // Too many out of line: the board was not read as a board.
  if (pic->corners.size() < seen / 2) {
    snprintf(why, sizeof why,
             "a board was found but %d of its %zu corners are out of line with their neighbours (glare, a "
             "bent or crumpled print?): take the picture again",
             pic->dropped, seen);
    pic->why = why;
    pic->corners.clear();
    pic->ids.clear();
    return false;
  }
  return true;
}

namespace {

float sample(const cv::Mat& m, double x, double y) {
  int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  double fx = x - x0, fy = y - y0;
  auto at = [&](int xx, int yy) {
    xx = std::clamp(xx, 0, m.cols - 1), yy = std::clamp(yy, 0, m.rows - 1);
    return static_cast<double>(m.at<float>(yy, xx));
  };
  return static_cast<float>((1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                            fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1)));
}

}  // namespace

namespace {

// Algebraic circle (x^2 + y^2 + D x + E y + F = 0) through points, then
// again without those more than `keep` off it, twice.
Circle fit_circle(std::vector<cv::Point2d> pts, double keep, double* spread) {
  Circle c;
  for (int round = 0; round < 3 && pts.size() >= 8; ++round) {
    cv::Mat A(static_cast<int>(pts.size()), 3, CV_64F), b(static_cast<int>(pts.size()), 1, CV_64F), sol;
    for (int i = 0; i < A.rows; ++i) {
      const auto& p = pts[static_cast<size_t>(i)];
      A.at<double>(i, 0) = p.x, A.at<double>(i, 1) = p.y, A.at<double>(i, 2) = 1;
      b.at<double>(i) = -(p.x * p.x + p.y * p.y);
    }
    cv::solve(A, b, sol, cv::DECOMP_SVD);
    c.x = -sol.at<double>(0) / 2, c.y = -sol.at<double>(1) / 2;
    c.r = std::sqrt(std::max(0.0, c.x * c.x + c.y * c.y - sol.at<double>(2)));
    c.found = c.r > 0;
    std::vector<cv::Point2d> near;
    std::vector<double> off;
    for (const auto& p : pts) {
      const double e = std::fabs(std::hypot(p.x - c.x, p.y - c.y) - c.r);
      off.push_back(e);
      if (e < keep) near.push_back(p);
    }
    std::nth_element(off.begin(), off.begin() + static_cast<long>(off.size() / 2), off.end());
    *spread = off[off.size() / 2];
    if (near.size() == pts.size()) break;
    pts = near;
  }
  return c;
}

}  // namespace

Surround find_surround(const cv::Mat& grey) {
  Surround s;
  // At most 1200 pixels across, smoothed: the circle's edge is found to a
  // fraction of a pixel of that, and sensor noise does not make edges.
  const double scale = std::min(1.0, 1200.0 / std::max(grey.cols, grey.rows));
  cv::Mat g;
  grey.convertTo(g, CV_32F);
  if (scale < 1) cv::resize(g, g, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::GaussianBlur(g, g, cv::Size(5, 5), 1.0);
  // The lit level: what most of the picture shows.
  std::vector<float> v(g.begin<float>(), g.end<float>());
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() * 3 / 4), v.end());
  const double lit = v[v.size() * 3 / 4];
  // The frame's corners: dark is below a quarter of the lit level and flat.
  const int patch = std::max(4, std::min(g.cols, g.rows) / 25);
  int dark = 0;
  double black = 0;
  for (int k = 0; k < 4; ++k) {
    cv::Rect r(k % 2 ? g.cols - patch : 0, k / 2 ? g.rows - patch : 0, patch, patch);
    cv::Scalar mean, sd;
    cv::meanStdDev(g(r), mean, sd);
    if (mean[0] < 0.25 * lit && sd[0] < 0.05 * lit + 4) ++dark, black += mean[0];
  }
  s.dark_corners = dark >= 3 && lit > 20;
  if (!s.dark_corners) {
    s.seen = lit <= 20 ? "the picture is nearly black"
                       : std::to_string(4 - dark) + " of the frame's corners are lit (no dark surround)";
    return s;
  }
  black /= dark;
  const double thr = 0.5 * (black + lit), low = black + 0.25 * (lit - black);
  // Walk out from the middle of the lit area along rays to the frame's
  // border: the edge is the last crossing into the dark, where the ray then
  // stays near black to the border.
  cv::Moments mo = cv::moments(g > thr, true);
  if (mo.m00 <= 0) return s.seen = "nothing in it is lit", s;
  const double mx = mo.m10 / mo.m00, my = mo.m01 / mo.m00;
  const int rays = 360;
  std::vector<cv::Point2d> edge;
  int lit_border = 0;
  for (int k = 0; k < rays; ++k) {
    const double a = 2 * kPi * k / rays, dx = std::cos(a), dy = std::sin(a);
    double last = -1, beyond_max = 0;
    float prev = sample(g, mx, my);
    double s_end = 0;
    for (double t = 0.5;; t += 0.5) {
      const double x = mx + dx * t, y = my + dy * t;
      if (x < 0 || y < 0 || x > g.cols - 1 || y > g.rows - 1) break;
      const float cur = sample(g, x, y);
      if (prev > thr && cur <= thr) last = t - 0.5 + 0.5 * (prev - thr) / (prev - cur), beyond_max = 0;
      if (last > 0 && t > last + 3) beyond_max = std::max(beyond_max, static_cast<double>(cur));
      prev = cur, s_end = t;
    }
    if (prev > thr) {
      ++lit_border;
      continue;
    }
    if (last > 0 && last < s_end && beyond_max <= low) edge.emplace_back(mx + dx * last, my + dy * last);
  }
  double spread = 0;
  Circle c = fit_circle(edge, 2.0, &spread);
  if (!c.found || edge.size() < rays / 4 || spread > 1.0) {
    s.seen = "a dark surround, but its edge is not a circle";
    return s;
  }
  // Back to the picture's pixels (pixel k of the picture at (k + 0.5) scale - 0.5).
  c.x = (c.x + 0.5) / scale - 0.5, c.y = (c.y + 0.5) / scale - 0.5, c.r /= scale;
  s.circle = c;
  return s;
}

Circle decide_image_circle(const std::vector<Picture>& pictures, std::string* why,
                           std::vector<std::string>* odd) {
  Circle c;
  odd->clear();
  std::vector<const Picture*> with;
  int dark = 0;
  for (const Picture& p : pictures) {
    dark += p.surround.dark_corners;
    if (p.surround.circle.found) with.push_back(&p);
  }
  const size_t n = pictures.size();
  char line[320];
  if (2 * with.size() <= n) {
    snprintf(
        line, sizeof line,
        "no image circle: %zu of %zu pictures show a dark surround with a circular edge (the frame's corners "
        "are lit in %zu), so the lens fills the frame",
        with.size(), n, n - static_cast<size_t>(dark));
    *why = line;
    return c;
  }
  // The middle circle, and the pictures that agree with it.
  auto median = [&](auto get) {
    std::vector<double> v;
    for (const Picture* p : with) v.push_back(get(p->surround.circle));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const Circle mid{true, median([](const Circle& k) { return k.x; }),
                   median([](const Circle& k) { return k.y; }), median([](const Circle& k) { return k.r; })};
  const double tol = 2.0 + 0.01 * mid.r;
  double sx = 0, sy = 0, sr = 0;
  int agree = 0;
  for (const Picture& p : pictures) {
    const Circle& k = p.surround.circle;
    if (k.found && std::hypot(k.x - mid.x, k.y - mid.y) < tol && std::fabs(k.r - mid.r) < tol) {
      sx += k.x, sy += k.y, sr += k.r, ++agree;
      continue;
    }
    if (k.found)
      snprintf(line, sizeof line, "%s: its image circle (%.1f, %.1f, radius %.1f) is not the others'",
               p.name.c_str(), k.x, k.y, k.r);
    else
      snprintf(line, sizeof line, "%s: %s", p.name.c_str(), p.surround.seen.c_str());
    odd->push_back(line);
  }
  if (2 * static_cast<size_t>(agree) <= n) {
    snprintf(
        line, sizeof line,
        "no image circle: the pictures' circles disagree (%d of %zu agree), so the lens is taken to fill the "
        "frame",
        agree, n);
    *why = line;
    odd->clear();
    return c;
  }
  c = {true, sx / agree, sy / agree, sr / agree};
  snprintf(line, sizeof line,
           "the image circle is seen in %d of %zu pictures (a dark surround, its edge a circle): centre "
           "%.1f, %.1f, "
           "radius %.1f px",
           agree, n, c.x, c.y, c.r);
  *why = line;
  return c;
}

namespace {

// Board point (in squares) to picture, for parameters laid out as the fit
// keeps them: centre, curve coefficients, then six per picture.
cv::Matx33d rotation(const double* pose) {
  cv::Matx33d R;
  cv::Rodrigues(cv::Vec3d(pose[0], pose[1], pose[2]), R);
  return R;
}

// How firmly a per-degree correction is held to 0, against corners in pixels.
constexpr double kCorrectionHold = 0.3;

cv::Point2d project_raw(double cx, double cy, const double* k, int terms, const double* dk, int nodes,
                        const cv::Matx33d& R, const double* pose, double bx, double by, double* theta_out) {
  double X = R(0, 0) * bx + R(0, 1) * by + pose[3];
  double Y = R(1, 0) * bx + R(1, 1) * by + pose[4];
  double Z = R(2, 0) * bx + R(2, 1) * by + pose[5];
  double rho = std::hypot(X, Y);
  double th = std::atan2(rho, Z);
  if (theta_out) *theta_out = th;
  double t2 = th * th, p = th, r = 0;
  for (int i = 0; i < terms; ++i) r += k[i] * p, p *= t2;
  r += per_degree_correction(dk, nodes, th);
  if (rho < 1e-12) return {cx, cy};
  return {cx + X / rho * r, cy + Y / rho * r};
}

// A first pose from the corners' rays through the guessed lens: the board
// plane maps to the rays by a homography H (ray parallel to H (u, v, 1)),
// whose first two columns are the board's axes and the third its origin.
cv::Vec6d initial_pose(const Picture& pic, const BoardShape& b, double cx, double cy, double f0) {
  const int n = static_cast<int>(pic.corners.size());
  cv::Mat A(2 * n, 9, CV_64F, cv::Scalar(0));
  std::vector<cv::Vec3d> rays(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) {
    double dx = pic.corners[static_cast<size_t>(c)].x - cx, dy = pic.corners[static_cast<size_t>(c)].y - cy;
    double r = std::hypot(dx, dy), th = r / f0;
    double s = r > 0 ? std::sin(th) / r : 0;
    cv::Vec3d d(dx * s, dy * s, std::cos(th));
    rays[static_cast<size_t>(c)] = d;
    const cv::Point3d bp = board_point(pic, static_cast<size_t>(c), b);
    double p[3] = {bp.x, bp.y, 1.0};
    for (int j = 0; j < 3; ++j) {
      // d_y (h3 . p) - d_z (h2 . p) = 0 and d_z (h1 . p) - d_x (h3 . p) = 0
      A.at<double>(2 * c, 6 + j) = d[1] * p[j];
      A.at<double>(2 * c, 3 + j) = -d[2] * p[j];
      A.at<double>(2 * c + 1, 0 + j) = d[2] * p[j];
      A.at<double>(2 * c + 1, 6 + j) = -d[0] * p[j];
    }
  }
  cv::Mat w, u, vt;
  cv::SVD::compute(A, w, u, vt, cv::SVD::FULL_UV);
  cv::Matx33d H;
  for (int i = 0; i < 9; ++i) H(i / 3, i % 3) = vt.at<double>(8, i);
  cv::Vec3d c1(H(0, 0), H(1, 0), H(2, 0)), c2(H(0, 1), H(1, 1), H(2, 1)), c3(H(0, 2), H(1, 2), H(2, 2));
  double lambda = 2.0 / (cv::norm(c1) + cv::norm(c2));
  double front = 0;
  for (int c = 0; c < n; ++c) {
    const cv::Point3d bp = board_point(pic, static_cast<size_t>(c), b);
    cv::Vec3d q = c1 * bp.x + c2 * bp.y + c3;
    front += q.dot(rays[static_cast<size_t>(c)]);
  }
  if (front < 0) lambda = -lambda;
  c1 *= lambda, c2 *= lambda, c3 *= lambda;
  cv::Vec3d c3r = c1.cross(c2);
  cv::Matx33d Rm(c1[0], c2[0], c3r[0], c1[1], c2[1], c3r[1], c1[2], c2[2], c3r[2]);
  cv::Mat W, U, Vt;
  cv::SVD::compute(cv::Mat(Rm), W, U, Vt);
  cv::Mat Rn = U * Vt;
  if (cv::determinant(Rn) < 0) Rn = -Rn;
  cv::Vec3d rv;
  cv::Rodrigues(Rn, rv);
  return {rv[0], rv[1], rv[2], c3[0], c3[1], c3[2]};
}

struct Problem {
  const FitInput* in;
  int terms;                   // coefficients free in this stage
  int nintr;                   // 2 + terms + nodes
  std::vector<int> first_row;  // per picture, its first residual row
  int rows = 0;                // corner rows, then one per correction node
  int nodes = 0;               // per-degree corrections of the curve, after the coefficients

  int corner_rows() const { return rows - nodes; }

  void residuals(const std::vector<double>& p, std::vector<double>* res, int only = -1) const {
    res->resize(static_cast<size_t>(rows));
    // Each correction is held towards 0, so that the curve keeps to the
    // polynomial wherever the corners do not ask for more.
    for (int i = 0; i < nodes; ++i)
      (*res)[static_cast<size_t>(corner_rows() + i)] =
          kCorrectionHold * p[static_cast<size_t>(2 + terms + i)];
    const BoardShape& b = in->board;
    for (size_t m = 0; m < in->pictures.size(); ++m) {
      if (only >= 0 && static_cast<int>(m) != only) continue;
      const Picture& pic = *in->pictures[m];
      const double* pose = &p[static_cast<size_t>(nintr) + 6 * m];
      const cv::Matx33d R = rotation(pose);
      for (size_t c = 0; c < pic.corners.size(); ++c) {
        const cv::Point3d bp = board_point(pic, c, b);
        cv::Point2d q =
            project_raw(p[0], p[1], &p[2], terms, nodes ? &p[static_cast<size_t>(2 + terms)] : nullptr, nodes,
                        R, pose, bp.x, bp.y, nullptr);
        size_t row = static_cast<size_t>(first_row[m]) + 2 * c;
        (*res)[row] = q.x - pic.corners[c].x;
        (*res)[row + 1] = q.y - pic.corners[c].y;
      }
    }
  }
};

double cost(const std::vector<double>& r) {
  double s = 0;
  for (double v : r) s += v * v;
  return s;
}

// Levenberg-Marquardt with forward-difference derivatives: a picture's
// residuals depend only on the lens and its own pose, so a pose column
// costs one picture's projection.
// Parameters before first_free stay as they are.
int levenberg_marquardt(const Problem& pr, std::vector<double>* p, int max_iter, int first_free = 0) {
  const int np = static_cast<int>(p->size()) - first_free;
  std::vector<double> r, r2;
  pr.residuals(*p, &r);
  double c = cost(r), lambda = 1e-3;
  int it = 0;
  for (; it < max_iter; ++it) {
    cv::Mat J(pr.rows, np, CV_64F, cv::Scalar(0));
    for (int col = 0; col < np; ++col) {
      const int j = col + first_free;
      std::vector<double> q = *p;
      double h = 1e-6 * std::max(1.0, std::fabs(q[static_cast<size_t>(j)]));
      q[static_cast<size_t>(j)] += h;
      int pic = j < pr.nintr ? -1 : (j - pr.nintr) / 6;
      r2 = r;
      pr.residuals(q, &r2, pic);
      for (int i = 0; i < pr.rows; ++i)
        J.at<double>(i, col) = (r2[static_cast<size_t>(i)] - r[static_cast<size_t>(i)]) / h;
    }
    cv::Mat Jt = J.t();
    cv::Mat JtJ = Jt * J;
    cv::Mat g = Jt * cv::Mat(r, false);
    bool improved = false;
    for (int tries = 0; tries < 12 && !improved; ++tries) {
      cv::Mat A = JtJ.clone();
      for (int d = 0; d < np; ++d) A.at<double>(d, d) += lambda * std::max(JtJ.at<double>(d, d), 1e-9);
      cv::Mat step;
      if (!cv::solve(A, -g, step, cv::DECOMP_CHOLESKY)) cv::solve(A, -g, step, cv::DECOMP_SVD);
      std::vector<double> q = *p;
      for (int d = 0; d < np; ++d) q[static_cast<size_t>(d + first_free)] += step.at<double>(d);
      pr.residuals(q, &r2);
      double c2 = cost(r2);
      if (c2 < c) {
        improved = true;
        double gain = (c - c2) / std::max(c, 1e-30);
        *p = q, r = r2, c = c2;
        lambda = std::max(lambda * 0.3, 1e-12);
        if (gain < 1e-12) return it + 1;
      } else {
        lambda *= 10;
      }
    }
    if (!improved) break;
  }
  return it;
}

// The other pose a small flat board can have for nearly the same corners:
// its normal mirrored about the line of sight to its centre (a half turn
// about that line, then a half turn within the board's own plane, so the
// corners keep their places).
cv::Vec6d flipped_pose(const cv::Vec6d& pose, const BoardShape& b) {
  const cv::Matx33d R = rotation(pose.val);
  const cv::Vec3d c((b.cols - 1) * 0.5, (b.rows - 1) * 0.5, 0);
  const cv::Vec3d centre = R * c + cv::Vec3d(pose[3], pose[4], pose[5]);
  const cv::Vec3d v = centre / cv::norm(centre);
  const cv::Matx33d about_sight = 2.0 * v * v.t() - cv::Matx33d::eye();
  const cv::Matx33d in_plane(-1, 0, 0, 0, -1, 0, 0, 0, 1);
  const cv::Matx33d R2 = about_sight * R * in_plane;
  const cv::Vec3d t2 = centre - R2 * c;
  cv::Vec3d rv;
  cv::Rodrigues(R2, rv);
  return {rv[0], rv[1], rv[2], t2[0], t2[1], t2[2]};
}

// Each board's pose on its own with the lens held: from where it is and from
// its flipped twin, keeping whichever fits its corners better. A board near
// the edge of the field is small and seen at a slant, and the joint fit can
// settle on the wrong twin, which then bends the whole curve. True when a
// twin won.
bool settle_poses(const FitInput& in, const Problem& pr, std::vector<double>* p) {
  bool changed = false;
  for (size_t m = 0; m < in.pictures.size(); ++m) {
    FitInput one = in;
    one.pictures = {in.pictures[m]};
    Problem p1{
        &one,    pr.terms, pr.nintr, {0}, 2 * static_cast<int>(in.pictures[m]->corners.size()) + pr.nodes,
        pr.nodes};
    const size_t at = static_cast<size_t>(pr.nintr) + 6 * m;
    std::vector<double> a(p->begin(), p->begin() + pr.nintr), b;
    cv::Vec6d pose;
    for (int i = 0; i < 6; ++i) pose[i] = (*p)[at + static_cast<size_t>(i)];
    b = a;
    cv::Vec6d twin = flipped_pose(pose, in.board);
    for (int i = 0; i < 6; ++i) a.push_back(pose[i]), b.push_back(twin[i]);
    levenberg_marquardt(p1, &a, 100, pr.nintr);
    levenberg_marquardt(p1, &b, 100, pr.nintr);
    std::vector<double> ra, rb;
    p1.residuals(a, &ra);
    p1.residuals(b, &rb);
    const std::vector<double>& best = cost(rb) < 0.8 * cost(ra) ? b : a;
    changed |= &best == &b;
    for (int i = 0; i < 6; ++i) (*p)[at + static_cast<size_t>(i)] = best[static_cast<size_t>(pr.nintr + i)];
  }
  return changed;
}

}  // namespace

cv::Point2d project(const Fit& fit, const cv::Vec6d& pose, const cv::Point3d& bp, double* theta) {
  return project_raw(fit.cx, fit.cy, fit.k.data(), static_cast<int>(fit.k.size()), fit.per_degree.data(),
                     static_cast<int>(fit.per_degree.size()), rotation(pose.val), pose.val, bp.x, bp.y,
                     theta);
}

Fit fit_lens(const FitInput& in) {
  Fit fit;
  if (in.pictures.size() < 3) {
    fit.why = "a calibration needs the board found in at least 3 pictures, it was found in " +
              std::to_string(in.pictures.size());
    return fit;
  }
  Problem pr{&in, 1, 3, {}, 0};
  for (const Picture* p : in.pictures) {
    pr.first_row.push_back(pr.rows);
    pr.rows += 2 * static_cast<int>(p->corners.size());
  }
  // Stage one: the equidistant guess with the centre and the poses free,
  // which brings every board to about where it is; stage two frees the
  // whole curve.
  std::vector<double> p = {in.cx0, in.cy0, in.f0};
  for (const Picture* pic : in.pictures) {
    cv::Vec6d v = initial_pose(*pic, in.board, in.cx0, in.cy0, in.f0);
    for (int i = 0; i < 6; ++i) p.push_back(v[i]);
  }
  fit.iterations = levenberg_marquardt(pr, &p, 100);
  if (settle_poses(in, pr, &p)) fit.iterations += levenberg_marquardt(pr, &p, 100);
  std::vector<double> full = {p[0], p[1], p[2]};
  for (int i = 1; i < in.terms; ++i) full.push_back(0.0);
  full.insert(full.end(), p.begin() + 3, p.end());
  pr.terms = in.terms;
  pr.nintr = 2 + in.terms;
  fit.iterations += levenberg_marquardt(pr, &full, 300);
  if (settle_poses(in, pr, &full)) fit.iterations += levenberg_marquardt(pr, &full, 300);

  std::vector<double> r;
  if (in.per_degree) {
    // Stage three: a correction per whole degree on top of the polynomial,
    // kept only when the corners clearly ask for it (a lens made to a table
    // of whole pixels per degree, straight between degrees, which no smooth
    // curve follows to half a pixel).
    double seen = 0;
    for (size_t m = 0; m < in.pictures.size(); ++m) {
      const double* pose = &full[static_cast<size_t>(pr.nintr) + 6 * m];
      const cv::Matx33d R = rotation(pose);
      for (size_t c = 0; c < in.pictures[m]->corners.size(); ++c) {
        double th;
        const cv::Point3d bp = board_point(*in.pictures[m], c, in.board);
        project_raw(0, 0, &full[2], pr.terms, nullptr, 0, R, pose, bp.x, bp.y, &th);
        seen = std::max(seen, th);
      }
    }
    Problem p3 = pr;
    p3.nodes = std::min(180, static_cast<int>(std::ceil(to_deg(seen))) + 1);
    p3.nintr = pr.nintr + p3.nodes;
    p3.rows = pr.rows + p3.nodes;
    std::vector<double> with(full.begin(), full.begin() + pr.nintr);
    with.insert(with.end(), static_cast<size_t>(p3.nodes), 0.0);
    with.insert(with.end(), full.begin() + pr.nintr, full.end());
    levenberg_marquardt(p3, &with, 100);
    std::vector<double> r2, r3;
    pr.residuals(full, &r2);
    p3.residuals(with, &r3);
    double c2 = 0, c3 = 0;
    for (int i = 0; i < pr.corner_rows(); ++i) c2 += r2[static_cast<size_t>(i)] * r2[static_cast<size_t>(i)];
    for (int i = 0; i < p3.corner_rows(); ++i) c3 += r3[static_cast<size_t>(i)] * r3[static_cast<size_t>(i)];
    if (std::sqrt(c3) < 0.75 * std::sqrt(c2)) {
      fit.per_degree.assign(with.begin() + 2 + pr.terms, with.begin() + 2 + pr.terms + p3.nodes);
      full = with;
      pr = p3;
    }
  }
  fit.cx = full[0], fit.cy = full[1];
  fit.k.assign(full.begin() + 2, full.begin() + 2 + in.terms);
  pr.residuals(full, &r);
  double total = 0;
  for (size_t m = 0; m < in.pictures.size(); ++m) {
    cv::Vec6d v;
    for (int i = 0; i < 6; ++i) v[i] = full[static_cast<size_t>(pr.nintr) + 6 * m + static_cast<size_t>(i)];
    fit.poses.push_back(v);
    const size_t n = in.pictures[m]->corners.size();
    double s = 0;
    for (size_t c = 0; c < 2 * n; ++c)
      s += r[static_cast<size_t>(pr.first_row[m]) + c] * r[static_cast<size_t>(pr.first_row[m]) + c];
    total += s;
    fit.rms.push_back(std::sqrt(s / static_cast<double>(n)));
    for (size_t c = 0; c < n; ++c) {
      double th;
      project(fit, v, board_point(*in.pictures[m], c, in.board), &th);
      fit.max_theta_seen = std::max(fit.max_theta_seen, th);
    }
  }
  fit.total_rms = std::sqrt(total / (pr.corner_rows() / 2.0));
  fit.ok = std::isfinite(fit.total_rms) && fit.k[0] > 0;
  if (!fit.ok) fit.why = "the fit did not converge to a lens";
  return fit;
}

int drop_misread_corners(const Fit& fit, const FitInput& in, std::vector<Picture*>* pictures) {
  int dropped = 0;
  for (size_t m = 0; m < pictures->size(); ++m) {
    Picture& pic = *(*pictures)[m];
    std::vector<double> e;
    for (size_t c = 0; c < pic.corners.size(); ++c)
      e.push_back(
          cv::norm(project(fit, fit.poses[m], board_point(pic, c, in.board)) - cv::Point2d(pic.corners[c])));
    std::vector<double> sorted = e;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double limit = std::max({0.5, 4 * sorted[sorted.size() / 2], 3 * fit.total_rms});
    std::vector<cv::Point2f> corners;
    std::vector<int> ids;
    for (size_t c = 0; c < pic.corners.size(); ++c) {
      if (e[c] > limit) {
        ++pic.dropped, ++dropped;
        continue;
      }
      corners.push_back(pic.corners[c]);
      ids.push_back(pic.ids[c]);
    }
    pic.corners = corners, pic.ids = ids;
  }
  return dropped;
}

}  // namespace calib
