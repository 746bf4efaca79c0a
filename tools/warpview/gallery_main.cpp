// dewarp-gallery: renders every view mode for the ceiling, wall and desktop
// mountings of the generated room into PNGs and one HTML page.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "gallery.h"
#include "host_log.h"

using namespace warpkit;

namespace {

void usage(FILE* out) {
  fprintf(out,
          "Usage: dewarp-gallery [OPTIONS] OUTDIR\n"
          "Renders all thirteen view modes of the generated room for the ceiling, wall\n"
          "and desktop mountings into OUTDIR and writes OUTDIR/index.html.\n"
          "\n"
          "  --size WxH          size of the generated pictures (default 2048x2048)\n"
          "  --samples N         rays per pixel along each axis, 1..8 (default 2)\n"
          "  -v, --verbose       print the library's log (repeat for debug and trace)\n"
          "  -h, --help          this text\n"
          "\n");
  fputs(kLensHelp, out);
  fputs("The default lens is a 185 degree equidistant fisheye of radius 1000 on the 2048x2048 picture.\n",
        out);
}

int fail(const std::string& msg) {
  fprintf(stderr, "dewarp-gallery: %s\n", msg.c_str());
  return 2;
}

enum { OPT_SIZE = 2000, OPT_SAMPLES };

}  // namespace

int main(int argc, char** argv) {
  static const option longopts[] = {
      WARPKIT_LENS_LONG_OPTIONS,
      {"size", required_argument, nullptr, OPT_SIZE},
      {"samples", required_argument, nullptr, OPT_SAMPLES},
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  LensOptions lens;
  lens.desc.radius = 1000;
  lens.radius_set = true;
  int width = 2048, height = 2048, samples = 2, verbose = 0;
  std::string err;
  int opt;
  opterr = 0;
  while ((opt = getopt_long(argc, argv, ":vh", longopts, nullptr)) != -1) {
    const std::string v = optarg ? optarg : "";
    int r = handle_lens_option(opt, optarg, &lens, &err);
    if (r < 0) return fail(err);
    if (r > 0) continue;
    switch (opt) {
      case OPT_SIZE:
        if (!parse_size(v, &width, &height)) return fail("--size: expected WxH in pixels, got '" + v + "'");
        break;
      case OPT_SAMPLES:
        if (!parse_int(v, 1, 8, &samples)) return fail("--samples: expected 1 to 8, got '" + v + "'");
        break;
      case 'v':
        ++verbose;
        break;
      default:
        return warpkit::other_option(opt, argv, usage, fail);
    }
  }
  if (argc - optind != 1) {
    usage(stderr);
    return 2;
  }
  if (!finish_lens(&lens, width, height, &err)) return fail(err);
  set_log_level(verbose);
  std::string page;
  if (!run_gallery(argv[optind], lens.desc, samples, &page, &err)) return fail(err);
  printf("gallery: %s\n", page.c_str());
  return 0;
}
