#include "scene.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace warpkit {
namespace {

// 5 x 7 glyphs of the few letters the face names use; bit 4 is the leftmost
// column, row 0 the top.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
};

bool glyph_bit(char c, int col, int row) {
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return (g.rows[row] >> (4 - col)) & 1;
  return false;
}

// Whether face point (u, v) lies on the text centred at (cu, cv) with letter
// height h (7 cells; letters are 5 cells wide with one cell between them).
bool on_text(const char* text, double u, double v, double cu, double cv, double h) {
  const double cell = h / 7.0;
  const int n = static_cast<int>(std::char_traits<char>::length(text));
  const double width = cell * (6.0 * n - 1.0);
  double x = (u - (cu - width * 0.5)) / cell;
  double y = ((cv + h * 0.5) - v) / cell;  // rows count downwards
  if (x < 0 || y < 0 || y >= 7) return false;
  int ix = static_cast<int>(x), iy = static_cast<int>(y);
  int letter = ix / 6, col = ix % 6;
  if (letter >= n || col == 5) return false;
  return glyph_bit(text[letter], col, iy);
}

struct FaceLook {
  uint8_t base[3];
  uint8_t ink[3];
  const char* name;
  double text_u, text_v, text_h;
};

// Faces are told apart by colour and name; the ceiling is pale, so its ink is dark.
const FaceLook kFaces[6] = {
    {{150, 118, 86}, {250, 250, 250}, "FLOOR", 0.0, 0.0, 0.9},
    {{232, 232, 220}, {40, 40, 40}, "CEIL", 0.0, 0.0, 0.9},
    {{196, 78, 66}, {250, 250, 250}, "N", 0.0, 1.3, 1.0},
    {{66, 108, 190}, {250, 250, 250}, "S", 0.0, 1.3, 1.0},
    {{78, 158, 88}, {250, 250, 250}, "E", 0.0, 1.3, 1.0},
    {{212, 178, 58}, {250, 250, 250}, "W", 0.0, 1.3, 1.0},
};

double dist_to_multiple(double a, double step) {
  double m = std::fmod(std::fabs(a), step);
  return std::min(m, step - m);
}

}  // namespace

const char* mount_name(Mount m) {
  switch (m) {
    case Mount::Ceiling:
      return "ceiling";
    case Mount::Wall:
      return "wall";
    case Mount::Desktop:
      return "desktop";
  }
  return "?";
}

bool parse_mount(const std::string& s, Mount* m) {
  if (s == "ceiling")
    *m = Mount::Ceiling;
  else if (s == "wall")
    *m = Mount::Wall;
  else if (s == "desktop")
    *m = Mount::Desktop;
  else
    return false;
  return true;
}

// The camera is kept off the room's centre lines so that a mirrored or
// turned view cannot pass for the right one.
Pose mount_pose(Mount m) {
  switch (m) {
    case Mount::Ceiling:  // looking down; image up is north, right is east
      return {{0.5, -0.3, 2.55}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    case Mount::Desktop:  // looking up; image up is north, right is west
      return {{-0.4, 0.6, 0.75}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    case Mount::Wall:  // on the south wall looking north; image down is down
    default:
      return {{0.3, -2.95, 1.45}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
  }
}

Hit Room::trace(const Vec3& p, const Vec3& d) {
  double best = 1e300;
  int face = 0;
  auto test = [&](double dc, double pc, double lo, double hi, int face_lo, int face_hi) {
    if (dc > 1e-12) {
      double t = (hi - pc) / dc;
      if (t < best) best = t, face = face_hi;
    } else if (dc < -1e-12) {
      double t = (lo - pc) / dc;
      if (t < best) best = t, face = face_lo;
    }
  };
  test(d.z, p.z, 0.0, kHeight, 0, 1);
  test(d.y, p.y, -kHalfY, kHalfY, 3, 2);
  test(d.x, p.x, -kHalfX, kHalfX, 5, 4);
  Vec3 q{p.x + d.x * best, p.y + d.y * best, p.z + d.z * best};
  Hit h{face, 0, 0};
  // Face coordinates read as a person inside the room sees the face: walls
  // with z up and the right hand to the right, the floor from above and the
  // ceiling from below, both with north up.
  switch (face) {
    case 0:
      h.u = q.x, h.v = q.y;
      break;
    case 1:
      h.u = -q.x, h.v = q.y;
      break;
    case 2:
      h.u = q.x, h.v = q.z;
      break;
    case 3:
      h.u = -q.x, h.v = q.z;
      break;
    case 4:
      h.u = -q.y, h.v = q.z;
      break;
    case 5:
      h.u = q.y, h.v = q.z;
      break;
  }
  return h;
}

void Room::shade(const Hit& h, uint8_t rgb[3]) {
  const FaceLook& f = kFaces[h.face];
  const uint8_t* c = f.base;
  static const uint8_t line[3] = {28, 28, 28};
  if (dist_to_multiple(h.u, 1.0) < 0.02 || dist_to_multiple(h.v, 1.0) < 0.02 ||
      dist_to_multiple(h.u, 0.25) < 0.008 || dist_to_multiple(h.v, 0.25) < 0.008)
    c = line;
  else if (on_text(f.name, h.u, h.v, f.text_u, f.text_v, f.text_h))
    c = f.ink;
  rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
}

bool fisheye_ray(const LensTruth& lens, const Pose& pose, double x, double y, Vec3* dir) {
  double r = std::hypot(x, y);
  double theta = lens.angle(r);
  if (theta > lens.max_theta()) return false;
  double s = r > 0 ? std::sin(theta) / r : 0.0;
  double cx = x * s, cy = y * s, cz = std::cos(theta);
  dir->x = pose.cam_x.x * cx + pose.cam_y.x * cy + pose.axis.x * cz;
  dir->y = pose.cam_x.y * cx + pose.cam_y.y * cy + pose.axis.y * cz;
  dir->z = pose.cam_x.z * cx + pose.cam_y.z * cy + pose.axis.z * cz;
  return true;
}

RgbImage render_scene(const LensParams& desc, Mount mount, int samples) {
  return render_scene(desc, mount_pose(mount), samples);
}

Pose turn_pose(const Pose& p, double degrees) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  auto turn = [&](const Vec3& v) { return Vec3{c * v.x - s * v.y, s * v.x + c * v.y, v.z}; };
  return Pose{p.pos, turn(p.cam_x), turn(p.cam_y), turn(p.axis)};
}

RgbImage render_scene(const LensParams& desc, const Pose& pose, int samples) {
  RgbImage img(desc.width, desc.height, 3, 0);
  const LensTruth lens(desc);
  samples = std::max(1, samples);
  auto rows = [&](int y0, int y1) {
    for (int j = y0; j < y1; ++j) {
      for (int i = 0; i < desc.width; ++i) {
        unsigned sum[3] = {0, 0, 0};
        for (int sy = 0; sy < samples; ++sy) {
          for (int sx = 0; sx < samples; ++sx) {
            // Sub-samples centred on the pixel's own position.
            double fx = i - desc.center_x + (sx + 0.5) / samples - 0.5;
            double fy = j - desc.center_y + (sy + 0.5) / samples - 0.5;
            Vec3 d;
            uint8_t c[3] = {0, 0, 0};
            if (fisheye_ray(lens, pose, fx, fy, &d)) Room::shade(Room::trace(pose.pos, d), c);
            for (int k = 0; k < 3; ++k) sum[k] += c[k];
          }
        }
        uint8_t* px = img.at(i, j);
        const unsigned n = static_cast<unsigned>(samples * samples);
        for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>((sum[k] + n / 2) / n);
      }
    }
  };
  unsigned nthreads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  int step = (desc.height + static_cast<int>(nthreads) - 1) / static_cast<int>(nthreads);
  for (int y = 0; y < desc.height; y += step) pool.emplace_back(rows, y, std::min(desc.height, y + step));
  for (auto& t : pool) t.join();
  return img;
}

}  // namespace warpkit
