// dewarp-gallery: renders every view mode for the ceiling, wall and desktop
// mountings of the generated room into PNGs and one HTML page.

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
  // Sent with fputs so that the text is not read as a format string.
  fputs(kLensHelp, out);
  fputs("The default lens is a 185 degree equidistant fisheye of radius 1000 on the 2048x2048 picture.\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
  LensOptions lens;
  lens.desc.radius = 1000;
  lens.radius_set = true;
  // These defaults are repeated in the usage text, so the two have to change together.
  int width = 2048, height = 2048, samples = 2, verbose = 0;
  std::string err;
  Options opts("dewarp-gallery", usage);
  opts.lens(&lens)
      .value("size", "expected WxH in pixels",
             [&](const std::string& v) { return parse_size(v, &width, &height); })
      .value("samples", "expected 1 to 8", [&](const std::string& v) { return parse_int(v, 1, 8, &samples); })
      .flag(
          "verbose", [&] { ++verbose; }, 'v');
  std::vector<std::string> args;
  // The two ones demand exactly one positional argument, which is what makes args[0] below valid.
  const int status_now = opts.parse(argc, argv, 1, 1, &args);
  if (status_now != Options::kGoOn) return status_now;
  const auto fail = [&opts](const std::string& m) { return opts.fail(m); };
  // Waits for the end of parsing because --size may stand anywhere on the command line, and the
  // lens is completed with the final size.
  if (!finish_lens(&lens, width, height, &err)) return fail(err);
  // Set before the gallery runs, because run_gallery initialises the library itself and that call
  // should already log at the chosen level. Each -v adds one, so -v -v gives level 2.
  set_log_level(verbose);
  std::string page;
  if (!run_gallery(args[0], lens.desc, samples, &page, &err)) return fail(err);
  // The page's path goes to standard output, where a script can pick it up.
  printf("gallery: %s\n", page.c_str());
  return 0;
}
