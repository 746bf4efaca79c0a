// dewarp-view: renders one dewarped view of a fisheye picture the way the camera
// would, by asking the library for the view's warp vectors and running them
// through the software warp engine.

#include <cstdio>
#include <string>

#include "cli.h"
#include "host_log.h"
#include "image_io.h"
#include "views.h"
#include "warp_engine.h"
#ifdef WARPVIEW_VIDEO
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ptz_path.h"
#include "video.h"
#endif

using namespace warpkit;

namespace {

// Takes the stream as a parameter so that the option parser, which is handed this function, can
// choose where the text goes. The video parts are built in only with WARPVIEW_VIDEO, like the
// options they describe.
void usage(FILE* out) {
  fprintf(out,
          "Usage: dewarp-view [OPTIONS] --mode MODE INPUT OUTPUT.png\n"
#ifdef WARPVIEW_VIDEO
          "       dewarp-view [OPTIONS] --mode MODE --video INPUT OUTPUT.mp4 [--path KEYFRAMES]\n"
#endif
          "Renders a dewarped view of a fisheye picture (PNG or JPEG) through the\n"
          "library's warp vectors and a software model of the warp engine.\n"
          "\n");
  // fputs() prints the shared lens text as it is. The blocks around it are format strings, where a
  // percent sign would have to be doubled.
  fputs(kLensHelp, out);
  fprintf(out,
          "\n"
          "View:\n"
          "  --mode MODE         none, wall-normal, wall-panorama, wall-sub-roi,\n"
          "                      wall-sub-angle, ceiling-normal, ceiling-panorama,\n"
          "                      ceiling-sub-roi, ceiling-sub-angle, desktop-normal,\n"
          "                      desktop-panorama, desktop-sub-roi, desktop-sub-angle\n"
          "  --size WxH          output size (default 1280x720)\n"
          "  --zoom N[/D]        zoom factor, at least 1 (default 1/1)\n"
          "  --orientation DIR   east, north (default), west or south: normal views and\n"
          "                      panoramas of the ceiling and desktop\n"
          "  --max-angle DEG     largest angle at the top or bottom (default 90)\n"
          "  --range DEG         horizontal range of a panorama (default 180)\n"
          "  --roi X,Y           sub-region centre, fisheye pixels from the lens centre\n"
          "  --pan DEG           sub-region pan (default 0)\n"
          "  --tilt DEG          sub-region tilt (default 0)\n"
          "  --rect WxH+X+Y      rectangle of the picture for mode none (default: all)\n"
          "  --areas LIST        max area numbers: wall normal, wall panorama, ceiling\n"
          "                      normal, panorama, sub-region, desktop normal, panorama,\n"
          "                      sub-region (eight numbers, comma separated)\n"
          "\n"
#ifdef WARPVIEW_VIDEO
          "Video:\n"
          "  --video             INPUT and OUTPUT are video files (any container FFmpeg\n"
          "                      reads; OUTPUT's name chooses its container, e.g. .mp4)\n"
          "  --path FILE         PTZ keyframes for a sub-region-by-angle mode, one a line:\n"
          "                      FRAME PAN TILT [ZOOM], linear in between\n"
          "\n"
#endif
          "Other:\n"
          "  --vectors           print the warp vector records of the view\n"
          "  -v, --verbose       print the library's log (repeat for debug and trace)\n"
          "  -h, --help          this text\n");
}

// Prints the message under the program's name and returns the exit status for a refusal, so
// callers can write "return fail(...)". The tests rely on the value 2.
int fail(const std::string& msg) {
  fprintf(stderr, "dewarp-view: %s\n", msg.c_str());
  return 2;
}

void print_vectors(const VectorSet& set) {
  for (int i = 0; i < set.count; ++i) {
    const warp_vector_t& v = set.v[i];
    printf("vector %d: input %dx%d+%d+%d output %dx%d+%d+%d rotate_flip %u\n", i, v.input_width,
           v.input_height, v.input_offset_x, v.input_offset_y, v.output_width, v.output_height,
           v.output_offset_x, v.output_offset_y, v.rotate_flip);
    // The address of the horizontal map decides for both maps: a vector without one gets only its
    // first line.
    if (v.hor_map.addr)
      printf("  hor_map %dx%d spacing %dx%d\n  ver_map %dx%d spacing %dx%d\n", v.hor_map.cols, v.hor_map.rows,
             v.hor_map.col_spacing, v.hor_map.row_spacing, v.ver_map.cols, v.ver_map.rows,
             v.ver_map.col_spacing, v.ver_map.row_spacing);
  }
}

#ifdef WARPVIEW_VIDEO
// The parsed command line as render_video() needs it. main() fills it by position in one brace
// list, so a new or moved field has to change there too.
struct VideoJob {
  std::string in, out, path;
  // Not owned, and never null here: main() refuses a missing mode before it builds the job.
  const ModeInfo* mode;
  ViewArgs args;
  // Whether --rect and --areas were given. Without the first the rectangle becomes the whole
  // frame, without the second areas is not passed to the library.
  bool rect_set, areas_set;
  fisheye_config_t areas;
  int verbose;
};

// A bar on the terminal; in a log, a line every tenth of the way.
void progress(long done, long total) {
  // Kept between calls. It starts at -1 so that tenth 0 also gets its line: with 250 frames, lines
  // appear at frame 1, then at 25, 50 and so on up to 250.
  static int last_tenth = -1;
  if (isatty(2)) {
    const int width = 40;
    // Frame 30 of 120 fills 40 * 30 / 120 = 10 places. Capping done at total keeps fill within the
    // width; a larger one would make width - fill negative, and the cast to size_t would turn that
    // into a huge string length.
    const int fill = total > 0 ? static_cast<int>(width * std::min(done, total) / total) : 0;
    fprintf(stderr, "\r[%s%s] %ld%s%ld", std::string(static_cast<size_t>(fill), '#').c_str(),
            std::string(static_cast<size_t>(width - fill), '.').c_str(), done, total > 0 ? "/" : "",
            total > 0 ? total : 0);
    fflush(stderr);
  } else if (total > 0 && static_cast<int>(10 * done / total) != last_tenth) {
    last_tenth = static_cast<int>(10 * done / total);
    fprintf(stderr, "dewarp-view: frame %ld of %ld\n", done, total);
  }
}

// Renders a video frame by frame and returns the exit status. The first frame is decoded before
// the library is set up, because the lens and the default rectangle depend on the frame size. The
// output is opened only after the lens and the areas were accepted, so a refusal up to there
// leaves the output path untouched.
int render_video(VideoJob& job, LensOptions* lens) {
  std::string err;
  std::vector<Keyframe> path;
  if (!job.path.empty()) {
    // Keyframes carry pan and tilt, which only have a meaning for modes that take angles.
    if (!(job.mode->args & USE_ANGLES))
      return fail("--path moves a sub-region by angle: use a *-sub-angle mode");
    if (!read_ptz_path(job.path, &path, &err)) return fail("--path: " + err);
  }
  const warp_region_t& r = job.args.region;
  // The picture has to reach to the far edge of the region, so the offset counts as well as the
  // size.
  const int ow = r.output_offset_x + r.output_width, oh = r.output_offset_y + r.output_height;
  // The lowest bit of the OR is set if either number is odd: 1281x720 is refused, 1280x720 passes.
  if ((ow | oh) & 1)
    return fail("--size: a video needs an even width and height, got " + std::to_string(ow) + "x" +
                std::to_string(oh));
  VideoReader in;
  if (!in.open(job.in, 16384L * 16384L, &err)) return fail(job.in + ": " + err);
  RgbImage frame;
  // next() returns false both at the end and on an error; only an error fills err. An empty err on
  // the first call therefore means a video without frames.
  if (!in.next(&frame, &err)) return fail(job.in + ": " + (err.empty() ? std::string("no frames") : err));
  if (!finish_lens(lens, frame.width, frame.height, &err)) return fail(err);
  if (!job.rect_set) job.args.roi_rect = {frame.width, frame.height, 0, 0};
  set_log_level(job.verbose);
  dewarp_init_t init = to_init(lens->desc);
  if (dewarp_init(&init) != 0) return fail("the library refused the lens description: " + last_log_error());
  if (job.areas_set && fisheye_set_config(&job.areas) != 0)
    return fail("the library refused --areas: " + last_log_error());
  VideoWriter out;
  // Rounded to a whole rate, so 29.97 becomes 30. The lower bound keeps a rate under 0.5 from
  // becoming 0.
  const int fps = std::max(1, static_cast<int>(std::lround(in.fps())));
  if (!out.open(job.out, ow, oh, fps, &err)) return fail(err);
  const long total = in.frame_count();
  // Allocated once and handed to the engine again for each frame.
  RgbImage view(ow, oh, 3, 0);
  VectorSet set;
  long n = 0;
  // The test comes last because the first frame was already read above; a plain while loop would
  // skip it.
  do {
    // A fresh copy for each frame: the path replaces only the angles and the zoom, and the rest
    // stays as given on the command line. Without a path, every frame uses the same arguments.
    ViewArgs a = job.args;
    if (!path.empty()) {
      Keyframe k = ptz_at(path, n);
      a.angles = {static_cast<float>(k.pan), static_cast<float>(k.tilt)};
      // The library takes the zoom as a fraction, so it is rounded to hundredths: 1.257 becomes
      // 126/100.
      a.region.zoom = {static_cast<int32_t>(std::lround(k.zoom * 100)), 100};
    }
    if (make_view(job.mode->mode, a, &set) < 0)
      return fail("frame " + std::to_string(n) + ": " + job.mode->title + " failed: " + last_log_error());
    // Frame after frame: the engine on every core.
    if (!run_engine(frame, set.v, set.count, &view, &err, 0))
      return fail("frame " + std::to_string(n) + ": warp engine: " + err);
    if (!out.write(view, &err)) return fail(err);
    // n is raised only after the frame is written. Inside the loop it is thus the index from 0
    // used in error messages, and afterwards the number of frames written.
    progress(++n, total);
  } while (in.next(&frame, &err));
  // The bar is redrawn with a carriage return and leaves the cursor on its line; this ends it
  // before other text follows.
  if (isatty(2)) fprintf(stderr, "\n");
  // The loop also ends on a read error, which only err tells apart from the end of the video.
  if (!err.empty()) return fail(job.in + ": frame " + std::to_string(n) + ": " + err);
  // Closing can fail as well, so success is reported only after it.
  if (!out.close(&err)) return fail(err);
  fprintf(stderr, "dewarp-view: %ld frames written to %s\n", n, job.out.c_str());
  dewarp_deinit();
  return 0;
}
#endif

}  // namespace

// Options are parsed straight into lens and args, but the lens can be completed only when the
// picture's size is known. So the input is read first, then the library is set up, asked for the
// vectors, and the engine run on them. The output file is written last, so a still view that fails
// on the way leaves none behind.
int main(int argc, char** argv) {
  LensOptions lens;
  ViewArgs args;
  // Stays null until --mode is parsed, which is how a missing mode is noticed.
  const ModeInfo* mode = nullptr;
  bool rect_set = false, vectors = false, areas_set = false, video = false;
  std::string path_file;
  fisheye_config_t areas{};
  int verbose = 0;
  std::string err;
  // Makes a parser that stores into the given field. The inner lambda copies the pointer, so it
  // stays usable after this call returns. The limits here are wide, and the library applies its
  // own: --max-angle 0 gets through and is refused later with the library's reason.
  const auto degrees = [](float* out) {
    return [out](const std::string& v) { return parse_float(v, -360, 360, out); };
  };
  Options opts("dewarp-view", usage);
  // A value() parser returns true or false, and its fixed text becomes the complaint. A check()
  // parser returns the whole complaint itself, with an empty string for a good value. The lambdas
  // hold references to the locals above, which must outlive the parsing.
  opts.lens(&lens)
      .check("mode",
             [&](const std::string& v) {
               mode = find_mode(v);
               return mode ? "" : "--mode: unknown view mode '" + v + "' (see --help)";
             })
      .value("size", "expected WxH in pixels",
             [&](const std::string& v) {
               return parse_size(v, &args.region.output_width, &args.region.output_height);
             })
      .value("zoom", "expected N or N/D with positive whole numbers",
             [&](const std::string& v) {
               return parse_fraction(v, &args.region.zoom.num, &args.region.zoom.denom);
             })
      .value("orientation", "expected east, north, west or south",
             [&](const std::string& v) { return parse_orientation(v, &args.orientation); })
      .value("max-angle", "expected degrees", degrees(&args.max_angle))
      .value("range", "expected degrees", degrees(&args.range))
      .value("roi", "expected X,Y",
             [&](const std::string& v) { return parse_point(v, &args.roi.x, &args.roi.y); })
      .value("pan", "expected degrees", degrees(&args.angles.pan))
      .value("tilt", "expected degrees", degrees(&args.angles.tilt))
      .value("rect", "expected WxH+X+Y",
             [&](const std::string& v) { return rect_set = parse_rect(v, &args.roi_rect); })
      .check("areas",
             [&](const std::string& v) {
               areas_set = parse_areas(v, &areas);
               return areas_set ? "" : "--areas: expected eight whole numbers separated by commas";
             })
      .flag("vectors", [&] { vectors = true; })
      .flag(
          "verbose", [&] { ++verbose; }, 'v');
#ifdef WARPVIEW_VIDEO
  // In a build without video neither option is registered, so video stays false and path_file
  // empty, and the checks below need no condition of their own.
  opts.flag("video", [&] { video = true; }).text("path", &path_file);
#endif
  std::vector<std::string> files;
  // Exactly two file names are asked for, so files[0] and files[1] exist once parsing says to go
  // on.
  const int status_now = opts.parse(argc, argv, 2, 2, &files);
  // Covers both --help, which ends with 0, and a refused option, which ends with 2.
  if (status_now != Options::kGoOn) return status_now;
  if (!mode) return fail("no view mode given (--mode, see --help)");
  const std::string in_path = files[0], out_path = files[1];
  if (!path_file.empty() && !video) return fail("--path needs --video");
#ifdef WARPVIEW_VIDEO
  // Branches off before read_image(), which takes PNG or JPEG and not a video.
  if (video) {
    VideoJob job{in_path, out_path, path_file, mode, args, rect_set, areas_set, areas, verbose};
    return render_video(job, &lens);
  }
#endif

  RgbImage src;
  if (!read_image(in_path, &src, &err)) return fail(err);
  // Refuses a lens file made for another picture size, for example 1024x1024 with a 512x512
  // picture.
  if (!finish_lens(&lens, src.width, src.height, &err)) return fail(err);
  if (!rect_set) args.roi_rect = {src.width, src.height, 0, 0};

  // Set before the first library call, so that -v also covers the setup.
  set_log_level(verbose);
  dewarp_init_t init = to_init(lens.desc);
  if (dewarp_init(&init) != 0) return fail("the library refused the lens description: " + last_log_error());
  if (areas_set && fisheye_set_config(&areas) != 0)
    return fail("the library refused --areas: " + last_log_error());

  VectorSet set;
  fpoint_t roi_out{0, 0};
  pantilt_angle_t angle_out{0, 0};
  // Also returns the place of the view in both forms. For a sub-region given by point the matching
  // angles are printed below, and for one given by angles the matching point, so the same view can
  // be asked for in the other mode.
  int n = make_view(mode->mode, args, &set, &roi_out, &angle_out);
  if (n < 0) return fail(std::string(mode->title) + " failed: " + last_log_error());
  // Printed before the engine runs, so the records are there to look at even if it refuses them.
  if (vectors) print_vectors(set);
  if (mode->args & USE_ROI_POINT) printf("pan %.2f tilt %.2f\n", angle_out.pan, angle_out.tilt);
  if (mode->args & USE_ANGLES) printf("roi %.2f,%.2f\n", roi_out.x, roi_out.y);

  // Offset plus size, so that the region fits inside the picture when it doesn't start at the
  // corner.
  RgbImage out(args.region.output_offset_x + args.region.output_width,
               args.region.output_offset_y + args.region.output_height, 3, 0);
  if (!run_engine(src, set.v, set.count, &out, &err)) return fail("warp engine: " + err);
  if (!write_png(out_path, out, &err)) return fail(err);
  dewarp_deinit();
  return 0;
}
