/*
 * Answers the studio page's requests: JSON bodies become checked views and lenses, the warp
 * library turns those into vectors, and the engine draws them or their geometry is reported. The
 * library holds one lens at a time for the whole process, so a method binds the lens it needs
 * through bind_lens right before using it. One lock, lock_, covers the sessions, the base picture
 * and that bound lens, and a Session pointer is good just while it is held. Clips are made apart
 * from this, by a worker thread per job that runs dewarp-view and reports through the job's own
 * lock.
 */
#include "studio.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "cli.h"
#include "host_log.h"
#include "http_guard.h"
#include "lens_json.h"
#include "ptz_path.h"
#include "video.h"
#include "warp_engine.h"

using json = nlohmann::json;
using namespace warpkit;

namespace studio {

// A video source: the decoder and the file it reads. An uploaded video is
// kept in a temporary file that goes when the source does.
class VideoSource {
 public:
  // temp_ is set just for uploads, so a video opened from a path the operator gave stays on disk.
  // The name goes while reader may still hold the file open, which POSIX allows: the data lasts
  // until the last descriptor is closed.
  ~VideoSource() {
    if (!temp_.empty()) unlink(temp_.c_str());
  }
  VideoReader reader;
  std::string temp_;
};

namespace {

// Handlers return this directly. The message sits under "error", the same member that info and
// map_points use inside a successful answer for a view or point the library refused.
Reply error_reply(int status, const std::string& msg) {
  Reply r;
  r.status = status;
  r.body = json{{"error", msg}}.dump();
  return r;
}

Reply json_reply(const json& j) {
  Reply r;
  r.body = j.dump();
  return r;
}

// The depth is checked before the parser runs, and parsing is told not to throw, so bad text comes
// back as a discarded value and turns into an ordinary message. Callers may then use find on the
// result, since anything but an object has been refused.
bool parse_json(const std::string& body, json* j, std::string* err) {
  if (!json_depth_ok(body, 32)) {
    *err = "the request nests arrays or objects deeper than 32";
    return false;
  }
  *j = json::parse(body, nullptr, false);
  if (j->is_discarded()) {
    *err = "the request is not JSON";
    return false;
  }
  if (!j->is_object()) {
    *err = "the request is not a JSON object";
    return false;
  }
  return true;
}

// Numbers from the page: any JSON number, or the strings a form field holds
// ("NaN" and "inf" included, so that the library sees them and refuses them
// in its own words).
bool get_number(const json& j, const char* key, double* out, std::string* err) {
  auto it = j.find(key);
  // A missing key counts as success and leaves *out alone, so the caller must put the default
  // there first.
  if (it == j.end()) return true;  // keeps the default
  if (it->is_number()) {
    *out = it->get<double>();
    return true;
  }
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    char* end = nullptr;
    errno = 0;
    // The whole string has to be consumed: "12.5" is taken, while "12.5x" leaves end at the x and
    // falls through to the error, as does an empty string.
    double v = strtod(s.c_str(), &end);
    if (!s.empty() && end && *end == 0) {
      *out = v;
      return true;
    }
  }
  *err = std::string("\"") + key + "\" is not a number: " + it->dump();
  return false;
}

bool get_int(const json& j, const char* key, long lo, long hi, int* out, std::string* err) {
  double v = *out;
  if (!get_number(j, key, &v, err)) return false;
  // The range test is written as a negation so that NaN, for which both comparisons are false, is
  // refused too. It also comes before the cast to int, which would be undefined for a value out of
  // range. With a range of 0 to 3, 2.0 passes while 2.5 and 4 are refused.
  if (!(v >= lo && v <= hi) || v != std::floor(v)) {
    *err = std::string("\"") + key + "\" must be a whole number from " + std::to_string(lo) + " to " +
           std::to_string(hi) + ", got " + j.at(key).dump();
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

// A view's angles and points as the command line and the C calls print
// them (%g): the studio renders what its offered lines say, to the bit.
float as_printed(float v) {
  // Six significant digits survive the trip through text: 123.456789 becomes "123.457" and is read
  // back as the float nearest to that. A view rendered from the raw float could differ in the last
  // bits from one made with the printed command.
  char buf[64];
  snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return strtof(buf, nullptr);
}

bool get_float(const json& j, const char* key, float* out, std::string* err) {
  double v = *out;
  if (!get_number(j, key, &v, err)) return false;
  *out = as_printed(static_cast<float>(v));
  return true;
}

// Fills *v on top of the defaults it arrives with, so fields the JSON leaves out keep them. On
// failure *v may be half filled and the callers here drop it. Nothing in this function asks the
// library: angles outside a mounting's limits pass here and are refused later by make_view.
bool view_from_json(const json& j, ViewRequest* v, std::string* err) {
  if (!j.is_object()) {
    *err = "a view is a JSON object";
    return false;
  }
  auto mode = j.find("mode");
  if (mode == j.end() || !mode->is_string() || !find_mode(mode->get<std::string>())) {
    *err = "unknown view mode " + (mode == j.end() ? std::string("(none)") : mode->dump());
    return false;
  }
  const auto* info = find_mode(mode->get<std::string>());
  v->mode = info->mode;
  // The mode's row says which arguments it reads, and these bits steer the checks below. A field
  // whose bit is clear is neither parsed nor copied, so the default stays in args.
  const unsigned uses = info->args;
  ViewArgs& a = v->args;
  warp_region_t& r = a.region;
  // Sizes are bounded here (the library would take any): a view of a
  // million columns would only exhaust the machine.
  if (!get_int(j, "width", 1, kMaxViewSide, &r.output_width, err) ||
      !get_int(j, "height", 1, kMaxViewSide, &r.output_height, err) ||
      !get_int(j, "x", 0, kMaxViewSide, &r.output_offset_x, err) ||
      !get_int(j, "y", 0, kMaxViewSide, &r.output_offset_y, err) ||
      !get_int(j, "zoom_num", 1, 1000000, &r.zoom.num, err) ||
      !get_int(j, "zoom_denom", 1, 1000000, &r.zoom.denom, err))
    return false;
  // Only the fields the mode reads are judged: the page sends its whole
  // form, and a pan box left empty must not refuse a panorama, which has
  // no pan.
  int orient = static_cast<int>(a.orientation);
  // The value goes through an int because get_int writes one. The limits 0 to 3 are applied before
  // the cast to the enum.
  if ((uses & USE_ORIENTATION) && !get_int(j, "orientation", 0, 3, &orient, err)) return false;
  a.orientation = static_cast<orientation_t>(orient);
  if (((uses & USE_MAX_ANGLE) && !get_float(j, "max_angle", &a.max_angle, err)) ||
      ((uses & USE_RANGE) && !get_float(j, "range", &a.range, err)) ||
      ((uses & USE_ROI_POINT) &&
       (!get_float(j, "roi_x", &a.roi.x, err) || !get_float(j, "roi_y", &a.roi.y, err))) ||
      ((uses & USE_ANGLES) &&
       (!get_float(j, "pan", &a.angles.pan, err) || !get_float(j, "tilt", &a.angles.tilt, err))))
    return false;
  if ((uses & USE_ROI_RECT) && (!get_int(j, "rect_w", 0, 100000, &a.roi_rect.width, err) ||
                                !get_int(j, "rect_h", 0, 100000, &a.roi_rect.height, err) ||
                                !get_int(j, "rect_x", -100000, 100000, &a.roi_rect.offset_x, err) ||
                                !get_int(j, "rect_y", -100000, 100000, &a.roi_rect.offset_y, err)))
    return false;
  return true;
}

// The views of a request and the frame they are drawn into.
struct Layout {
  std::vector<ViewRequest> views;
  int width = 0, height = 0;
};

// The frame is the smallest one from the origin that holds all the views: two 640x480 views at x 0
// and x 640 give 1280x480. Overlapping views are not refused. *l must arrive empty, since the
// views are appended and the sizes only grow.
bool layout_from_json(const json& j, Layout* l, std::string* err) {
  auto views = j.find("views");
  if (views == j.end() || !views->is_array() || views->empty() || views->size() > 4) {
    *err = "\"views\" must list one to four views";
    return false;
  }
  for (const auto& jv : *views) {
    ViewRequest v;
    // The view being read is not in the list yet, so the list's size is its index, counted from 0
    // as in view_label.
    if (!view_from_json(jv, &v, err)) {
      *err = "view " + std::to_string(l->views.size()) + ": " + *err;
      return false;
    }
    const warp_region_t& r = v.args.region;
    l->width = std::max(l->width, r.output_offset_x + r.output_width);
    l->height = std::max(l->height, r.output_offset_y + r.output_height);
    l->views.push_back(v);
  }
  // Each view was bounded by itself, but an offset added to a width can still pass the limit, so
  // the sum is checked once all views are in.
  if (l->width > kMaxViewSide || l->height > kMaxViewSide) {
    *err = "the layout is " + std::to_string(l->width) + "x" + std::to_string(l->height) + "; at most " +
           std::to_string(kMaxViewSide) + " pixels a side";
    return false;
  }
  return true;
}

// A request whose "view" member is one view (a mapping, a drag, a clip).
bool request_with_view(const std::string& body, json* j, ViewRequest* v, std::string* err) {
  if (!parse_json(body, j, err)) return false;
  auto jv = j->find("view");
  if (jv == j->end() || !view_from_json(*jv, v, err)) {
    *err = "view: " + (jv == j->end() ? std::string("missing") : *err);
    return false;
  }
  return true;
}

std::string view_label(size_t i, const ViewRequest& v) {
  return "view " + std::to_string(i) + " (" + mode_info(v.mode).title + ")";
}

// The library's last error line without its line end.
std::string library_error() {
  std::string e = last_log_error();
  while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.pop_back();
  return e.empty() ? "refused (no message)" : e;
}

const char* orientation_name(orientation_t o) {
  switch (o) {
    case ORIENT_EAST:
      return "ORIENT_EAST";
    case ORIENT_NORTH:
      return "ORIENT_NORTH";
    case ORIENT_WEST:
      return "ORIENT_WEST";
    default:
      return "ORIENT_SOUTH";
  }
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// The buffer cuts the text at 1023 characters, and the clamp keeps the length inside it, because
// vsnprintf returns the length it wanted rather than the length it wrote. A negative result gives
// an empty string. Long output such as a radius table has to be put together from several calls.
std::string fmt(const char* f, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  int n = vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return std::string(buf, static_cast<size_t>(std::max(0, std::min(n, static_cast<int>(sizeof buf) - 1))));
}

json lens_fields(const LensParams& l) { return json::parse(lens_to_json(l)); }

}  // namespace

// Takes the view object by itself, without the "view" member that request_with_view looks for. The
// text must therefore hold the mode at its top level.
bool parse_view(const std::string& text, ViewRequest* v, std::string* err) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    *err = "not JSON";
    return false;
  }
  return view_from_json(j, v, err);
}

// A lens given as a table cannot be spelled out in options, so it is named by file. Other
// projections are written in full with %g, which matches the lens in use because set_lens rounded
// the field of view the same way.
std::string view_command(const ViewRequest& v, const LensParams& lens, const std::string& lens_file) {
  std::string s = "dewarp-view ";
  if (lens.projection == PROJECTION_LOOKUP_TABLE)
    s += "--lens " + lens_file;
  else
    s += fmt("--projection %s --fov %g --radius %d --center %d,%d", projection_name(lens.projection),
             lens.fov_deg, lens.radius, lens.center_x, lens.center_y);
  return s + " " + describe_args(v.mode, v.args) + " INPUT view.png";
}

namespace {

// A C float literal of the value as the command line prints it (%g):
// "185" needs its point to be one.
std::string c_float(double v) {
  // %g drops the point from whole numbers, and 185f is not valid C. So 185 becomes "185.0f", 0.5
  // becomes "0.5f", and 1e+06 has its exponent already and becomes "1e+06f".
  std::string t = fmt("%g", v);
  if (t.find_first_of(".en") == std::string::npos) t += ".0";
  return t + "f";
}

// The view call's C name from the mode's command-line name:
// wall-sub-angle is fisheye_wall_subregion_angle, none fisheye_no_transform.
std::string c_call_name(const ModeInfo& m) {
  std::string n = m.name;
  if (n == "none") return "fisheye_no_transform";
  const size_t sub = n.find("sub-");
  if (sub != std::string::npos) n.replace(sub, 4, "subregion-");
  for (char& c : n)
    if (c == '-') c = '_';
  return "fisheye_" + n;
}

}  // namespace

// The calls follow the mode's row: what it reads (its ArgUse bits) goes
// before the vectors (the rectangle, the orientation, the ROI point or the
// angles) or after them (the max angle, the range, then what a sub-region
// reports), in the order of the library's declarations.
std::string view_c_calls(const ViewRequest& v, const LensParams& lens) {
  const ViewArgs& a = v.args;
  const warp_region_t& r = a.region;
  const ModeInfo& m = mode_info(v.mode);
  std::string s;
  if (lens.projection == PROJECTION_LOOKUP_TABLE) {
    // Each entry has its own fmt call, which keeps a long table clear of the buffer limit in fmt.
    // A line break goes in ahead of entries 0, 12, 24 and so on.
    s += fmt("static const int32_t radius_lut[%zu] = {", lens.lut.size());
    for (size_t i = 0; i < lens.lut.size(); ++i)
      s += fmt("%s%s%d", i ? "," : "", i % 12 ? " " : "\n    ", lens.lut[i]);
    s += "\n}; /* image radius in pixels at each whole degree of incidence */\n";
  }
  s += fmt(
      "dewarp_init_t init = {0};\ninit.projection_mode = %u;\ninit.max_fov = %s;\ninit.max_radius = %d;\n",
      lens.projection, c_float(lens.fov_deg).c_str(), lens.radius);
  s +=
      fmt("init.pre_main_width = %d;\ninit.pre_main_height = %d;\ninit.lens_center_x = "
          "%d;\ninit.lens_center_y = %d;\n",
          lens.width, lens.height, lens.center_x, lens.center_y);
  if (lens.projection == PROJECTION_LOOKUP_TABLE)
    s += fmt("init.focal_length = %d;\ninit.radius_lut = radius_lut;\n", lens.focal);
  s += "if (dewarp_init(&init) != 0) { /* the library has logged why */ }\n\n";
  s += fmt("warp_region_t region = {%d, %d, %d, %d, {%d, %d}};\n", r.output_width, r.output_height,
           r.output_offset_x, r.output_offset_y, r.zoom.num, r.zoom.denom);
  s += "/* The caller's memory of the view: up to four areas, two tables each. */\n"
       "static int16_t tables[8][WARP_MAP_TABLE_BYTES / 2];\n"
       "warp_vector_t vectors[4];\n"
       "for (int i = 0; i < 4; ++i) {\n"
       "    vectors[i].ver_map.addr = tables[2 * i];\n"
       "    vectors[i].hor_map.addr = tables[2 * i + 1];\n"
       "}\n";
  // Declarations go straight into s while the arguments are collected here, so that in the printed
  // text each variable is declared before the call that uses it. A row with USE_ANGLES alone ends
  // as (&region, &angle, vectors, &roi_out). The order of the tests below is the order of the
  // arguments, so moving one changes the printed call.
  std::string before, after;
  if (m.args & USE_ROI_RECT) {
    s += fmt("roi_rect_t rect = {%d, %d, %d, %d};\n", a.roi_rect.width, a.roi_rect.height,
             a.roi_rect.offset_x, a.roi_rect.offset_y);
    before += ", &rect";
  }
  if (m.args & USE_ORIENTATION) before += std::string(", ") + orientation_name(a.orientation);
  // The ROI point and the angles mirror each other: a mode that takes one reports the other. That
  // is why a variable for the result is declared along with the input here and passed after the
  // vectors further down.
  if (m.args & USE_ROI_POINT) {
    s += fmt("fpoint_t roi = {%s, %s};\npantilt_angle_t angle_out;\n", c_float(a.roi.x).c_str(),
             c_float(a.roi.y).c_str());
    before += ", &roi";
  }
  if (m.args & USE_ANGLES) {
    s += fmt("pantilt_angle_t angle = {%s, %s};\nfpoint_t roi_out;\n", c_float(a.angles.pan).c_str(),
             c_float(a.angles.tilt).c_str());
    before += ", &angle";
  }
  if (m.args & USE_MAX_ANGLE) after += ", " + c_float(a.max_angle);
  if (m.args & USE_RANGE) after += ", " + c_float(a.range);
  if (m.args & USE_ROI_POINT) after += ", &angle_out";
  if (m.args & USE_ANGLES) after += ", &roi_out";
  s += "int32_t n = " + c_call_name(m) + "(&region" + before + ", vectors" + after + ");\n";
  s += "/* n < 0: refused, the library has logged why; else hand vectors[0 .. n-1] to the warp engine */\n";
  return s;
}

// A digest of the records a view call wrote, tables included (FNV-1a over
// every field's bytes, little-endian): the page's C calls are checked to
// make the very records the studio ran.
std::string records_digest(const warp_vector_t* v, int n) {
  uint64_t h = 1469598103934665603ULL;
  // Shifting the value out low byte first makes the digest the same on machines of either byte
  // order. Table entries are widened to 32 bits before they are fed, so each of them adds four
  // bytes.
  auto feed = [&h](int32_t x) {
    for (int i = 0; i < 4; ++i) {
      h ^= (static_cast<uint32_t>(x) >> (8 * i)) & 255u;
      h *= 1099511628211ULL;
    }
  };
  for (int k = 0; k < n; ++k) {
    for (int32_t x : {v[k].input_width, v[k].input_height, v[k].input_offset_x, v[k].input_offset_y,
                      v[k].output_width, v[k].output_height, v[k].output_offset_x, v[k].output_offset_y,
                      static_cast<int32_t>(v[k].rotate_flip)})
      feed(x);
    // The vertical map goes in before the horizontal one, each with its shape ahead of its
    // entries. The entries run over WARP_MAP_MAX_COLS for each row rather than over cols, so what
    // lies past the used columns counts as well. A map without memory or rows adds just its four
    // numbers.
    for (const warp_map_t* map : {&v[k].ver_map, &v[k].hor_map}) {
      for (int32_t x : {map->cols, map->rows, map->col_spacing, map->row_spacing}) feed(x);
      if (map->addr && map->rows > 0)
        for (int i = 0; i < map->rows * WARP_MAP_MAX_COLS; ++i) feed(map->addr[i]);
    }
  }
  return fmt("%016llx", static_cast<unsigned long long>(h));
}

using Clock = std::chrono::steady_clock;

// A clip being made by dewarp-view in the background. The worker keeps its
// own lock, so that a session dropped while its clip is made waits for
// nothing but the worker's end (its dewarp-view is stopped first).
struct ClipJob {
  // Guards child, running, done, total, stage and error once the worker runs. A request handler
  // takes it while already holding lock_, and the worker takes it alone; taking lock_ from the
  // worker would turn that order round and could deadlock.
  std::mutex lock;
  std::thread worker;
  std::atomic<bool> cancel{false};
  pid_t child = -1;
  bool running = true;
  long done = 0, total = 0;
  std::string stage, error, dir;
  // The order matters. cancel is set before the lock is taken, and run_clip tests it under the
  // same lock before it starts the program, so either the program is not started or child is set
  // here and gets the signal. The join follows, and the files go last, when nothing writes to them
  // any more.
  ~ClipJob() {
    cancel = true;
    {
      std::lock_guard<std::mutex> g(lock);
      if (child > 0) kill(child, SIGTERM);
    }
    if (worker.joinable()) worker.join();
    if (!dir.empty()) {
      for (const char* f : {"/in.mp4", "/lens.json", "/path.txt", "/clip.mp4"}) unlink((dir + f).c_str());
      rmdir(dir.c_str());
    }
  }
};

// What one browser tab works on. Members are destroyed from the last to the first, so clip,
// declared after video, goes first: its dewarp-view has ended before the video source removes an
// uploaded file it may be reading.
struct Session {
  std::string id;
  // Shared and constant, so sessions started from the studio's picture hold the same pixels, and a
  // clip worker can keep a still picture after the session has moved on. A new frame replaces the
  // pointer and leaves the old image untouched.
  std::shared_ptr<const RgbImage> frame;  // the picture, or the video's current frame
  std::string name;
  std::unique_ptr<VideoSource> video;
  std::string video_path;  // the file the video is read from
  long frame_index = 0;
  LensParams lens[2];  // A and B, each checked before it was stored
  Clock::time_point used;
  std::unique_ptr<ClipJob> clip;
};

namespace {

std::string random_id() {
  std::random_device rd;
  std::string id;
  // Four 32-bit draws, padded to eight hex digits each, make an id of 32 characters.
  for (int i = 0; i < 4; ++i) id += fmt("%08x", rd());
  return id;
}

// Assumes a circle centred in the picture that touches the nearer edges. A 1920x1080 picture gets
// centre 960,540 and radius 540. The projection, the field of view and the rest keep LensParams'
// own defaults.
LensParams default_lens(int w, int h) {
  LensParams l;
  l.width = w;
  l.height = h;
  l.center_x = w / 2;
  l.center_y = h / 2;
  l.radius = std::min(w, h) / 2;
  return l;
}

// Decides whether bind_lens may skip the library, so a field that affects the projection must be
// compared here, or a change to it alone would go on using the old lens. Exact comparison of the
// floating-point values is meant: the least change has to count.
bool same_lens(const LensParams& a, const LensParams& b) {
  return a.projection == b.projection && a.fov_deg == b.fov_deg && a.radius == b.radius &&
         a.width == b.width && a.height == b.height && a.center_x == b.center_x && a.center_y == b.center_y &&
         a.focal == b.focal && a.lut == b.lut;
}

// "a" or "b" (default a); -1 for anything else.
int slot_of(const json& j) {
  auto s = j.find("slot");
  if (s == j.end()) return 0;
  if (s->is_string() && s->get<std::string>() == "a") return 0;
  if (s->is_string() && s->get<std::string>() == "b") return 1;
  return -1;
}

}  // namespace

Studio::Studio(const StudioOptions& o) : opt_(o) {
  set_log_errors_printed(false);
  // Without a given path the tool is looked for beside this program: /opt/bin/studio leads to
  // /opt/bin/dewarp-view. readlink does not end its result with a zero byte, so the string is
  // built from the returned length.
  if (opt_.view_tool.empty()) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    opt_.view_tool = dir.substr(0, dir.find_last_of('/') + 1) + "dewarp-view";
  }
  probe_limits();
}

Studio::~Studio() {
  // Clearing the sessions first stops their clips and joins the workers while the other members
  // still exist. The library is shut down after that.
  sessions_.clear();
  dewarp_deinit();
}

int Studio::session_count() {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(sessions_.size());
}

// Callers hold lock_, except on the way from the constructor, because the lens is state of the
// whole process and another request could swap it between binding and use. Repeated calls with the
// same lens cost one comparison. After a refusal bound_ok_ is false, so the next call goes to the
// library again even for an equal lens.
bool Studio::bind_lens(const LensParams& l, std::string* err) {
  if (bound_ok_ && same_lens(l, bound_)) return true;
  bound_ = l;  // the library reads the table from here
  dewarp_init_t init = to_init(bound_);
  clear_log_error();
  bound_ok_ = dewarp_init(&init) == 0;
  if (!bound_ok_) *err = "the library refused the lens: " + library_error();
  return bound_ok_;
}

// The PTZ ranges of each mounting, asked of the library's own checks: the
// whole degrees from -360 to 360 its sub-region by angle accepts, for pan at
// a tilt it accepts and for tilt at a pan it accepts.
void Studio::probe_limits() {
  std::string err;
  bind_lens(default_lens(1024, 1024), &err);
  json ptz = json::object();
  const std::pair<const char*, Mode> mounts[] = {
      {"wall", Mode::WallSubAngle}, {"ceiling", Mode::CeilingSubAngle}, {"desktop", Mode::DesktopSubAngle}};
  for (const auto& m : mounts) {
    ViewArgs a;
    a.region = {32, 32, 0, 0, {1, 1}};
    VectorSet set;
    auto ok = [&](float pan, float tilt) {
      a.angles = {pan, tilt};
      return make_view(m.second, a, &set) >= 0;
    };
    float pan0 = 0, tilt0 = 0;
    bool found = false;
    // The pan scan needs a tilt the mounting accepts, and 0 need not be one. The first multiple of
    // 15 from -90 upwards that is accepted at pan 0 serves; if there is none, tilt0 stays 0.
    for (int t = -90; t <= 90 && !found; t += 15)
      if (ok(0, static_cast<float>(t))) tilt0 = static_cast<float>(t), found = true;
    // The bounds start crossed, so the first accepted degree sets both ends. Should nothing be
    // accepted they stay at 1000 and -1000, and pan_wraps comes out false because the difference
    // is negative.
    int lo[2] = {1000, 1000}, hi[2] = {-1000, -1000};
    for (int d = -360; d <= 360; ++d) {
      if (ok(static_cast<float>(d), tilt0)) lo[0] = std::min(lo[0], d), hi[0] = std::max(hi[0], d);
      if (ok(pan0, static_cast<float>(d))) lo[1] = std::min(lo[1], d), hi[1] = std::max(hi[1], d);
    }
    ptz[m.first] = {{"pan", {lo[0], hi[0]}}, {"tilt", {lo[1], hi[1]}}, {"pan_wraps", hi[0] - lo[0] >= 360}};
  }
  // The scan provokes refusals on purpose. Their last message is cleared so that it does not turn
  // up as the reason for something later.
  clear_log_error();
  limits_json_ = json{{"ptz", ptz},
                      {"zoom", {1, kMaxZoom}},
                      {"view_side", {32, kMaxViewSide}},
                      {"sessions", {{"max", opt_.max_sessions}, {"minutes", opt_.session_minutes}}}}
                     .dump();
}

// Takes no lock, since the text was put together by probe_limits during construction and is just
// copied here.
Reply Studio::limits() {
  Reply r;
  r.body = limits_json_;
  return r;
}

Reply Studio::new_session() {
  std::lock_guard<std::mutex> g(lock_);
  const auto now = Clock::now();
  // Sessions unused too long go; at the bound, the least recently used.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // The ids of dropped sessions are remembered, so that find can tell a tab that its session
    // expired rather than that it had none.
    if (now - it->second->used > std::chrono::minutes(opt_.session_minutes)) {
      expired_.push_back(it->first);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  // Stops one below the maximum to leave room for the session about to be added: with a maximum of
  // 8 and 8 open, the one unused for longest goes. Erasing it also ends a clip it was making, and
  // this waits for that.
  while (static_cast<int>(sessions_.size()) >= opt_.max_sessions) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second->used < oldest->second->used) oldest = it;
    expired_.push_back(oldest->first);
    sessions_.erase(oldest);
  }
  // Keeps the list of old ids bounded. Past 256 the 128 oldest are forgotten, and their tabs then
  // get the other message from find.
  if (expired_.size() > 256) expired_.erase(expired_.begin(), expired_.begin() + 128);
  auto s = std::make_unique<Session>();
  s->id = random_id();
  s->used = now;
  std::string err;
  if (base_) {
    set_picture(*s, base_, base_name_);
    // The first frame is shared, but a decoder has a position, so each session opens the base
    // video for itself. On failure the new session has not been put in the map yet and simply
    // goes.
    if (!base_video_.empty() && !open_video(*s, base_video_, base_name_, &err))
      return error_reply(500, base_name_ + ": " + err);
  }
  const std::string id = s->id;
  sessions_[id] = std::move(s);
  return json_reply(json{{"session", id}});
}

// Call with lock_ held. Age is tested here as well as in new_session, because sessions may outlive
// their minutes while no new one is asked for. Finding a session counts as using it and restarts
// its time, so a page that polls clip_status keeps its session alive.
Session* Studio::find(const std::string& sid, Reply* refused) {
  auto it = sessions_.find(sid);
  const auto now = Clock::now();
  if (it != sessions_.end() && now - it->second->used > std::chrono::minutes(opt_.session_minutes)) {
    expired_.push_back(sid);
    sessions_.erase(it);
    it = sessions_.end();
  }
  if (it == sessions_.end()) {
    const bool known = std::find(expired_.begin(), expired_.end(), sid) != expired_.end();
    *refused =
        error_reply(410, (known ? std::string("this tab's session has expired")
                                : std::string("this tab has no session here")) +
                             ": the studio keeps " + std::to_string(opt_.max_sessions) +
                             " sessions, each until unused for " + std::to_string(opt_.session_minutes) +
                             " minutes. A new one starts from the studio's picture.");
    // The flag lets the page tell this refusal from others without reading the message. It is set
    // for both wordings, expired and unknown.
    json j = json::parse(refused->body);
    j["expired"] = true;
    refused->body = j.dump();
    return nullptr;
  }
  it->second->used = now;
  return it->second.get();
}

// Declares s and refused_ in the caller and returns from it when there is no session. It expects a
// variable named sid and must stand after lock_ has been taken, since another request could
// otherwise erase the session behind the pointer.
#define SESSION_OR_REPLY(s)          \
  Reply refused_;                    \
  Session* s = find(sid, &refused_); \
  if (!s) return refused_

// img must not be null, as its size is read below. Any video is dropped and its temporary file
// with it, so a caller that installs a video calls this first and sets s.video afterwards.
bool Studio::set_picture(Session& s, std::shared_ptr<const RgbImage> img, const std::string& name) {
  s.video.reset();
  s.video_path.clear();
  s.frame = std::move(img);
  s.name = name;
  s.frame_index = 0;
  // A new source keeps each lens that belongs to its size; else a default
  // lens for its size, which the page shows and the user adjusts.
  for (LensParams& l : s.lens)
    if (l.width != s.frame->width || l.height != s.frame->height)
      l = default_lens(s.frame->width, s.frame->height);
  return true;
}

bool Studio::open_video(Session& s, const std::string& path, const std::string& name, std::string* err) {
  auto v = std::make_unique<VideoSource>();
  if (!v->reader.open(path, kMaxSourcePixels, err)) return false;
  RgbImage first;
  // The first frame is read before the session is touched, so a file that cannot be opened or
  // decoded leaves s as it was. The reader then stands after frame 0, and the next read gives
  // frame 1, in step with the frame_index of 0 that set_picture stores.
  if (!v->reader.next(&first, err)) {
    if (err->empty()) *err = "the video has no frames";
    return false;
  }
  set_picture(s, std::make_shared<const RgbImage>(std::move(first)), name);
  s.video = std::move(v);
  s.video_path = path;
  return true;
}

bool Studio::load_file(const std::string& path, std::string* err) {
  std::lock_guard<std::mutex> g(lock_);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *err = path + ": " + strerror(errno);
    return false;
  }
  char head[16] = {0};
  // The kind is judged from the first bytes and not from the file's extension. A file shorter than
  // 16 bytes is fine, because gcount gives the length that was read.
  in.read(head, sizeof head);
  const std::string h(head, static_cast<size_t>(in.gcount()));
  const std::string base = path.substr(path.find_last_of('/') + 1);
  if (looks_like_picture(h)) {
    RgbImage img;
    std::ifstream whole(path, std::ios::binary);
    std::stringstream ss;
    ss << whole.rdbuf();
    if (!decode_image(ss.str(), base, kMaxSourcePixels, &img, err)) return false;
    base_ = std::make_shared<const RgbImage>(std::move(img));
    base_name_ = base;
    base_video_.clear();
    return true;
  }
  // A throwaway session tries the video. Its first frame and the path are kept as the base, while
  // its decoder goes with it; new_session opens the file again. The base fields are written after
  // success, so a failed load keeps the earlier base.
  Session probe;
  if (!open_video(probe, path, base, err)) {
    *err = base + ": " + *err;
    return false;
  }
  base_ = probe.frame;
  base_name_ = base;
  base_video_ = path;
  return true;
}

// A lens is stored only once it passed the lens file's checks, fits this
// picture and the library took it; else the slot keeps the lens it had.
bool Studio::take_lens(Session& s, int slot, const LensParams& l, std::string* err) {
  if (!s.frame) {
    *err = "load a picture first";
    return false;
  }
  if (l.width != s.frame->width || l.height != s.frame->height) {
    *err = "the lens belongs to " + std::to_string(l.width) + "x" + std::to_string(l.height) +
           " pictures, this one is " + std::to_string(s.frame->width) + "x" + std::to_string(s.frame->height);
    return false;
  }
  // Binding is the last check, as the library may refuse what the lens file's own rules allow. The
  // slot is written after it, so a refused lens stays out of the session, and a later bind_lens
  // with the stored one sets the library right again.
  if (!bind_lens(l, err)) return false;
  s.lens[slot] = l;
  return true;
}

Reply Studio::source_info(const std::string& sid) {
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  return json_reply(source_json(*s));
}

json Studio::source_json(const Session& s) {
  std::string err;
  // The focal length and the 90 degree radius below are globals of the library and belong to
  // whichever lens was bound last. Lens A is bound first, since a comparison may have left lens B
  // there. With no picture or a refused lens both are reported as 0.
  const bool ok = s.frame && bind_lens(s.lens[0], &err);
  json j{{"kind", s.frame ? (s.video ? "video" : "picture") : "none"},
         {"name", s.name},
         {"width", s.frame ? s.frame->width : 0},
         {"height", s.frame ? s.frame->height : 0},
         {"frame", s.frame_index},
         {"lens", lens_fields(s.lens[0])},
         {"lens_b", lens_fields(s.lens[1])},
         {"focal_length", ok ? g_focal_length : 0.0f},
         {"radius_90", ok ? g_radius_pi_div_2 : 0.0f}};
  if (s.video) {
    j["fps"] = s.video->reader.fps();
    j["frames"] = s.video->reader.frame_count();
  }
  return j;
}

Reply Studio::upload_source(const std::string& sid, const std::string& name, const std::string& bytes) {
  std::string err;
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (bytes.empty()) return error_reply(400, name + ": the file is empty");
  if (looks_like_picture(bytes.substr(0, 16))) {
    RgbImage img;
    if (!decode_image(bytes, name, kMaxSourcePixels, &img, &err)) return error_reply(400, err);
    set_picture(*s, std::make_shared<const RgbImage>(std::move(img)), name);
    return json_reply(source_json(*s));
  }
  char path[] = "/tmp/dewarp-studio-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return error_reply(500, std::string("cannot keep the upload: ") + strerror(errno));
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  // Opened aside first: a file that is no video leaves the session's source
  // as it was.
  Session trial;
  if (!ok || !open_video(trial, path, name, &err)) {
    unlink(path);
    return error_reply(400,
                       name + ": " +
                           (ok ? "not a PNG or JPEG picture, nor a video the studio can decode (" + err + ")"
                               : std::string("cannot keep the upload")));
  }
  // The file is handed to the source once the video has opened; until then the failure path above
  // removes it by name. From here on it goes when the source is destroyed.
  trial.video->temp_ = path;
  // Comes before the move because it resets s->video, which also removes the file of an earlier
  // upload. The other way round it would throw away the video just installed.
  set_picture(*s, trial.frame, name);
  s->video = std::move(trial.video);
  s->video_path = path;
  return json_reply(source_json(*s));
}

Reply Studio::fisheye_picture(const std::string& sid) {
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (!s->frame) return error_reply(404, "no picture loaded");
  Reply r;
  std::string err;
  if (!encode_jpeg(*s->frame, 90, &r.body, &err)) return error_reply(500, err);
  r.type = "image/jpeg";
  return r;
}

Reply Studio::set_lens(const std::string& sid, const std::string& body) {
  json j;
  std::string err;
  if (!parse_json(body, &j, &err)) return error_reply(400, err);
  // The body is one object read twice: slot_of takes the "slot" member from it, and lens_from_json
  // takes the lens fields from the same text. Both happen before the lock, so a malformed request
  // holds up nobody.
  const int slot = slot_of(j);
  if (slot < 0) return error_reply(400, "\"slot\" must be \"a\" or \"b\"");
  LensParams l;
  if (!lens_from_json(body, &l, &err)) return error_reply(422, "lens: " + err);
  l.fov_deg = std::strtod(fmt("%g", l.fov_deg).c_str(), nullptr);  // as the command line prints it
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (!take_lens(*s, slot, l, &err)) return error_reply(422, "lens: " + err);
  return json_reply(source_json(*s));
}

Reply Studio::read_lut_file(const std::string& sid, const std::string& body) {
  json j;
  std::string err;
  if (!parse_json(body, &j, &err)) return error_reply(400, err);
  const int slot = slot_of(j);
  if (slot < 0) return error_reply(400, "\"slot\" must be \"a\" or \"b\"");
  const std::string name = j.value("name", std::string("radius table"));
  auto text = j.find("text");
  if (text == j.end() || !text->is_string())
    return error_reply(400, "\"text\" must hold the radius table file");
  std::vector<int32_t> lut;
  if (!parse_lut_text(text->get<std::string>(), name, &lut, &err)) return error_reply(422, err);
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (!s->frame) return error_reply(409, "load a picture first");
  // The slot's lens with the table, checked as a lens file is.
  json lens = json::parse(lens_to_json(s->lens[slot]));
  lens["projection_mode"] = PROJECTION_LOOKUP_TABLE;
  lens["radius_lut"] = lut;
  if (j.contains("focal")) lens["focal_length"] = j["focal"];
  LensParams l;
  if (!lens_from_json(lens.dump(), &l, &err)) return error_reply(422, name + ": " + err);
  if (!take_lens(*s, slot, l, &err)) return error_reply(422, name + ": " + err);
  return json_reply(source_json(*s));
}

Reply Studio::lens_file(const std::string& sid, const std::string& slot) {
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (slot != "a" && slot != "b") return error_reply(400, "the lens slot is a or b");
  Reply r;
  r.body = lens_to_json(s->lens[slot == "b" ? 1 : 0]);
  r.filename = "lens-" + slot + ".json";
  return r;
}

Reply Studio::render(const std::string& sid, const std::string& body) {
  json j;
  std::string err;
  if (!parse_json(body, &j, &err)) return error_reply(400, err);
  Layout l;
  if (!layout_from_json(j, &l, &err)) return error_reply(400, err);
  const bool png = j.value("format", std::string("jpeg")) == "png";
  const bool next = j.value("frame", std::string()) == "next";
  // "a" and "b" render with that lens; "diff" shows where they differ (the
  // absolute difference, four times brighter).
  const std::string compare = j.value("lens", std::string("a"));
  if (compare != "a" && compare != "b" && compare != "diff")
    return error_reply(400, "\"lens\" must be a, b or diff");
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (!s->frame) return error_reply(409, "load a picture first");
  // At the end of a video next fails with an empty err; the reader is then rewound and the count
  // starts again at 0. A failure with a message is a real error and is reported. For a still
  // picture "next" changes nothing.
  if (next && s->video) {
    RgbImage f;
    if (!s->video->reader.next(&f, &err)) {
      if (!err.empty() || !s->video->reader.rewind(&err) || !s->video->reader.next(&f, &err))
        return error_reply(422, s->name + ": " + (err.empty() ? std::string("no frames") : err));
      s->frame_index = 0;
    } else {
      ++s->frame_index;
    }
    // The new frame is stored before any view is drawn, so a view refused below still leaves the
    // video one frame further on.
    s->frame = std::make_shared<const RgbImage>(std::move(f));
  }
  // Draws all views with one lens into out, in the order of the request. It returns at the first
  // view the library or the engine refuses, so the message names that view and the partly drawn
  // image is not sent.
  auto draw = [&](const LensParams& lens, RgbImage* out) -> Reply {
    if (!bind_lens(lens, &err)) return error_reply(422, err);
    for (size_t i = 0; i < l.views.size(); ++i) {
      VectorSet set;
      clear_log_error();
      if (make_view(l.views[i].mode, l.views[i].args, &set) < 0)
        return error_reply(422, view_label(i, l.views[i]) + ": " + library_error());
      // Every preview a person waits for: the engine on every core.
      if (!run_engine(*s->frame, set.v, set.count, out, &err, 0))
        return error_reply(422, view_label(i, l.views[i]) + ": the warp engine cannot run it: " + err);
    }
    return Reply();
  };
  // One canvas holds the whole layout, with each view's region offset placing it there. For "diff"
  // this one is drawn with lens A, and a second of the same size with lens B.
  RgbImage out(l.width, l.height, 3, 0);
  Reply r = draw(s->lens[compare == "b" ? 1 : 0], &out);
  if (r.status != 200) return r;
  if (compare == "diff") {
    RgbImage other(l.width, l.height, 3, 0);
    r = draw(s->lens[1], &other);
    if (r.status != 200) return r;
    // Works byte by byte over both canvases: 100 against 90 gives 40, and 200 against 100 would
    // give 400 and is held at 255. The ints keep the subtraction from wrapping round.
    for (size_t i = 0; i < out.data.size(); ++i)
      out.data[i] = static_cast<uint8_t>(std::min(255, 4 * std::abs(int(out.data[i]) - int(other.data[i]))));
  }
  if (!(png ? encode_png(out, &r.body, &err) : encode_jpeg(out, 88, &r.body, &err)))
    return error_reply(500, err);
  r.type = png ? "image/png" : "image/jpeg";
  if (s->video) r.frame = s->frame_index;
  return r;
}

// Describes the views with lens A without drawing them. Unlike render, a view the library refuses
// gets its own "error" member and the others are still reported, and the command and C calls are
// given even then.
Reply Studio::info(const std::string& sid, const std::string& body) {
  json j;
  std::string err;
  if (!parse_json(body, &j, &err)) return error_reply(400, err);
  Layout l;
  if (!layout_from_json(j, &l, &err)) return error_reply(400, err);
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (!s->frame) return error_reply(409, "load a picture first");
  const LensParams& lens = s->lens[0];
  if (!bind_lens(lens, &err)) return error_reply(422, err);
  json views = json::array();
  for (size_t i = 0; i < l.views.size(); ++i) {
    const ViewRequest& v = l.views[i];
    VectorSet set;
    fpoint_t roi_out{0, 0};
    pantilt_angle_t angle_out{0, 0};
    clear_log_error();
    json jv{{"command", view_command(v, lens, "lens-a.json")}, {"c_calls", view_c_calls(v, lens)}};
    if (make_view(v.mode, v.args, &set, &roi_out, &angle_out) < 0) {
      jv["error"] = view_label(i, v) + ": " + library_error();
    } else {
      if (mode_info(v.mode).args & USE_ROI_POINT) jv["angle_out"] = {angle_out.pan, angle_out.tilt};
      if (mode_info(v.mode).args & USE_ANGLES) jv["roi_out"] = {roi_out.x, roi_out.y};
      json areas = json::array();
      for (int k = 0; k < set.count; ++k) {
        const warp_vector_t& w = set.v[k];
        json nodes = json::array();
        // The grid points are worked out just for records that pass the check against the picture
        // and the layout, since sampling reads through both map tables. Otherwise the area is
        // still listed, with an empty "nodes".
        if (w.ver_map.addr && w.hor_map.addr &&
            check_vectors(&w, 1, s->frame->width, s->frame->height, l.width, l.height, &err)) {
          // The vertical map's grid points over the area: where the engine
          // reads the fisheye for each of them.
          for (int r = 0; r < w.ver_map.rows; ++r)
            for (int c = 0; c < w.ver_map.cols; ++c) {
              // The last grid point can lie past the area: with a spacing of 64 and a width of
              // 640, column 10 falls on 640 and is moved back to 639, the last pixel.
              double x = std::min(c * w.ver_map.col_spacing, w.output_width - 1);
              double y = std::min(r * w.ver_map.row_spacing, w.output_height - 1);
              double sx, sy;
              engine_sample_point(w, x, y, &sx, &sy);
              nodes.push_back({std::round(sx * 10) / 10, std::round(sy * 10) / 10});
            }
        }
        areas.push_back(
            {{"input", {w.input_width, w.input_height, w.input_offset_x, w.input_offset_y}},
             {"output", {w.output_width, w.output_height, w.output_offset_x, w.output_offset_y}},
             {"rotate_flip", w.rotate_flip},
             {"grid", {w.ver_map.cols, w.ver_map.rows, w.ver_map.col_spacing, w.ver_map.row_spacing}},
             {"nodes", nodes}});
      }
      jv["areas"] = areas;
      jv["records_digest"] = records_digest(set.v, set.count);
    }
    views.push_back(jv);
  }
  return json_reply(json{{"views", views}, {"width", l.width}, {"height", l.height}});
}

// Maps points through the library's exact functions instead of the grid, with lens A. The shape of
// all points is checked before the lock, so a malformed one refuses the request as a whole, while
// a point the library cannot map affects its own entry alone.
Reply Studio::map_points(const std::string& sid, const std::string& body) {
  json j;
  std::string err;
  ViewRequest v;
  if (!request_with_view(body, &j, &v, &err)) return error_reply(400, err);
  const std::string dir = j.value("direction", std::string());
  if (dir != "to_fisheye" && dir != "to_view")
    return error_reply(400, "\"direction\" must be to_fisheye or to_view");
  auto pts = j.find("points");
  if (pts == j.end() || !pts->is_array() || pts->size() > 4096)
    return error_reply(400, "\"points\" must list at most 4096 [x, y] pairs");
  for (const auto& p : *pts)
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
      return error_reply(400, "a point is [x, y]");
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (!s->frame) return error_reply(409, "load a picture first");
  const LensParams& lens = s->lens[0];
  if (!bind_lens(lens, &err)) return error_reply(422, err);
  json out = json::array();
  std::string first_error;
  // Points are in the view's own frame (its region's corner at 0, 0) and in
  // pre-main buffer pixels on the fisheye; the library's fisheye points are
  // relative to the lens centre.
  const float cx = static_cast<float>(lens.center_x), cy = static_cast<float>(lens.center_y);
  for (const auto& p : *pts) {
    fpoint_t in{p[0].get<float>(), p[1].get<float>()}, res{0, 0};
    clear_log_error();
    int rc;
    if (dir == "to_fisheye") {
      rc = exact_to_fisheye(v.mode, v.args, in, &res);
      // With the lens centre at 960,540 a library result of -60,40 becomes the buffer pixel
      // 900,580. The other direction takes the centre off before the call.
      res.x += cx, res.y += cy;
    } else {
      in.x -= cx, in.y -= cy;
      rc = exact_from_fisheye(v.mode, v.args, in, &res);
    }
    if (rc != 0) {
      if (first_error.empty()) first_error = library_error();
      // A null keeps the answer as long as the question, so the page can match results to its
      // points by index. The first reason alone is passed on, in "error".
      out.push_back(nullptr);
    } else {
      out.push_back({res.x, res.y});
    }
  }
  json r{{"points", out}};
  if (!first_error.empty()) r["error"] = first_error;
  return json_reply(r);
}

// Answers a drag: which pan and tilt, or which ROI point, brings the grabbed fisheye point to the
// given place in the view. The session is not changed; the page gets the new values and puts them
// into its next request.
Reply Studio::follow(const std::string& sid, const std::string& body) {
  json j;
  std::string err;
  ViewRequest v;
  if (!request_with_view(body, &j, &v, &err)) return error_reply(400, err);
  auto num2 = [&](const char* key, fpoint_t* p) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
      return false;
    *p = {(*it)[0].get<float>(), (*it)[1].get<float>()};
    return std::isfinite(p->x) && std::isfinite(p->y);
  };
  fpoint_t grab, to;
  if (!num2("grab", &grab) || !num2("to", &to))
    return error_reply(400, "\"grab\" (a fisheye point) and \"to\" (a view position) must be [x, y]");
  const unsigned use = mode_info(v.mode).args;
  const bool angles = use & USE_ANGLES;
  if (!angles && !(use & USE_ROI_POINT))
    return error_reply(422,
                       std::string("a ") + mode_info(v.mode).title + " view has no pan and tilt to drag");
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (!s->frame) return error_reply(409, "load a picture first");
  const LensParams& lens = s->lens[0];
  if (!bind_lens(lens, &err)) return error_reply(422, err);
  // Newton steps on the view's two look parameters (pan and tilt, or the
  // ROI point), the slope measured by the library's own mapping: the
  // grabbed scene point ends under the pointer in any mounting.
  const fpoint_t f{grab.x - lens.center_x, grab.y - lens.center_y};
  ViewArgs a = v.args;
  // Parameter 0 is pan or the ROI's x, and parameter 1 is tilt or the ROI's y, so the solver below
  // is written once for both kinds of view. The reference points into a, and writing through it
  // changes what where() tries next.
  auto get = [&](int k) -> float& {
    return angles ? (k ? a.angles.tilt : a.angles.pan) : (k ? a.roi.y : a.roi.x);
  };
  auto where = [&](fpoint_t* p) {
    clear_log_error();
    return exact_from_fisheye(v.mode, a, f, p) == 0;
  };
  // The step for measuring slopes is 0.05 degrees, or half a pixel of the ROI point.
  const float h = angles ? 0.05f : 0.5f;
  fpoint_t p;
  if (!where(&p)) return error_reply(422, "the grabbed point is not seen by this view: " + library_error());
  for (int it = 0; it < 12; ++it) {
    const double ex = to.x - p.x, ey = to.y - p.y;
    // Close enough once the horizontal and vertical errors add up to less than 0.05 of a pixel.
    // The loop also ends after 12 rounds, and the best position reached so far is returned rather
    // than an error.
    if (std::fabs(ex) + std::fabs(ey) < 0.05) break;
    double jac[2][2];
    for (int k = 0; k < 2; ++k) {
      const float keep = get(k);
      get(k) = keep + h;
      fpoint_t q;
      const bool ok = where(&q);
      get(k) = keep;
      if (!ok) {
        get(k) = keep - h;  // at a limit: the slope from the other side
        if (!where(&q)) return error_reply(422, "the view cannot turn there: " + library_error());
        get(k) = keep;
        // Mirrors the backward sample round p, so that the division by +h below holds for both
        // cases. With p.x at 100 and a backward sample of 98, the mirrored value is 102 and the
        // slope keeps its sign.
        q = {2 * p.x - q.x, 2 * p.y - q.y};
      }
      jac[0][k] = (q.x - p.x) / h;
      jac[1][k] = (q.y - p.y) / h;
    }
    const double det = jac[0][0] * jac[1][1] - jac[0][1] * jac[1][0];
    // Moving either parameter shifts the point in nearly the same direction, so the equations have
    // no usable solution. Written as a negation, the test stops on NaN too.
    if (!(std::fabs(det) > 1e-9)) break;
    double d0 = (jac[1][1] * ex - jac[0][1] * ey) / det, d1 = (jac[0][0] * ey - jac[1][0] * ex) / det;
    // Small steps, halved until the library takes them.
    const double cap = angles ? 20.0 : 200.0;
    const double m = std::max(std::fabs(d0), std::fabs(d1));
    // Both parts are scaled by the same factor to keep the direction: a step of 40 and 10 degrees
    // with the cap of 20 becomes 20 and 5.
    if (m > cap) d0 *= cap / m, d1 *= cap / m;
    const ViewArgs before = a;
    bool moved = false;
    // A step the library refuses is undone through before and tried again at half the length, down
    // to 1/128 of the first. p and a change together on success, so after the loop they describe
    // the same accepted view.
    for (int half = 0; half < 8 && !moved; ++half) {
      get(0) = static_cast<float>(get(0) + d0);
      get(1) = static_cast<float>(get(1) + d1);
      fpoint_t q;
      if (where(&q)) {
        p = q;
        moved = true;
      } else {
        a = before;
        d0 *= 0.5, d1 *= 0.5;
      }
    }
    if (!moved) break;  // held at the library's limit
  }
  // In the decimals the form shows and the command line prints (a float's
  // own digits would show as 48.639999).
  auto decimal = [](double v, double step) {
    // Rounds to the step and then through %g, which removes the residue of multiplying by 0.01:
    // 48.639999 becomes 4864 steps and comes out as 48.64. The "at" point below was measured
    // before this rounding.
    return std::strtod(fmt("%g", std::round(v / step) * step).c_str(), nullptr);
  };
  json r;
  if (angles)
    r = {{"pan", decimal(a.angles.pan, 0.01)}, {"tilt", decimal(a.angles.tilt, 0.01)}};
  else
    r = {{"roi_x", decimal(a.roi.x, 0.1)}, {"roi_y", decimal(a.roi.y, 0.1)}};
  r["at"] = {p.x, p.y};
  return json_reply(r);
}

namespace {

// Runs dewarp-view with its standard error read line by line; its frame
// lines ("frame K of N") are the job's progress.
void run_clip(ClipJob* job, std::vector<std::string> args) {
  // Each way out of run_clip goes through this. The error and the end of running are set under one
  // lock, so a status request cannot see a finished job without its error, and child is cleared so
  // that the destructor does not signal a process that is over.
  auto finish = [job](const std::string& error) {
    std::lock_guard<std::mutex> g(job->lock);
    job->error = error;
    job->running = false;
    job->child = -1;
  };
  int pipefd[2];
  // Both ends close on exec, so other programs started meanwhile do not inherit the write end,
  // which would hold back the end of file the reader below waits for. The copy made as descriptor
  // 2 does not carry that flag and stays open in the child.
  if (pipe2(pipefd, O_CLOEXEC) != 0)
    return finish(std::string("cannot start dewarp-view: ") + strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc;
  {
    // Testing cancel, starting the program and storing its id happen under one lock. The
    // destructor takes the same lock to send its signal, so it cannot slip in between the start
    // and the moment child is known.
    std::lock_guard<std::mutex> g(job->lock);
    rc = job->cancel ? ECANCELED : posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    if (rc == 0) job->child = pid, job->stage = "dewarp-view";
  }
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the write end has to go, or read would not report the end of file after
  // the child exits.
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return finish(std::string("cannot start ") + args[0] + ": " + strerror(rc));
  }
  std::string text, last;
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n <= 0) continue;
    text.append(buf, static_cast<size_t>(n));
    size_t eol;
    // A read may end in the middle of a line, so the rest stays in text until its line end
    // arrives. "dewarp-view: frame 12 of 300" sets done to 12 and total to 300; any other line
    // that is not empty is kept, and the last such line becomes the error if the program fails.
    while ((eol = text.find('\n')) != std::string::npos) {
      const std::string line = text.substr(0, eol);
      text.erase(0, eol + 1);
      long k, total;
      if (sscanf(line.c_str(), "dewarp-view: frame %ld of %ld", &k, &total) == 2) {
        std::lock_guard<std::mutex> g(job->lock);
        job->done = k;
        job->total = total;
      } else if (!line.empty()) {
        last = line;
      }
    }
  }
  close(pipefd[0]);
  int st = 0;
  // The child is reaped here, after its standard error has closed, and a signal that interrupts
  // the wait just repeats it. The exit status then decides: a normal exit with 0 is success, and
  // anything else reports the stop, the last line or a general message.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
    {
      std::lock_guard<std::mutex> g(job->lock);
      job->done = job->total;
    }
    return finish("");
  }
  finish(job->cancel ? "the clip was stopped" : last.empty() ? "dewarp-view failed" : last);
}

}  // namespace

Reply Studio::start_clip(const std::string& sid, const std::string& body) {
  json j;
  std::string err;
  ViewRequest v;
  if (!request_with_view(body, &j, &v, &err)) return error_reply(400, err);
  if (!(mode_info(v.mode).args & USE_ANGLES))
    return error_reply(422, "a clip follows a PTZ path: the view must be a sub-region by angle");
  // The clip's frame is the view alone, at the corner of its own picture.
  v.args.region.output_offset_x = v.args.region.output_offset_y = 0;
  const warp_region_t& r = v.args.region;
  // Oring the two sizes leaves the lowest bit set if either is odd, so 641x480 and 640x481 are
  // both refused.
  if ((r.output_width | r.output_height) & 1)
    return error_reply(422, "a clip needs an even width and height, the view is " +
                                std::to_string(r.output_width) + "x" + std::to_string(r.output_height));
  auto text = j.find("path");
  std::vector<Keyframe> path;
  if (text == j.end() || !text->is_string() || !parse_ptz_path(text->get<std::string>(), &path, &err))
    return error_reply(422,
                       "PTZ path: " + (err.empty() ? std::string("\"path\" must hold keyframe lines") : err));
  // Frames count from 0, so a last keyframe at 299 makes a clip of 300.
  const long frames = path.back().frame + 1;
  if (frames > 3000)
    return error_reply(422, "PTZ path: at most 3000 frames, this one has " + std::to_string(frames));
  // Every keyframe must be a view the library makes, before anything runs.
  std::unique_lock<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (!s->frame) return error_reply(409, "load a picture first");
  if (s->clip) {
    std::lock_guard<std::mutex> jg(s->clip->lock);
    if (s->clip->running) return error_reply(409, "a clip is being made; wait for it");
  }
  if (!s->video && ((s->frame->width | s->frame->height) & 1))
    return error_reply(422, "a clip of a still picture needs its width and height even, it is " +
                                std::to_string(s->frame->width) + "x" + std::to_string(s->frame->height));
  const LensParams lens = s->lens[0];
  if (!bind_lens(lens, &err)) return error_reply(422, err);
  for (const Keyframe& k : path) {
    ViewArgs a = v.args;
    a.angles = {static_cast<float>(k.pan), static_cast<float>(k.tilt)};
    // The zoom goes to the library as a fraction in hundredths: 1.5 becomes 150/100. The keyframes
    // are tried one by one; the positions between them are not tried here.
    a.region.zoom = {static_cast<int32_t>(std::lround(k.zoom * 100)), 100};
    VectorSet set;
    clear_log_error();
    if (make_view(v.mode, a, &set) < 0)
      return error_reply(
          422, "PTZ path: the keyframe at frame " + std::to_string(k.frame) + ": " + library_error());
  }
  char tmpl[] = "/tmp/dewarp-studio-clip-XXXXXX";
  if (!mkdtemp(tmpl))
    return error_reply(500, std::string("cannot make a folder for the clip: ") + strerror(errno));
  auto job = std::make_unique<ClipJob>();
  job->dir = tmpl;
  job->total = frames;
  job->stage = s->video ? "dewarp-view" : "the picture as a still video";
  // From here a failure needs no cleaning up by hand: the job already knows its folder, and its
  // destructor removes the files and the folder when the unique_ptr goes.
  if (!write_lens_json(job->dir + "/lens.json", lens, &err)) return error_reply(500, err);
  {
    std::ofstream pf(job->dir + "/path.txt");
    pf << text->get<std::string>();
    if (!pf) return error_reply(500, "cannot write the PTZ path");
  }
  // Holding the picture by shared pointer lets the worker read it without lock_, even after the
  // session has changed its source. It stays null for a video, which the worker takes as the sign
  // that no still video has to be written first.
  std::shared_ptr<const RgbImage> still = s->video ? nullptr : s->frame;
  const std::string input = s->video ? s->video_path : job->dir + "/in.mp4";
  std::vector<std::string> args = {opt_.view_tool, "--lens", job->dir + "/lens.json"};
  // Splits the printed options at white space to give the program its separate arguments. No shell
  // is involved, so the paths added after them stay whole even with spaces in them.
  std::istringstream words(describe_args(v.mode, v.args));
  for (std::string w; words >> w;) args.push_back(w);
  for (const char* a : {"--video", "--path"}) args.push_back(a);
  args.push_back(job->dir + "/path.txt");
  args.push_back(input);
  args.push_back(job->dir + "/clip.mp4");
  ClipJob* jp = job.get();
  s->clip = std::move(job);  // a clip before it goes, with its files
  g.unlock();
  jp->worker = std::thread([jp, still, frames, input, args]() {
    if (still) {
      // A picture is a clip's every frame: written once as a still video.
      VideoWriter w;
      std::string e;
      bool ok = w.open(input, still->width, still->height, 25, &e);
      // No program runs during this stage that a signal could stop, so cancel is looked at between
      // frames. The destructor's join then waits for about one frame at most before the writer
      // winds up.
      for (long f = 0; ok && f < frames && !jp->cancel; ++f) ok = w.write(*still, &e);
      if (ok) ok = w.close(&e);
      if (!ok || jp->cancel) {
        std::lock_guard<std::mutex> jg(jp->lock);
        jp->error = jp->cancel ? "the clip was stopped" : "the picture as a still video: " + e;
        jp->running = false;
        return;
      }
    }
    run_clip(jp, args);
  });
  return json_reply(json{{"started", true}, {"frames", frames}});
}

Reply Studio::clip_status(const std::string& sid) {
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (!s->clip) return error_reply(404, "no clip has been asked for");
  // Taken inside lock_, the same order as in start_clip. It keeps the numbers, the stage and the
  // error consistent with each other, since the worker updates them as it goes.
  std::lock_guard<std::mutex> jg(s->clip->lock);
  const ClipJob& c = *s->clip;
  json j{{"running", c.running}, {"done", c.done}, {"total", c.total}, {"stage", c.stage}};
  if (!c.error.empty()) j["error"] = c.error;
  return json_reply(j);
}

Reply Studio::clip_file(const std::string& sid) {
  std::lock_guard<std::mutex> g(lock_);
  SESSION_OR_REPLY(s);
  if (!s->clip) return error_reply(404, "no clip has been asked for");
  {
    // Once running is false without an error, dewarp-view has exited with success, so the file
    // below is complete. The job's folder stays until another clip replaces it or the session
    // goes, so the clip can be fetched more than once.
    std::lock_guard<std::mutex> jg(s->clip->lock);
    if (s->clip->running) return error_reply(409, "the clip is still being made");
    if (!s->clip->error.empty()) return error_reply(422, s->clip->error);
  }
  std::ifstream in(s->clip->dir + "/clip.mp4", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  Reply r;
  r.body = ss.str();
  if (r.body.empty()) return error_reply(500, "the clip's file is gone");
  r.type = "video/mp4";
  r.filename = "clip.mp4";
  return r;
}

}  // namespace studio
