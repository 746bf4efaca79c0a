#include "studio.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "host_log.h"
#include "lens_json.h"
#include "video.h"
#include "warp_engine.h"

using json = nlohmann::json;
using namespace warpkit;

namespace studio {

// A video source: the decoder and the file it reads. An uploaded video is
// kept in a temporary file that goes when the source does.
class VideoSource {
 public:
  ~VideoSource() {
    if (!temp_.empty()) unlink(temp_.c_str());
  }
  VideoReader reader;
  std::string temp_;
};

namespace {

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

bool parse_json(const std::string& body, json* j, std::string* err) {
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
  if (it == j.end()) return true;  // keeps the default
  if (it->is_number()) {
    *out = it->get<double>();
    return true;
  }
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    char* end = nullptr;
    errno = 0;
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
  if (!(v >= lo && v <= hi) || v != std::floor(v)) {
    *err = std::string("\"") + key + "\" must be a whole number from " + std::to_string(lo) + " to " +
           std::to_string(hi) + ", got " + j.at(key).dump();
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

bool get_float(const json& j, const char* key, float* out, std::string* err) {
  double v = *out;
  if (!get_number(j, key, &v, err)) return false;
  *out = static_cast<float>(v);
  return true;
}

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
  v->mode = find_mode(mode->get<std::string>())->mode;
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
  int orient = static_cast<int>(a.orientation);
  if (!get_int(j, "orientation", 0, 3, &orient, err)) return false;
  a.orientation = static_cast<orientation_t>(orient);
  if (!get_float(j, "max_angle", &a.max_angle, err) || !get_float(j, "range", &a.range, err) ||
      !get_float(j, "roi_x", &a.roi.x, err) || !get_float(j, "roi_y", &a.roi.y, err) ||
      !get_float(j, "pan", &a.angles.pan, err) || !get_float(j, "tilt", &a.angles.tilt, err))
    return false;
  if (!get_int(j, "rect_w", 0, 100000, &a.roi_rect.width, err) ||
      !get_int(j, "rect_h", 0, 100000, &a.roi_rect.height, err) ||
      !get_int(j, "rect_x", -100000, 100000, &a.roi_rect.offset_x, err) ||
      !get_int(j, "rect_y", -100000, 100000, &a.roi_rect.offset_y, err))
    return false;
  return true;
}

// The views of a request and the frame they are drawn into.
struct Layout {
  std::vector<ViewRequest> views;
  int width = 0, height = 0;
};

bool layout_from_json(const json& j, Layout* l, std::string* err) {
  auto views = j.find("views");
  if (views == j.end() || !views->is_array() || views->empty() || views->size() > 4) {
    *err = "\"views\" must list one to four views";
    return false;
  }
  for (const auto& jv : *views) {
    ViewRequest v;
    if (!view_from_json(jv, &v, err)) {
      *err = "view " + std::to_string(l->views.size()) + ": " + *err;
      return false;
    }
    const warp_region_t& r = v.args.region;
    l->width = std::max(l->width, r.output_offset_x + r.output_width);
    l->height = std::max(l->height, r.output_offset_y + r.output_height);
    l->views.push_back(v);
  }
  if (l->width > kMaxViewSide || l->height > kMaxViewSide) {
    *err = "the layout is " + std::to_string(l->width) + "x" + std::to_string(l->height) + "; at most " +
           std::to_string(kMaxViewSide) + " pixels a side";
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
std::string fmt(const char* f, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  int n = vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return std::string(buf, static_cast<size_t>(std::max(0, std::min(n, static_cast<int>(sizeof buf) - 1))));
}

json lens_fields(const LensSpec& l) { return json::parse(lens_to_json(l)); }

}  // namespace

bool parse_view(const std::string& text, ViewRequest* v, std::string* err) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    *err = "not JSON";
    return false;
  }
  return view_from_json(j, v, err);
}

std::string view_command(const ViewRequest& v, const LensSpec& lens) {
  std::string s = fmt("dewarp-view --projection %s --fov %g", projection_name(lens.projection), lens.fov_deg);
  if (lens.projection != PROJECTION_LOOKUP_TABLE)
    s += fmt(" --radius %d", lens.radius);
  else
    s += fmt(" --focal %d", lens.focal);
  s += fmt(" --center %d,%d ", lens.center_x, lens.center_y);
  return s + describe_args(v.mode, v.args) + " INPUT view.png";
}

std::string view_c_calls(const ViewRequest& v, const LensSpec& lens) {
  const ViewArgs& a = v.args;
  const warp_region_t& r = a.region;
  std::string s;
  s += fmt(
      "dewarp_init_t init = {0};\ninit.projection_mode = %u;\ninit.max_fov = %gf;\ninit.max_radius = %d;\n",
      lens.projection, lens.fov_deg, lens.radius);
  s +=
      fmt("init.pre_main_width = %d;\ninit.pre_main_height = %d;\ninit.lens_center_x = "
          "%d;\ninit.lens_center_y = %d;\n",
          lens.width, lens.height, lens.center_x, lens.center_y);
  if (lens.projection == PROJECTION_LOOKUP_TABLE)
    s += fmt("init.focal_length = %d;\ninit.radius_lut = radius_lut; /* %zu entries, one per degree */\n",
             lens.focal, lens.lut.size());
  s += "if (dewarp_init(&init) != 0) { /* the library has logged why */ }\n\n";
  s += fmt("warp_region_t region = {%d, %d, %d, %d, {%d, %d}};\n", r.output_width, r.output_height,
           r.output_offset_x, r.output_offset_y, r.zoom.num, r.zoom.denom);
  s += "warp_vector_t vectors[4]; /* each with its own hor_map.addr and ver_map.addr tables */\n";
  const char* o = orientation_name(a.orientation);
  switch (v.mode) {
    case Mode::NoTransform:
      s += fmt(
          "roi_rect_t rect = {%d, %d, %d, %d};\nint32_t n = fisheye_no_transform(&region, &rect, vectors);\n",
          a.roi_rect.width, a.roi_rect.height, a.roi_rect.offset_x, a.roi_rect.offset_y);
      break;
    case Mode::WallNormal:
      s += "int32_t n = fisheye_wall_normal(&region, vectors);\n";
      break;
    case Mode::WallPanorama:
      s += fmt("int32_t n = fisheye_wall_panorama(&region, vectors, %gf);\n", a.range);
      break;
    case Mode::CeilingNormal:
    case Mode::DesktopNormal:
      s += fmt("int32_t n = fisheye_%s_normal(&region, %s, vectors, %gf);\n",
               v.mode == Mode::CeilingNormal ? "ceiling" : "desktop", o, a.max_angle);
      break;
    case Mode::CeilingPanorama:
    case Mode::DesktopPanorama:
      s += fmt("int32_t n = fisheye_%s_panorama(&region, %s, vectors, %gf, %gf);\n",
               v.mode == Mode::CeilingPanorama ? "ceiling" : "desktop", o, a.max_angle, a.range);
      break;
    case Mode::WallSubRoi:
    case Mode::CeilingSubRoi:
    case Mode::DesktopSubRoi: {
      const char* m = v.mode == Mode::WallSubRoi      ? "wall"
                      : v.mode == Mode::CeilingSubRoi ? "ceiling"
                                                      : "desktop";
      s +=
          fmt("fpoint_t roi = {%gf, %gf};\npantilt_angle_t angle_out;\n"
              "int32_t n = fisheye_%s_subregion_roi(&region, &roi, vectors, &angle_out);\n",
              a.roi.x, a.roi.y, m);
      break;
    }
    case Mode::WallSubAngle:
    case Mode::CeilingSubAngle:
    case Mode::DesktopSubAngle: {
      const char* m = v.mode == Mode::WallSubAngle      ? "wall"
                      : v.mode == Mode::CeilingSubAngle ? "ceiling"
                                                        : "desktop";
      s +=
          fmt("pantilt_angle_t angle = {%gf, %gf};\nfpoint_t roi_out;\n"
              "int32_t n = fisheye_%s_subregion_angle(&region, &angle, vectors, &roi_out);\n",
              a.angles.pan, a.angles.tilt, m);
      break;
    }
  }
  s += "/* n < 0: refused, the library has logged why; else hand vectors[0 .. n-1] to the warp engine */\n";
  return s;
}

Studio::Studio() { set_log_errors_printed(false); }
Studio::~Studio() { dewarp_deinit(); }

bool Studio::set_picture(RgbImage img, const std::string& name, std::string* err) {
  (void)err;
  video_.reset();
  frame_ = std::move(img);
  name_ = name;
  frame_index_ = 0;
  // A new source keeps the lens when it still fits; else a default lens for
  // its size, which the page shows and the user adjusts.
  if (!lens_ok_ || lens_.width != frame_.width || lens_.height != frame_.height) {
    LensSpec l;
    l.width = frame_.width;
    l.height = frame_.height;
    l.center_x = frame_.width / 2;
    l.center_y = frame_.height / 2;
    l.radius = std::min(frame_.width, frame_.height) / 2;
    std::string why;
    init_lens(l, &why);
  }
  return true;
}

bool Studio::set_video(const std::string& path, const std::string& name, std::string* err) {
  auto v = std::make_unique<VideoSource>();
  if (!v->reader.open(path, kMaxSourcePixels, err)) return false;
  RgbImage first;
  if (!v->reader.next(&first, err)) {
    if (err->empty()) *err = "the video has no frames";
    return false;
  }
  set_picture(std::move(first), name, err);
  video_ = std::move(v);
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
  in.read(head, sizeof head);
  const std::string h(head, static_cast<size_t>(in.gcount()));
  const std::string base = path.substr(path.find_last_of('/') + 1);
  if (looks_like_picture(h)) {
    RgbImage img;
    std::ifstream whole(path, std::ios::binary);
    std::stringstream ss;
    ss << whole.rdbuf();
    if (!decode_image(ss.str(), base, kMaxSourcePixels, &img, err)) return false;
    return set_picture(std::move(img), base, err);
  }
  if (!set_video(path, base, err)) {
    *err = base + ": " + *err;
    return false;
  }
  return true;
}

bool Studio::init_lens(const LensSpec& l, std::string* err) {
  lens_ = l;
  if (lens_.projection == PROJECTION_LOOKUP_TABLE && lens_.lut.empty()) fill_builtin_lut(&lens_);
  // The library reads one radius per degree up to half the field of view
  // from the table it is given, trusting its length: a short table is
  // refused here, before it could read past the end.
  if (lens_.projection == PROJECTION_LOOKUP_TABLE && std::isfinite(lens_.fov_deg) && lens_.fov_deg > 0 &&
      lens_.fov_deg <= 360) {
    const size_t need = static_cast<size_t>(1.0 + lens_.fov_deg * 0.5);
    if (lens_.lut.size() < need) {
      lens_ok_ = false;
      lens_error_ = "the radius table has " + std::to_string(lens_.lut.size()) +
                    " entries; a field of view of " + fmt("%g", lens_.fov_deg) + " degrees needs " +
                    std::to_string(need) + " (degrees 0 to " + std::to_string(need - 1) + ")";
      *err = lens_error_;
      return false;
    }
  }
  dewarp_init_t init = to_init(lens_);
  clear_log_error();
  if (dewarp_init(&init) != 0) {
    lens_ok_ = false;
    lens_error_ = "the library refused the lens: " + library_error();
    *err = lens_error_;
    return false;
  }
  lens_ok_ = true;
  lens_error_.clear();
  return true;
}

Reply Studio::source_info() {
  std::lock_guard<std::mutex> g(lock_);
  return json_reply(source_json());
}

json Studio::source_json() {
  json j{{"kind", frame_.width ? (video_ ? "video" : "picture") : "none"},
         {"name", name_},
         {"width", frame_.width},
         {"height", frame_.height},
         {"frame", frame_index_},
         {"lens", lens_fields(lens_)},
         {"lens_ok", lens_ok_},
         {"lens_error", lens_error_},
         {"focal_length", lens_ok_ ? g_focal_length : 0.0f},
         {"radius_90", lens_ok_ ? g_radius_pi_div_2 : 0.0f}};
  if (video_) {
    j["fps"] = video_->reader.fps();
    j["frames"] = video_->reader.frame_count();
  }
  return j;
}

Reply Studio::upload_source(const std::string& name, const std::string& bytes) {
  std::string err;
  if (bytes.empty()) return error_reply(400, name + ": the file is empty");
  {
    std::lock_guard<std::mutex> g(lock_);
    if (looks_like_picture(bytes.substr(0, 16))) {
      RgbImage img;
      if (!decode_image(bytes, name, kMaxSourcePixels, &img, &err)) return error_reply(400, err);
      set_picture(std::move(img), name, &err);
    } else {
      char path[] = "/tmp/dewarp-studio-XXXXXX";
      int fd = mkstemp(path);
      if (fd < 0) return error_reply(500, std::string("cannot keep the upload: ") + strerror(errno));
      bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      close(fd);
      if (!ok || !set_video(path, name, &err)) {
        unlink(path);
        return error_reply(
            400, name + ": " +
                     (ok ? "not a PNG or JPEG picture, nor a video the studio can decode (" + err + ")"
                         : std::string("cannot keep the upload")));
      }
      video_->temp_ = path;
    }
  }
  return source_info();
}

Reply Studio::fisheye_picture() {
  std::lock_guard<std::mutex> g(lock_);
  if (!frame_.width) return error_reply(404, "no picture loaded");
  Reply r;
  std::string err;
  if (!encode_jpeg(frame_, 90, &r.body, &err)) return error_reply(500, err);
  r.type = "image/jpeg";
  return r;
}

Reply Studio::set_lens(const std::string& body) {
  json j;
  std::string err;
  if (!parse_json(body, &j, &err)) return error_reply(400, err);
  std::lock_guard<std::mutex> g(lock_);
  if (!frame_.width) return error_reply(409, "load a picture first");
  // The form's values go to the library as they are, so that its own
  // refusals (a zero radius, a zero field of view) are what the page shows.
  LensSpec l;
  l.width = frame_.width;
  l.height = frame_.height;
  uint32_t proj = PROJECTION_EQUIDISTANT;
  auto p = j.find("projection_mode");
  if (p != j.end() && p->is_string() && !parse_projection(p->get<std::string>(), &proj))
    return error_reply(400, "unknown projection " + p->dump());
  if (p != j.end() && p->is_number_integer()) proj = static_cast<uint32_t>(p->get<long long>());
  l.projection = proj;
  double fov = l.fov_deg;
  if (!get_number(j, "max_fov", &fov, &err) || !get_int(j, "max_radius", -100000, 100000, &l.radius, &err) ||
      !get_int(j, "lens_center_x", -100000, 100000, &l.center_x, &err) ||
      !get_int(j, "lens_center_y", -100000, 100000, &l.center_y, &err) ||
      !get_int(j, "focal_length", 0, 100000, &l.focal, &err))
    return error_reply(400, err);
  l.fov_deg = fov;
  auto lut = j.find("radius_lut");
  if (lut != j.end() && lut->is_array())
    for (const auto& e : *lut) {
      if (!e.is_number_integer()) return error_reply(400, "\"radius_lut\" holds whole pixels only");
      l.lut.push_back(static_cast<int32_t>(e.get<long long>()));
    }
  if (l.projection == PROJECTION_LOOKUP_TABLE && l.lut.empty()) {
    l.focal = 0;  // the built-in curve brings its own focal length
  }
  if (!init_lens(l, &err)) return error_reply(422, err);
  return json_reply(source_json());
}

Reply Studio::read_lens_file(const std::string& body) {
  LensSpec l;
  std::string err;
  if (!lens_from_json(body, &l, &err)) return error_reply(400, "lens file: " + err);
  {
    std::lock_guard<std::mutex> g(lock_);
    if (frame_.width && (l.width != frame_.width || l.height != frame_.height))
      return error_reply(400, "lens file: it belongs to " + std::to_string(l.width) + "x" +
                                  std::to_string(l.height) + " pictures, this one is " +
                                  std::to_string(frame_.width) + "x" + std::to_string(frame_.height));
    if (!init_lens(l, &err)) return error_reply(422, err);
  }
  return source_info();
}

Reply Studio::read_lut_file(const std::string& name, const std::string& text, const std::string& focal) {
  LensSpec l;
  std::string err;
  if (!parse_lut_text(text, name, &l.lut, &err)) return error_reply(400, err);
  int f = 0;
  if (!parse_int(focal, 0, 100000, &f))
    return error_reply(400, "focal length: expected whole pixels, got '" + focal + "'");
  std::lock_guard<std::mutex> g(lock_);
  if (!frame_.width) return error_reply(409, "load a picture first");
  LensSpec cur = lens_;
  cur.projection = PROJECTION_LOOKUP_TABLE;
  cur.lut = l.lut;
  cur.focal = f;
  if (!init_lens(cur, &err)) return error_reply(422, err);
  return json_reply(source_json());
}

Reply Studio::render(const std::string& body) {
  json j;
  std::string err;
  if (!parse_json(body, &j, &err)) return error_reply(400, err);
  Layout l;
  if (!layout_from_json(j, &l, &err)) return error_reply(400, err);
  const bool png = j.value("format", std::string("jpeg")) == "png";
  const bool next = j.value("frame", std::string()) == "next";
  std::lock_guard<std::mutex> g(lock_);
  if (!frame_.width) return error_reply(409, "load a picture first");
  if (!lens_ok_) return error_reply(422, lens_error_.empty() ? "no lens" : lens_error_);
  if (next && video_) {
    RgbImage f;
    if (!video_->reader.next(&f, &err)) {
      if (!err.empty() || !video_->reader.rewind(&err) || !video_->reader.next(&f, &err))
        return error_reply(422, name_ + ": " + (err.empty() ? std::string("no frames") : err));
      frame_index_ = 0;
    } else {
      ++frame_index_;
    }
    frame_ = std::move(f);
  }
  RgbImage out(l.width, l.height, 3, 0);
  for (size_t i = 0; i < l.views.size(); ++i) {
    VectorSet set;
    clear_log_error();
    if (make_view(l.views[i].mode, l.views[i].args, &set) < 0)
      return error_reply(422, view_label(i, l.views[i]) + ": " + library_error());
    if (!run_engine(frame_, set.v, set.count, &out, &err))
      return error_reply(422, view_label(i, l.views[i]) + ": the warp engine cannot run it: " + err);
  }
  Reply r;
  if (!(png ? encode_png(out, &r.body, &err) : encode_jpeg(out, 88, &r.body, &err)))
    return error_reply(500, err);
  r.type = png ? "image/png" : "image/jpeg";
  if (video_) r.frame = frame_index_;
  return r;
}

Reply Studio::info(const std::string& body) {
  json j;
  std::string err;
  if (!parse_json(body, &j, &err)) return error_reply(400, err);
  Layout l;
  if (!layout_from_json(j, &l, &err)) return error_reply(400, err);
  std::lock_guard<std::mutex> g(lock_);
  if (!lens_ok_) return error_reply(422, lens_error_.empty() ? "no lens" : lens_error_);
  json views = json::array();
  for (size_t i = 0; i < l.views.size(); ++i) {
    const ViewRequest& v = l.views[i];
    VectorSet set;
    fpoint_t roi_out{0, 0};
    pantilt_angle_t angle_out{0, 0};
    clear_log_error();
    json jv{{"command", view_command(v, lens_)}, {"c_calls", view_c_calls(v, lens_)}};
    if (make_view(v.mode, v.args, &set, &roi_out, &angle_out) < 0) {
      jv["error"] = view_label(i, v) + ": " + library_error();
    } else {
      if (mode_info(v.mode).args & USE_ROI_POINT) jv["angle_out"] = {angle_out.pan, angle_out.tilt};
      if (mode_info(v.mode).args & USE_ANGLES) jv["roi_out"] = {roi_out.x, roi_out.y};
      json areas = json::array();
      for (int k = 0; k < set.count; ++k) {
        const warp_vector_t& w = set.v[k];
        json nodes = json::array();
        if (w.ver_map.addr && w.hor_map.addr &&
            check_vectors(&w, 1, frame_.width, frame_.height, l.width, l.height, &err)) {
          // The vertical map's grid points over the area: where the engine
          // reads the fisheye for each of them.
          for (int r = 0; r < w.ver_map.rows; ++r)
            for (int c = 0; c < w.ver_map.cols; ++c) {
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
    }
    views.push_back(jv);
  }
  return json_reply(json{{"views", views}, {"width", l.width}, {"height", l.height}});
}

Reply Studio::map_points(const std::string& body) {
  json j;
  std::string err;
  if (!parse_json(body, &j, &err)) return error_reply(400, err);
  ViewRequest v;
  auto jv = j.find("view");
  if (jv == j.end() || !view_from_json(*jv, &v, &err)) return error_reply(400, "view: " + err);
  const std::string dir = j.value("direction", std::string());
  if (dir != "to_fisheye" && dir != "to_view")
    return error_reply(400, "\"direction\" must be to_fisheye or to_view");
  auto pts = j.find("points");
  if (pts == j.end() || !pts->is_array() || pts->size() > 4096)
    return error_reply(400, "\"points\" must list at most 4096 [x, y] pairs");
  std::lock_guard<std::mutex> g(lock_);
  if (!lens_ok_) return error_reply(422, lens_error_.empty() ? "no lens" : lens_error_);
  json out = json::array();
  std::string first_error;
  // Points are in the view's own frame (its region's corner at 0, 0) and in
  // pre-main buffer pixels on the fisheye; the library's fisheye points are
  // relative to the lens centre.
  const float cx = static_cast<float>(lens_.center_x), cy = static_cast<float>(lens_.center_y);
  for (const auto& p : *pts) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
      return error_reply(400, "a point is [x, y]");
    fpoint_t in{p[0].get<float>(), p[1].get<float>()}, res{0, 0};
    clear_log_error();
    int rc;
    if (dir == "to_fisheye") {
      rc = exact_to_fisheye(v.mode, v.args, in, &res);
      res.x += cx, res.y += cy;
    } else {
      in.x -= cx, in.y -= cy;
      rc = exact_from_fisheye(v.mode, v.args, in, &res);
    }
    if (rc != 0) {
      if (first_error.empty()) first_error = library_error();
      out.push_back(nullptr);
    } else {
      out.push_back({res.x, res.y});
    }
  }
  json r{{"points", out}};
  if (!first_error.empty()) r["error"] = first_error;
  return json_reply(r);
}

}  // namespace studio
