/*
 * Reads camera keyframes from text and gives the pan, tilt and zoom at any frame between them.
 * parse_ptz_path ensures at least one keyframe and strictly rising frames, and ptz_at relies on
 * both: it reads the first entry unasked and divides by the gap between neighbours.
 */
#include "ptz_path.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "cli.h"

namespace warpkit {

bool parse_ptz_path(const std::string& text, std::vector<Keyframe>* path, std::string* err) {
  path->clear();
  std::istringstream in(text);
  std::string line;
  for (int no = 1; std::getline(in, line); ++no) {
    const std::string at = "line " + std::to_string(no) + ": ";
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    for (char& c : line)
      if (c == ',' || c == '\t' || c == '\r') c = ' ';
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    if (w.size() < 3 || w.size() > 4) {
      *err = at + "expected FRAME PAN TILT [ZOOM]";
      return false;
    }
    // The last default is the zoom of a line with three values.
    double v[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < w.size(); ++i) {
      char* end = nullptr;
      v[i] = strtod(w[i].c_str(), &end);
      // Refuses trailing characters, as in 12x, and also the inf and nan that strtod accepts.
      if (*end != 0 || !std::isfinite(v[i])) {
        *err = at + "'" + w[i] + "' is not a number";
        return false;
      }
    }
    if (v[0] < 0 || v[0] > 1e7 || v[0] != std::floor(v[0])) {
      *err = at + "the frame must be a whole number from 0, got " + w[0];
      return false;
    }
    if (!path->empty() && static_cast<long>(v[0]) <= path->back().frame) {
      *err =
          at + "frames must increase (frame " + w[0] + " after " + std::to_string(path->back().frame) + ")";
      return false;
    }
    if (v[3] < 1 || v[3] > 1000) {
      *err = at + "zoom must be from 1 to 1000, got " + (w.size() > 3 ? w[3] : "?");
      return false;
    }
    path->push_back({static_cast<long>(v[0]), v[1], v[2], v[3]});
  }
  if (path->empty()) {
    *err = "no keyframes";
    return false;
  }
  return true;
}

bool read_ptz_path(const std::string& file, std::vector<Keyframe>* path, std::string* err) {
  std::string text;
  if (!read_text_file(file, &text, err)) return false;
  if (!parse_ptz_path(text, path, err)) {
    *err = file + ": " + *err;
    return false;
  }
  return true;
}

Keyframe ptz_at(const std::vector<Keyframe>& path, long frame) {
  if (frame <= path.front().frame)
    return Keyframe{frame, path.front().pan, path.front().tilt, path.front().zoom};
  for (size_t i = 1; i < path.size(); ++i) {
    const Keyframe& a = path[i - 1];
    const Keyframe& b = path[i];
    if (frame <= b.frame) {
      // Frame 25 between keyframes 0 (pan 10) and 100 (pan 30) gives t = 0.25 and pan 15. Angles
      // are not wrapped: halfway from 350 to 10 is 180.
      const double t = static_cast<double>(frame - a.frame) / static_cast<double>(b.frame - a.frame);
      return Keyframe{frame, a.pan + (b.pan - a.pan) * t, a.tilt + (b.tilt - a.tilt) * t,
                      a.zoom + (b.zoom - a.zoom) * t};
    }
  }
  return Keyframe{frame, path.back().pan, path.back().tilt, path.back().zoom};
}

}  // namespace warpkit
