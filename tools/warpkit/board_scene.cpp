/*
 * Draws a checkerboard as a given lens would picture it and supplies the truth that goes with the
 * picture. render_board works backwards, from each pixel's ray to the board plane, while
 * project_corner works forwards, from a board corner to its pixel; both read a pose in the same
 * way and put whole coordinates at pixel centres, so a change to one must be matched in the other.
 * board_poses chooses poses that either can take, and truth_json writes out the lens curve.
 * Randomness comes from generators seeded by the caller.
 */
#include "board_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

namespace warpkit {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Mat3 {
  double m[3][3];
};

// The vector's length is the angle and its direction the axis. A vector (0, 0, pi/2) gives c = 0
// and s = 1, so m[1][0] becomes 1 and the x axis turns onto the y axis.
Mat3 rodrigues(const double r[3]) {
  const double a = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  Mat3 R{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // Too short to divide by: a zero vector has no axis, and the identity is its rotation.
  if (a < 1e-15) return R;
  const double k[3] = {r[0] / a, r[1] / a, r[2] / a};
  const double c = std::cos(a), s = std::sin(a), v = 1 - c;
  R.m[0][0] = c + k[0] * k[0] * v;
  R.m[0][1] = k[0] * k[1] * v - k[2] * s;
  R.m[0][2] = k[0] * k[2] * v + k[1] * s;
  R.m[1][0] = k[1] * k[0] * v + k[2] * s;
  R.m[1][1] = c + k[1] * k[1] * v;
  R.m[1][2] = k[1] * k[2] * v - k[0] * s;
  R.m[2][0] = k[2] * k[0] * v - k[1] * s;
  R.m[2][1] = k[2] * k[1] * v + k[0] * s;
  R.m[2][2] = c + k[2] * k[2] * v;
  return R;
}

// As these matrices act on column vectors, the product applies b first and then a.
Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

// Rotation vector of a rotation matrix (angles below pi, which is all the
// poses use).
void rotation_vector(const Mat3& R, double out[3]) {
  // The trace is 1 + 2 cos(a). Rounding can push the cosine just past 1, where acos would return
  // NaN, hence the clamp.
  double c = std::clamp((R.m[0][0] + R.m[1][1] + R.m[2][2] - 1) * 0.5, -1.0, 1.0);
  double a = std::acos(c);
  double s = std::sin(a);
  if (s < 1e-12) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  // The difference of two mirrored elements is 2 sin(a) times one axis component, so dividing by
  // 2s gives the unit axis and a scales it to the angle.
  out[0] = (R.m[2][1] - R.m[1][2]) / (2 * s) * a;
  out[1] = (R.m[0][2] - R.m[2][0]) / (2 * s) * a;
  out[2] = (R.m[1][0] - R.m[0][1]) / (2 * s) * a;
}

// Incidence angle per radius, sampled densely: the polynomial lens inverts
// by bisection, too slow for every ray of a picture.
class AngleTable {
 public:
  // The spare entries keep a right-hand neighbour for the interpolation at max_r: a max_r of 10
  // needs index 200 and gets 203 entries, up to radius 10.1.
  AngleTable(const LensTruth& lens, double max_r) : step_(0.05) {
    size_t n = static_cast<size_t>(max_r / step_) + 3;
    t_.resize(n);
    for (size_t i = 0; i < n; ++i) t_[i] = lens.angle(static_cast<double>(i) * step_);
  }
  double operator()(double r) const {
    double p = r / step_;
    size_t i = static_cast<size_t>(p);
    if (i + 1 >= t_.size()) return t_.back() + 1.0;  // beyond the picture: outside the field
    double f = p - static_cast<double>(i);
    // Linear between two samples: a radius of 1.02 gives p = 20.4, so 0.6 of entry 20 and 0.4 of
    // entry 21.
    return t_[i] + (t_[i + 1] - t_[i]) * f;
  }

 private:
  double step_;
  std::vector<double> t_;
};

// The two-dimensional blur is done as two passes, along the rows into tmp and then down the
// columns back into img, which costs two short sums a pixel instead of a square one. sigma must be
// above zero, since the weights divide by it; render_board calls this only then.
void gaussian_blur(std::vector<float>* img, int w, int h, double sigma) {
  const int rad = static_cast<int>(std::ceil(sigma * 3));
  std::vector<float> k(static_cast<size_t>(2 * rad + 1));
  float sum = 0;
  for (int i = -rad; i <= rad; ++i)
    sum += k[static_cast<size_t>(i + rad)] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
  // The weights are made to sum to 1, so an evenly grey area keeps its level although the tails
  // are cut at three sigma.
  for (float& v : k) v /= sum;
  std::vector<float> tmp(img->size());
  auto at = [&](const std::vector<float>& a, int x, int y) {
    // Past the border the nearest edge pixel is repeated, so the picture does not darken towards
    // its edges.
    x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
    return a[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s = 0;
      for (int i = -rad; i <= rad; ++i) s += k[static_cast<size_t>(i + rad)] * at(*img, x + i, y);
      tmp[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s = 0;
      for (int i = -rad; i <= rad; ++i) s += k[static_cast<size_t>(i + rad)] * at(tmp, x, y + i);
      (*img)[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = s;
    }
}

}  // namespace

RgbImage render_board(const LensTruth& lens, const Camera& cam, const Board& board, const BoardPose& pose,
                      const ShotLook& look) {
  const int w = cam.width, h = cam.height;
  const Mat3 R = rodrigues(pose.rvec);
  const double* t = pose.tvec;
  const double n[3] = {R.m[0][2], R.m[1][2], R.m[2][2]};  // board normal in the camera
  // Each point X of the board plane satisfies n . X = nt, which is what lets a ray be met with the
  // plane by one division below.
  const double nt = n[0] * t[0] + n[1] * t[1] + n[2] * t[2];
  const double s = board.square;
  // The farthest frame corner from the lens centre, with 2 pixels to spare for the rays that start
  // off the pixel's centre.
  const double max_r = std::hypot(std::max(cam.cx, w - cam.cx), std::max(cam.cy, h - cam.cy)) + 2;
  const AngleTable angle(lens, max_r);
  const int ns = std::max(1, look.samples);
  // Kept as float so that blur and noise work on unrounded levels; rounding happens once, at the
  // end.
  std::vector<float> grey(static_cast<size_t>(w) * static_cast<size_t>(h));

  auto rows = [&](int y0, int y1) {
    for (int j = y0; j < y1; ++j)
      for (int i = 0; i < w; ++i) {
        double sum = 0;
        for (int sy = 0; sy < ns; ++sy)
          for (int sx = 0; sx < ns; ++sx) {
            // Spreads the rays evenly about the pixel's centre: 3 samples lie at -1/3, 0 and +1/3
            // of a pixel.
            double x = i - cam.cx + (sx + 0.5) / ns - 0.5;
            double y = j - cam.cy + (sy + 0.5) / ns - 0.5;
            double r = std::hypot(x, y);
            double th = angle(r);
            // The ray adds nothing but still counts in the division by ns * ns, so pixels across
            // the circle's edge fade instead of stepping.
            if (th > lens.max_theta()) continue;  // black outside the image circle
            // Scales (x, y) to length sin(th), which makes d a unit vector. At the centre itself r
            // is 0 and the ray runs straight along the axis.
            double k = r > 0 ? std::sin(th) / r : 0.0;
            double d[3] = {x * k, y * k, std::cos(th)};
            double nd = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
            double value = 120;  // the room behind the board
            // Distance along the ray to the plane. A ray nearly parallel to the board gets -1 and,
            // like a plane behind the camera, counts as a miss.
            double lambda = std::fabs(nd) > 1e-12 ? nt / nd : -1;
            if (lambda > 0) {
              // Only u is divided by the misprint, which stretches the print along the rows: at
              // 1.02, a point 30.6 mm out shows what belongs at 30 mm.
              double p[3] = {lambda * d[0] - t[0], lambda * d[1] - t[1], lambda * d[2] - t[2]};
              // Board coordinates: R transposed times the point.
              double u = (R.m[0][0] * p[0] + R.m[1][0] * p[1] + R.m[2][0] * p[2]) / look.misprint;
              double v = R.m[0][1] * p[0] + R.m[1][1] * p[1] + R.m[2][1] * p[2];
              // Board coordinates start at the first inner corner, one square in from the print's
              // edge, so (0, 0) becomes a = b = 1.
              double a = u / s + 1, b = v / s + 1;  // squares counted from the board's corner
              // With 8 columns the print covers a from 0 to 9 and the paper from -1 to 10, a
              // margin of one square on each side.
              if (a >= -1 && a < board.cols + 2 && b >= -1 && b < board.rows + 2) {
                value = 230;  // paper
                if (a >= 0 && a < board.cols + 1 && b >= 0 && b < board.rows + 1) {
                  if (board.print.empty()) {
                    value =
                        ((static_cast<int>(std::floor(a)) + static_cast<int>(std::floor(b))) & 1) ? 230 : 25;
                  } else {
                    const int pw = (board.cols + 1) * board.print_px;
                    // a stays below cols + 1, but the product can round up to the full width; the
                    // minimum keeps the index in the last column.
                    const int px = std::min(pw - 1, static_cast<int>(a * board.print_px)),
                              py = std::min((board.rows + 1) * board.print_px - 1,
                                            static_cast<int>(b * board.print_px));
                    value = board.print[static_cast<size_t>(py) * static_cast<size_t>(pw) +
                                        static_cast<size_t>(px)] > 127
                                ? 230
                                : 25;
                  }
                }
              }
            }
            sum += value;
          }
        grey[static_cast<size_t>(j) * static_cast<size_t>(w) + static_cast<size_t>(i)] =
            static_cast<float>(sum / (ns * ns));
      }
  };
  unsigned nthreads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  int step = (h + static_cast<int>(nthreads) - 1) / static_cast<int>(nthreads);
  for (int y = 0; y < h; y += step) pool.emplace_back(rows, y, std::min(h, y + step));
  for (auto& th : pool) th.join();

  if (look.blur > 0) gaussian_blur(&grey, w, h, look.blur);
  // Noise is drawn after the threads have joined, in pixel order, so a seed gives the same noise
  // however many threads drew the rows.
  std::mt19937 rng(look.seed);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(look.noise));
  RgbImage img(w, h, 3, 0);
  for (size_t p = 0; p < grey.size(); ++p) {
    float v = grey[p] + (look.noise > 0 ? noise(rng) : 0.0f);
    // Clamped before narrowing: noise can carry paper above 255 or black below 0, and the cast
    // would wrap those round.
    uint8_t g = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    img.data[p * 3] = img.data[p * 3 + 1] = img.data[p * 3 + 2] = g;
  }
  return img;
}

// Each pose takes four random draws in a fixed order (direction, tilt direction, tilt, roll), so
// adding or moving a draw changes the poses that follow for the same seed. Rim shots come last and
// do not enter the spacing of the first n, which stay the same whatever rim is.
std::vector<BoardPose> board_poses(const LensTruth& lens, const Camera& cam, const Board& board, int n,
                                   uint32_t seed, int rim, double max_tilt_deg) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  const double s = board.square;
  // Half the diagonal of the board with its margin, and its centre.
  const double half_diag = 0.5 * s * std::hypot(board.cols + 3.0, board.rows + 3.0);
  // The middle of the inner corners: 8 by 6 corners with 30 mm squares give (105, 75).
  const double c[3] = {(board.cols - 1) * s * 0.5, (board.rows - 1) * s * 0.5, 0};
  const double deg = kPi / 180;
  // The field's edge towards phi: the image circle, or the frame's border
  // where that comes first.
  auto edge_at = [&](double phi) {
    const double dx = std::cos(phi), dy = std::sin(phi);
    // Distance from the lens centre to the frame border along phi, the nearest of the borders the
    // direction points at. Borders lie half a pixel outside the outer pixel centres, and a
    // direction parallel to a border is left out, as it would divide by nearly zero.
    double run = 1e300;
    if (dx > 1e-12) run = std::min(run, (cam.width - 0.5 - cam.cx) / dx);
    if (dx < -1e-12) run = std::min(run, (-0.5 - cam.cx) / dx);
    if (dy > 1e-12) run = std::min(run, (cam.height - 0.5 - cam.cy) / dy);
    if (dy < -1e-12) run = std::min(run, (-0.5 - cam.cy) / dy);
    double lo = 0, hi = lens.max_theta();
    if (lens.radius(hi) <= run) return hi;
    // Bisection for the angle whose radius reaches the border; it relies on the radius growing
    // with the angle. lo stays on the inner side, so the result does not overshoot.
    for (int i = 0; i < 50; ++i) (lens.radius(0.5 * (lo + hi)) < run ? lo : hi) = 0.5 * (lo + hi);
    return lo;
  };
  std::vector<BoardPose> poses;
  for (int k = 0; k < n + rim; ++k) {
    const bool at_rim = k >= n;
    // Successive boards are turned by about 137.5 degrees plus a little jitter, so the set goes
    // round the axis while it moves outwards.
    double phi = k * 2.399963 + uni(rng) * 0.3;
    const double edge = edge_at(phi) - 1 * deg;
    // Board centres from the axis out to the edge, more of them near the
    // edge, where a lens curve is hardest to pin down; a rim board is
    // centred on the edge, half of it past.
    const double half = 40 * deg;  // angular half size of a board on the axis
    // Runs from 0 for the first board to 1 for the last regular one. The power pushes boards
    // outwards: with n = 5 the second is already at 0.25^0.4 = 0.57 of the way. A single board
    // sits on the axis, which also avoids dividing by n - 1 = 0.
    double frac = n > 1 ? std::pow(static_cast<double>(std::min(k, n - 1)) / (n - 1), 0.4) : 0.0;
    // Regular boards stop 12 degrees short of the edge, which leaves alpha below at least that
    // much room; without it the distance would grow without bound as theta neared the edge.
    double theta = at_rim ? edge : std::min(frac * edge, edge - 12 * deg);
    double alpha = at_rim ? std::min(20 * deg, 0.4 * edge) : std::min(half, edge - theta);
    double w[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
    // Turn the board's normal onto the line of sight: rotate e3 onto w.
    double axis[3] = {-w[1], w[0], 0};
    double an = std::hypot(axis[0], axis[1]);
    double rv[3] = {0, 0, 0};
    // The axis is e3 x w, of length sin(theta), so it is normalised before being scaled by the
    // angle. For a board on the axis it vanishes, and rv stays zero, meaning no turn.
    if (an > 1e-12) rv[0] = axis[0] / an * theta, rv[1] = axis[1] / an * theta;
    Mat3 view = rodrigues(rv);
    double tilt_dir = uni(rng) * 2 * kPi, min_tilt = std::min(10.0, max_tilt_deg),
           tilt = (min_tilt + (max_tilt_deg - min_tilt) * uni(rng)) * deg;
    double tv[3] = {std::cos(tilt_dir) * tilt, std::sin(tilt_dir) * tilt, 0};
    double roll[3] = {0, 0, (uni(rng) - 0.5) * 80 * deg};
    // Read from the right: the board rolls by up to 40 degrees either way in its own plane, then
    // tilts, and only then is turned to the line of sight.
    Mat3 R = mul(view, mul(rodrigues(tv), rodrigues(roll)));
    // Far enough for the half diagonal to fill 0.9 of the allowed angle: a default board (213 mm)
    // with alpha at 40 degrees stands 213 / tan(36 deg), about 293 mm away.
    double dist = half_diag / std::tan(alpha * 0.9);
    BoardPose p{};
    rotation_vector(R, p.rvec);
    // The translation belongs to the first inner corner, so the rotated centre is taken off to put
    // the board's middle, not its corner, on the line of sight.
    for (int i = 0; i < 3; ++i)
      p.tvec[i] = w[i] * dist - (R.m[i][0] * c[0] + R.m[i][1] * c[1] + R.m[i][2] * c[2]);
    poses.push_back(p);
  }
  return poses;
}

// Places the corners of a true board: a shot's misprint does not enter here, so a misprinted
// picture shows its corners elsewhere. On false, x and y are left untouched.
bool project_corner(const LensTruth& lens, const Camera& cam, const Board& board, const BoardPose& pose,
                    int i, int j, double* x, double* y) {
  const Mat3 R = rodrigues(pose.rvec);
  const double u = i * board.square, v = j * board.square;
  double p[3];
  // The third column of R is missing because board points have z = 0.
  for (int k = 0; k < 3; ++k) p[k] = R.m[k][0] * u + R.m[k][1] * v + pose.tvec[k];
  double rho = std::hypot(p[0], p[1]);
  // atan2 keeps the angle right past 90 degrees, where p[2] is negative and a plain quotient would
  // give the wrong side.
  double th = std::atan2(rho, p[2]);
  if (th > lens.max_theta()) return false;
  double r = lens.radius(th);
  *x = cam.cx + (rho > 0 ? p[0] / rho * r : 0);
  *y = cam.cy + (rho > 0 ? p[1] / rho * r : 0);
  return true;
}

std::string truth_json(const LensTruth& lens, const Camera& cam, int misprinted_shot) {
  std::ostringstream o;
  char buf[96];
  o << "{\n";
  snprintf(buf, sizeof buf, "  \"center_x\": %.6f,\n  \"center_y\": %.6f,\n", cam.cx, cam.cy);
  o << buf;
  snprintf(buf, sizeof buf, "  \"width\": %d,\n  \"height\": %d,\n", cam.width, cam.height);
  o << buf;
  snprintf(buf, sizeof buf, "  \"max_theta_deg\": %.6f,\n  \"circle_radius\": %.6f,\n",
           lens.max_theta() * 180 / kPi, lens.radius(lens.max_theta()));
  o << buf << "  \"misprinted_shot\": " << misprinted_shot << ",\n  \"curve\": [";
  // Quarter degrees that fit in the field, rounded down: 92.6 degrees gives 370, so the curve ends
  // at 92.50 and not at the exact edge, which max_theta_deg and circle_radius record.
  const int n = static_cast<int>(lens.max_theta() * 180 / kPi * 4);
  for (int i = 0; i <= n; ++i) {
    double d = i * 0.25;
    snprintf(buf, sizeof buf, "[%.2f, %.6f]", d, lens.radius(d * kPi / 180));
    o << (i ? "," : "") << (i % 6 == 0 ? "\n    " : " ") << buf;
  }
  o << "\n  ]\n}\n";
  return o.str();
}

}  // namespace warpkit
