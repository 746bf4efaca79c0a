// The gallery: every view mode rendered from the generated scene of every
// mounting, with a page that shows them side by side.
#pragma once

#include <string>

#include "lens.h"

namespace warpkit {

// Writes OUTDIR/<mount>-fisheye.jpg, OUTDIR/<mount>-<mode>.png and
// OUTDIR/index.html. The library must not be initialised by the caller; the
// gallery initialises it with `lens` (whose size and centre are those of the
// generated pictures). Returns false with a reason; *page gets the page path.
bool run_gallery(const std::string& outdir, const LensParams& lens, int samples, std::string* page,
                 std::string* err);

}  // namespace warpkit
