// dewarp-scene: writes a synthetic fisheye picture of a gridded room, a known
// scene to judge dewarped views against.
#include <getopt.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cli.h"
#include "image_io.h"
#include "scene.h"

using namespace warpview;

namespace {

void usage(FILE* out) {
  fprintf(out,
          "Usage: dewarp-scene [OPTIONS] OUTPUT.png|OUTPUT.jpg\n"
          "Writes a fisheye picture of a box-shaped room (walls N, E, S, W, floor and\n"
          "ceiling, each with a grid of straight lines) seen through the given lens.\n"
          "\n"
          "  --mount MOUNT       ceiling (default, looking down), wall (looking north)\n"
          "                      or desktop (looking up)\n"
          "  --size WxH          size of the picture, the pre-main buffer (default 2048x2048,\n"
          "                      or the size a --lens file gives)\n"
          "  --samples N         rays per pixel along each axis, 1..8 (default 3)\n"
          "  --write-lut FILE    also write the radius table of the lens (lut model)\n"
          "  -h, --help          this text\n"
          "\n");
  fputs(kLensHelp, out);
}

int fail(const std::string& msg) {
  fprintf(stderr, "dewarp-scene: %s\n", msg.c_str());
  return 2;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

enum { OPT_MOUNT = 2000, OPT_SIZE, OPT_SAMPLES, OPT_WRITE_LUT };

}  // namespace

int main(int argc, char** argv) {
  static const option longopts[] = {
      WARPVIEW_LENS_LONG_OPTIONS,
      {"mount", required_argument, nullptr, OPT_MOUNT},
      {"size", required_argument, nullptr, OPT_SIZE},
      {"samples", required_argument, nullptr, OPT_SAMPLES},
      {"write-lut", required_argument, nullptr, OPT_WRITE_LUT},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  LensOptions lens;
  Mount mount = Mount::Ceiling;
  int width = 2048, height = 2048, samples = 3;
  bool size_set = false;
  std::string lut_out, err;
  int opt;
  opterr = 0;
  while ((opt = getopt_long(argc, argv, ":h", longopts, nullptr)) != -1) {
    const std::string v = optarg ? optarg : "";
    int r = handle_lens_option(opt, optarg, &lens, &err);
    if (r < 0) return fail(err);
    if (r > 0) continue;
    switch (opt) {
      case OPT_MOUNT:
        if (!parse_mount(v, &mount)) return fail("--mount: expected ceiling, wall or desktop, got '" + v + "'");
        break;
      case OPT_SIZE:
        if (!parse_size(v, &width, &height)) return fail("--size: expected WxH in pixels, got '" + v + "'");
        size_set = true;
        break;
      case OPT_SAMPLES:
        if (!parse_int(v, 1, 8, &samples)) return fail("--samples: expected 1 to 8, got '" + v + "'");
        break;
      case OPT_WRITE_LUT: lut_out = v; break;
      case 'h': usage(stdout); return 0;
      case ':': return fail(std::string("option ") + argv[optind - 1] + " needs a value");
      default: return fail(std::string("unknown option ") + argv[optind - 1] + " (see --help)");
    }
  }
  if (argc - optind != 1) {
    usage(stderr);
    return 2;
  }
  const std::string out = argv[optind];
  // A lens file knows the size of its pictures.
  if (!lens.lens_path.empty() && !size_set) width = lens.desc.width, height = lens.desc.height;
  if (!finish_lens(&lens, width, height, &err)) return fail(err);
  if (!lut_out.empty()) {
    if (lens.desc.projection != PROJECTION_LOOKUP_TABLE) return fail("--write-lut needs --projection lut");
    std::ofstream f(lut_out);
    f << "# radius in pixels per whole degree of incidence, from 0; focal length " << lens.desc.focal << "\n";
    for (size_t i = 0; i < lens.desc.lut.size(); ++i) f << lens.desc.lut[i] << (i % 10 == 9 ? "\n" : " ");
    f << "\n";
    if (!f) return fail(lut_out + ": cannot write");
  }
  RgbImage img = render_scene(lens.desc, mount, samples);
  bool ok = (ends_with(out, ".jpg") || ends_with(out, ".jpeg")) ? write_jpeg(out, img, 92, &err)
                                                                 : write_png(out, img, &err);
  if (!ok) return fail(err);
  return 0;
}
