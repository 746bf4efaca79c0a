// Pictures of a checkerboard taken through a known lens: the ground truth
// that lens calibration is judged against. The lens may be any LensTruth
// (the library's models or a polynomial lens it does not have), the centre
// need not sit on a whole pixel, and a shot can have noise, blur and a
// misprinted board (one axis of the print scaled), the fault a calibration
// must find and name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"
#include "lens.h"

namespace warpkit {

struct Board {
  int cols = 8, rows = 6;  // inner corners across and down
  double square = 30.0;    // side of one square, millimetres
  // A print over the (cols + 1) x (rows + 1) squares instead of the plain
  // checkerboard (a ChArUco board): grey 0 black, 255 white, print_px
  // pixels a square, row by row from the board's first square.
  std::vector<uint8_t> print;
  int print_px = 0;
};

// Where the board is, seen from the camera: board point (u, v, 0) in
// millimetres from its first inner corner lands at camera point R (u, v, 0)
// + t, with R given as a rotation vector (axis times angle, radians). The
// camera looks along +z, image right is +x and image down +y.
struct BoardPose {
  double rvec[3];
  double tvec[3];
};

struct ShotLook {
  double noise = 0;     // standard deviation of added grey noise, in grey levels
  double blur = 0;      // Gaussian blur, standard deviation in pixels
  double misprint = 1;  // the print's scale along the board's rows (1: a true board)
  int samples = 3;      // rays per pixel along each axis
  uint32_t seed = 1;    // of the noise
};

struct Camera {
  int width = 640, height = 640;
  double cx = 320, cy = 320;  // lens centre, pixels (pixel k sits at coordinate k)
};

// Renders one shot: black outside the image circle, a grey room, the board
// with a white margin of one square.
RgbImage render_board(const LensTruth& lens, const Camera& cam, const Board& board, const BoardPose& pose,
                      const ShotLook& look);

// Poses for a set of n shots that together cover what the camera sees (the
// image circle, or the frame where it cuts the circle): board centres spread
// from the axis to near the edge of the field and around it, each board
// facing the camera with some tilt and turn, far enough for the whole board
// to stay inside the field with a margin. Then `rim` more shots, each with
// its board across the field's edge, partly out of the picture: the corners
// that reach the rim. Boards tilt from the line of sight by 10 degrees up
// to max_tilt_deg (below 10: from 0). Deterministic for a seed.
std::vector<BoardPose> board_poses(const LensTruth& lens, const Camera& cam, const Board& board, int n,
                                   uint32_t seed, int rim = 0, double max_tilt_deg = 35);

// Where board corner (i, j) lands in the picture; false when its ray is
// outside the field.
bool project_corner(const LensTruth& lens, const Camera& cam, const Board& board, const BoardPose& pose,
                    int i, int j, double* x, double* y);

// The truth of a shot set as JSON: centre, field, image-circle radius and the
// curve (radius per quarter degree), for whoever measures a calibration.
std::string truth_json(const LensTruth& lens, const Camera& cam, int misprinted_shot);

}  // namespace warpkit
