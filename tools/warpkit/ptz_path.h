// A PTZ path for rendering a clip: keyframes of pan, tilt and zoom at given
// frame numbers, linear in between and held before the first and after the
// last. The text form is one keyframe a line:
//
//   # frame  pan   tilt  [zoom]
//   0        -40   20    1
//   48        40   20    1.5
//
// blanks or commas between the numbers, '#' starts a comment, frames strictly
// increasing, zoom at least 1 (default 1).
#pragma once

#include <string>
#include <vector>

namespace warpkit {

struct Keyframe {
  long frame;
  double pan, tilt, zoom;
};

bool parse_ptz_path(const std::string& text, std::vector<Keyframe>* path, std::string* err);
bool read_ptz_path(const std::string& file, std::vector<Keyframe>* path, std::string* err);

// Pan, tilt and zoom at a frame of a non-empty path.
Keyframe ptz_at(const std::vector<Keyframe>& path, long frame);

}  // namespace warpkit
