// A synthetic fisheye picture of a known scene: the inside of a box-shaped
// room whose walls, floor and ceiling carry a grid of straight lines and a
// name, seen through the lens of a LensParams from a ceiling, wall or desktop
// mounting. Straight lines of the room must come out straight in every
// perspective view, which is what makes the picture a measuring tool.
#pragma once

#include <string>

#include "image_io.h"
#include "lens.h"

namespace warpkit {

enum class Mount { Ceiling, Wall, Desktop };

const char* mount_name(Mount m);
bool parse_mount(const std::string& s, Mount* m);

struct Vec3 {
  double x, y, z;
};

// Where the camera sits and how it is turned, in room coordinates (metres;
// x east, y north, z up). cam_x, cam_y and axis are the camera's image right,
// image down and optical axis.
struct Pose {
  Vec3 pos, cam_x, cam_y, axis;
};
Pose mount_pose(Mount m);

// What a ray from the camera hits.
struct Hit {
  int face;     // 0 floor, 1 ceiling, 2 north, 3 south, 4 east, 5 west
  double u, v;  // face coordinates in metres, as read from inside the room
};

class Room {
 public:
  static constexpr double kHalfX = 3.0, kHalfY = 3.0, kHeight = 2.6;
  // Face hit by the ray leaving `from` in direction d (inside the room).
  static Hit trace(const Vec3& from, const Vec3& d);
  // Colour of a point on a face (grid lines, face name).
  static void shade(const Hit& h, uint8_t rgb[3]);
};

// Direction (room coordinates) of the ray that lands on fisheye point (x, y);
// false outside the image circle.
bool fisheye_ray(const LensTruth& lens, const Pose& pose, double x, double y, Vec3* dir);

// Renders the pre-main buffer of the lens (its size and centre from the desc)
// with `samples` x `samples` rays per pixel. Pixel (i, j) is the fisheye
// point (i - center_x, j - center_y).
RgbImage render_scene(const LensParams& desc, Mount mount, int samples);
// The same from any pose: the frames of a generated clip.
RgbImage render_scene(const LensParams& desc, const Pose& pose, int samples);

// The pose turned about the room's vertical axis (a camera panning on its
// mount; positive turns from east towards north).
Pose turn_pose(const Pose& p, double degrees);

}  // namespace warpkit
