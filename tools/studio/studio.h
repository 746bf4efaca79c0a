// The dewarp studio's state and requests, apart from the HTTP server that
// carries them: one source (a picture, or a video read frame by frame), one
// lens handed to the library, and the views of a layout rendered by the
// library's warp vectors and the engine model.
//
// The library keeps one process-wide state, so every request that touches
// it holds the studio's lock; views and mappings of one request are
// therefore made with one lens.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "image_io.h"
#include "lens.h"
#include "views.h"

namespace studio {

// What a request answers: status, type and body.
struct Reply {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  long frame = -1;  // a video's frame number, for the page
};

// Limits that keep one request from taking the machine: a bigger picture
// or view is refused with a message saying so.
constexpr long kMaxSourcePixels = 8192L * 8192L;
constexpr int kMaxViewSide = 4096;
constexpr size_t kMaxUploadBytes = 512u << 20;

class VideoSource;  // FFmpeg's decoder, when the studio is built with it

class Studio {
 public:
  Studio();
  ~Studio();

  // Loads a picture or a video from a file (the command line).
  bool load_file(const std::string& path, std::string* err);

  // The requests, bodies as sent by the page.
  Reply source_info();
  Reply upload_source(const std::string& name, const std::string& bytes);
  Reply fisheye_picture();
  Reply set_lens(const std::string& json);
  Reply read_lens_file(const std::string& json);
  // A radius table file (whole pixels per degree) for the table model, with
  // the focal length the page gives: the current lens, that table.
  Reply read_lut_file(const std::string& name, const std::string& text, const std::string& focal);
  Reply render(const std::string& json);
  Reply info(const std::string& json);
  Reply map_points(const std::string& json);

 private:
  bool set_picture(warpkit::RgbImage img, const std::string& name, std::string* err);
  bool set_video(const std::string& path, const std::string& name, std::string* err);
  bool init_lens(const warpkit::LensSpec& lens, std::string* err);
  nlohmann::json source_json();  // with the lock held

  std::mutex lock_;
  warpkit::RgbImage frame_;  // the picture, or the video's current frame
  std::string name_;
  std::unique_ptr<VideoSource> video_;
  long frame_index_ = 0;
  warpkit::LensSpec lens_;
  bool lens_ok_ = false;
  std::string lens_error_;
};

// One view of a layout as the page sends it.
struct ViewRequest {
  warpkit::Mode mode = warpkit::Mode::WallNormal;
  warpkit::ViewArgs args;
};

// Parses the page's view description; false with a message naming the field.
bool parse_view(const std::string& json_view, ViewRequest* v, std::string* err);

// The view as a dewarp-view command line and as the library calls a host
// makes, for the page's copy buttons.
std::string view_command(const ViewRequest& v, const warpkit::LensSpec& lens);
std::string view_c_calls(const ViewRequest& v, const warpkit::LensSpec& lens);

}  // namespace studio
