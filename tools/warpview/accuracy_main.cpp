// dewarp-accuracy: prints, for each view mode, how far the source positions
// the warp engine samples stray from the library's exact point mapping.
#include <algorithm>
#include <cstdio>
#include <string>

#include "accuracy.h"
#include "cli.h"
#include "host_log.h"
#include "image_io.h"

using namespace warpkit;

namespace {

void usage(FILE* out) {
  fprintf(out,
          "Usage: dewarp-accuracy [OPTIONS]\n"
          "For each view mode (the gallery's views), over every output pixel: the\n"
          "distance in fisheye pixels between the source position the warp engine model\n"
          "samples and the exact point mapping of that pixel. Pixels whose exact source\n"
          "lies outside the image circle or the pre-main buffer are not measured.\n"
          "\n"
          "  --mode MODE         measure only this mode (default: all thirteen)\n"
          "  --size WxH          pre-main buffer (default 2048x2048)\n"
          "  --range DEG         horizontal range of the panoramas (default: the gallery's)\n"
          "  --error-map DIR     also write DIR/<mode>-error.png (white = 2 pixels or more)\n"
          "  -h, --help          this text\n"
          "\n");
  // Printed with fputs rather than as a format, so a percent sign in the shared lens text comes
  // out as it stands.
  fputs(kLensHelp, out);
}

}  // namespace

int main(int argc, char** argv) {
  LensOptions lens;
  // A circle of radius 1000 about the middle of the default 2048x2048 buffer leaves 1024 - 1000 =
  // 24 pixels to each edge.
  lens.desc.radius = 1000;
  lens.radius_set = true;
  int width = 2048, height = 2048;
  const ModeInfo* only = nullptr;
  std::string map_dir, err;
  float range = 0;
  bool range_set = false;
  Options opts("dewarp-accuracy", usage);
  opts.lens(&lens)
      .check("mode",
             [&](const std::string& v) {
               // A null pointer also means "measure every mode" in the loop below, so an unknown
               // name has to become an error here; otherwise it would run all the modes.
               only = find_mode(v);
               return only ? "" : "--mode: unknown view mode '" + v + "'";
             })
      .value("size", "expected WxH in pixels",
             [&](const std::string& v) { return parse_size(v, &width, &height); })
      .text("error-map", &map_dir)
      .value("range", "expected degrees",
             [&](const std::string& v) { return range_set = parse_float(v, -360, 360, &range); });
  std::vector<std::string> args;
  const int status_now = opts.parse(argc, argv, 0, 0, &args);
  if (status_now != Options::kGoOn) return status_now;
  const auto fail = [&opts](const std::string& m) { return opts.fail(m); };
  // Has to follow parsing: --size may come after the lens options, so width and height are final
  // only now.
  if (!finish_lens(&lens, width, height, &err)) return fail(err);
  dewarp_init_t init = to_init(lens.desc);
  if (dewarp_init(&init) != 0) return fail("the library refused the lens: " + last_log_error());

  printf("lens %s, fov %g, radius %d, buffer %dx%d\n", projection_name(lens.desc.projection),
         lens.desc.fov_deg, lens.desc.radius, width, height);
  printf("%-18s %5s %9s %9s %8s %8s %8s %13s  %8s %s\n", "mode", "areas", "pixels", "outside", "max", "p99",
         "mean", "worst pixel", "off-rect", "max-in-rect");
  int status = 0;
  for (int k = 0; k < kModeCount; ++k) {
    Mode m = mode_at(k);
    if (only && only->mode != m) continue;
    ViewArgs a = example_args(m, width, height, static_cast<float>(lens.desc.radius));
    // The flag decides, not the value, because 0 is itself inside the accepted span of -360 to
    // 360.
    if (range_set) a.range = range;
    Accuracy acc;
    std::vector<float> map;
    // The per-pixel map is requested only when --error-map was given. A view that fails takes a
    // line of the table and sets exit status 1, and the remaining modes are still measured.
    if (!measure_view(m, a, lens.desc, &acc, &err, map_dir.empty() ? nullptr : &map)) {
      printf("%-18s failed: %s\n", mode_info(m).name, err.c_str());
      status = 1;
      continue;
    }
    // Two ints of at most 11 characters plus brackets, comma and space make 26, so 32 bytes hold
    // any pair.
    char worst[32];
    snprintf(worst, sizeof worst, "(%d, %d)", acc.worst_x, acc.worst_y);
    printf("%-18s %5d %9ld %9ld %8.3f %8.3f %8.3f %13s  %8ld %8.3f\n", mode_info(m).name, acc.areas,
           acc.pixels, acc.outside, acc.max, acc.p99, acc.mean, worst, acc.off_rect, acc.max_in_rect);
    if (!map_dir.empty()) {
      RgbImage img(a.region.output_width, a.region.output_height, 3);
      // The map runs in the same row order as the picture: entry i lands at bytes i * 3 to i * 3 +
      // 2, so entry 10 fills bytes 30 to 32.
      for (size_t i = 0; i < map.size(); ++i) {
        uint8_t* p = img.data.data() + i * 3;
        if (map[i] < 0) {
          p[0] = 0, p[1] = 0, p[2] = 96;  // not measured
        } else {
          // An error of 0.5 pixel gives 63, 2 pixels give 255 and 3 would give 382.5. The clamp
          // must come before the cast, since converting a float beyond 255 to uint8_t is
          // undefined.
          auto g = static_cast<uint8_t>(std::min(255.0f, map[i] * 127.5f));
          p[0] = p[1] = p[2] = g;
        }
      }
      if (!write_png(map_dir + "/" + mode_info(m).name + "-error.png", img, &err)) return fail(err);
    }
  }
  dewarp_deinit();
  return status;
}
