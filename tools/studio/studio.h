// The dewarp studio's state and requests, apart from the HTTP server that
// carries them. Each browser tab has a session of its own: one source (a
// picture, or a video read frame by frame), two lenses (A, and B to compare
// with), and the views of a layout rendered by the library's warp vectors
// and the engine model.
//
// Every input is checked in full before it changes anything: a refused
// request leaves the session as it was.
//
// The library keeps one process-wide state, so every request that touches
// it holds the studio's lock and hands the library the session's lens first
// (when it is not the lens the library already holds).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  long frame = -1;       // a video's frame number, for the page
  std::string filename;  // set for a download
};

// Limits that keep one request from taking the machine: a bigger picture
// or view is refused with a message saying so.
constexpr long kMaxSourcePixels = 8192L * 8192L;
constexpr int kMaxViewSide = 4096;
constexpr size_t kMaxUploadBytes = 512u << 20;
constexpr double kMaxZoom = 8.0;  // the page's wheel and keys stop here

struct StudioOptions {
  int max_sessions = 8;      // each holds a picture of up to kMaxSourcePixels
  int session_minutes = 60;  // unused this long, a session is dropped
  std::string view_tool;     // dewarp-view, for clips (default: beside this program)
};

class VideoSource;  // FFmpeg's decoder, when the studio is built with it
struct Session;

class Studio {
 public:
  explicit Studio(const StudioOptions& options = StudioOptions());
  ~Studio();

  // Loads the picture or video every new session starts from (the command
  // line).
  bool load_file(const std::string& path, std::string* err);

  // A new session; its id goes with every later request.
  Reply new_session();
  // The limits the page works within: PTZ ranges of each mounting (asked of
  // the library), view sizes, zoom, sessions.
  Reply limits();

  // The requests of one session, bodies as sent by the page. An unknown or
  // expired session is answered 410 with a message saying which.
  Reply source_info(const std::string& sid);
  Reply upload_source(const std::string& sid, const std::string& name, const std::string& bytes);
  Reply fisheye_picture(const std::string& sid);
  // A lens: the members of a lens file (see lens_json.h), and "slot": "a"
  // (default) or "b". A lens file is the same request.
  Reply set_lens(const std::string& sid, const std::string& json);
  // A radius table file's text for the table model: {"name", "text",
  // "focal", "slot"}: the slot's lens with that table.
  Reply read_lut_file(const std::string& sid, const std::string& json);
  // The slot's lens as a lens file, for download ("a" or "b").
  Reply lens_file(const std::string& sid, const std::string& slot);
  Reply render(const std::string& sid, const std::string& json);
  Reply info(const std::string& sid, const std::string& json);
  Reply map_points(const std::string& sid, const std::string& json);
  // The pan and tilt (or ROI) that bring a fisheye point under a view
  // position: what a drag, the wheel and the arrow keys ask.
  Reply follow(const std::string& sid, const std::string& json);
  // A clip of a PTZ path through dewarp-view --video, made in the
  // background; its progress; the file once made.
  Reply start_clip(const std::string& sid, const std::string& json);
  Reply clip_status(const std::string& sid);
  Reply clip_file(const std::string& sid);

  int session_count();

 private:
  Session* find(const std::string& sid, Reply* refused);              // lock held
  bool bind_lens(const warpkit::LensParams& lens, std::string* err);  // lock held
  bool set_picture(Session& s, std::shared_ptr<const warpkit::RgbImage> img, const std::string& name);
  bool open_video(Session& s, const std::string& path, const std::string& name, std::string* err);
  bool take_lens(Session& s, int slot, const warpkit::LensParams& lens, std::string* err);
  nlohmann::json source_json(const Session& s);
  void probe_limits();

  StudioOptions opt_;
  std::mutex lock_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  std::vector<std::string> expired_;  // recent ids dropped, to say so
  // What every new session starts from.
  std::shared_ptr<const warpkit::RgbImage> base_;
  std::string base_name_, base_video_;
  // The lens the library holds now.
  warpkit::LensParams bound_;
  bool bound_ok_ = false;
  std::string limits_json_;
};

// One view of a layout as the page sends it.
struct ViewRequest {
  warpkit::Mode mode = warpkit::Mode::WallNormal;
  warpkit::ViewArgs args;
};

// Parses the page's view description; false with a message naming the field.
bool parse_view(const std::string& json_view, ViewRequest* v, std::string* err);

// The view as a dewarp-view command line and as the library calls a host
// makes, for the page's copy buttons. A table lens goes as --lens
// LENS_FILE (the lens file the page offers for download), and as the C
// array.
std::string view_command(const ViewRequest& v, const warpkit::LensParams& lens, const std::string& lens_file);
std::string view_c_calls(const ViewRequest& v, const warpkit::LensParams& lens);
// A digest of a view call's records and their tables, the same as the one
// the tests compute in C from the records the C calls make.
std::string records_digest(const warp_vector_t* v, int n);

}  // namespace studio
