/*
 * Renders a grid of pictures, one row per view mode and one column per mounting, and writes an
 * HTML page that lays them out. The library is initialised once; each mounting's fisheye is then
 * rendered and saved, and every mode's vectors are run over it by the warp engine. Results gather
 * in a table of cells indexed by mode and then mounting, which the page is built from after the
 * library is shut down. A view that cannot be made becomes a cell with its reason, while a file
 * that cannot be written ends the run.
 */
#include "gallery.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "host_log.h"
#include "image_io.h"
#include "scene.h"
#include "views.h"
#include "warp_engine.h"

namespace warpkit {
namespace {

// Works in one pass over the input, so the ampersands it inserts are not escaped again: a<b
// becomes a&lt;b. Bytes of multi-byte UTF-8 characters match none of the cases and pass through
// unchanged.
std::string html_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '&':
        o += "&amp;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

// Builds the lens part of a command line for the page, which quotes it twice. The %g drops
// trailing zeros, so a field of 185 reads "185". The focal length is added for the lookup table
// model alone.
std::string lens_options(const LensParams& l) {
  char buf[256];
  snprintf(buf, sizeof buf, "--projection %s --fov %g --radius %d --center %d,%d",
           projection_name(l.projection), l.fov_deg, l.radius, l.center_x, l.center_y);
  std::string s = buf;
  if (l.projection == PROJECTION_LOOKUP_TABLE) s += " --focal " + std::to_string(l.focal);
  return s;
}

struct Cell {
  // Relative to the page, without the output directory, so the links still work when the whole
  // directory is moved.
  std::string file;
  std::string note;  // areas and their rotations, or the failure
  // Set as the last step of a view, so every early exit leaves the cell marked as failed.
  bool ok = false;
};

}  // namespace

bool run_gallery(const std::string& outdir, const LensParams& lens, int samples, std::string* page,
                 std::string* err) {
  // A directory left by an earlier run is accepted and its files are overwritten. mkdir makes one
  // level, so the parent must exist.
  if (mkdir(outdir.c_str(), 0755) != 0 && errno != EEXIST) {
    *err = outdir + ": " + strerror(errno);
    return false;
  }
  // This order fixes the column index: cells[k][mi], the table's heading and its source pictures
  // all follow it.
  const Mount mounts[3] = {Mount::Ceiling, Mount::Wall, Mount::Desktop};
  LensParams desc = lens;
  dewarp_init_t init = to_init(desc);
  if (dewarp_init(&init) != 0) {
    *err = "the library refused the lens: " + last_log_error();
    return false;
  }
  std::vector<std::vector<Cell>> cells(kModeCount, std::vector<Cell>(3));
  for (int mi = 0; mi < 3; ++mi) {
    const Mount mount = mounts[mi];
    const std::string mname = mount_name(mount);
    // Rendered once per mounting and shared by all the modes of that column.
    RgbImage src = render_scene(desc, mount, samples);
    if (!write_jpeg(outdir + "/" + mname + "-fisheye.jpg", src, 90, err)) return false;
    for (int k = 0; k < kModeCount; ++k) {
      const Mode m = mode_at(k);
      const ViewArgs a = example_args(m, desc.width, desc.height, static_cast<float>(desc.radius));
      Cell& cell = cells[static_cast<size_t>(k)][static_cast<size_t>(mi)];
      cell.file = mname + "-" + mode_info(m).name + ".png";
      VectorSet set;
      // Cleared before each view so that the error read after a failure belongs to this call and
      // not to an earlier view.
      clear_log_error();
      int n = make_view(m, a, &set);
      if (n < 0) {
        cell.note = "view call failed: " + last_log_error();
        continue;
      }
      // The engine leaves pixels outside every area untouched, so the 0 given here is what shows
      // between areas.
      RgbImage out(a.region.output_width, a.region.output_height, 3, 0);
      std::string eerr;
      // The reason goes to a local string: a refusal belongs in this cell, while *err is kept for
      // failures that end the run.
      if (!run_engine(src, set.v, set.count, &out, &eerr)) {
        cell.note = "warp engine refused the vectors: " + eerr;
        continue;
      }
      if (!write_png(outdir + "/" + cell.file, out, err)) return false;
      std::ostringstream note;
      // Reads, for example, "1 area, rotate_flip 0" or "2 areas, rotate_flip 0 1", with one number
      // for each record.
      note << n << (n == 1 ? " area" : " areas") << ", rotate_flip";
      for (int i = 0; i < set.count; ++i) note << ' ' << set.v[i].rotate_flip;
      cell.note = note.str();
      cell.ok = true;
    }
  }
  dewarp_deinit();

  *page = outdir + "/index.html";
  std::ofstream h(*page);
  h << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Dewarp view gallery</title>\n"
       "<style>body{font-family:sans-serif;margin:1em;background:#f4f4f4}"
       "table{border-collapse:collapse;width:100%}td,th{border:1px solid #ccc;padding:4px;vertical-align:top;"
       "background:#fff}img{width:100%;display:block}code{font-size:85%}.bad{color:#b00}"
       "th.mode{width:16%;text-align:left}</style></head><body>\n"
       "<h1>Dewarp view gallery</h1>\n"
       "<p>Every view mode of the library, rendered from a generated fisheye picture of a box-shaped room "
       "(walls N, E, S, W, floor and ceiling, each with a 25&nbsp;cm grid of straight lines and 1&nbsp;m "
       "lines) "
       "through the library's warp vectors and the software model of the two-pass warp engine. "
       "Lines of the room stay straight in the normal and sub-region views; panoramas bend horizontal lines "
       "by design. The ceiling and desktop panoramas cover 120 degrees: across azimuth a source row's "
       "fisheye x "
       "grows like tan(azimuth), which the 64-pixel grid follows to about 3 pixels at 120 degrees but not at "
       "180 "
       "(run dewarp-accuracy --range 180 to see it).</p>\n<p>Lens: <code>"
    << html_escape(lens_options(desc)) << "</code>, pre-main buffer " << desc.width << "x" << desc.height
    << ". Any view can be repeated with <code>dewarp-view " << html_escape(lens_options(desc))
    << " OPTIONS MOUNT-fisheye.jpg OUT.png</code>.</p>\n"
       "<p>To look around interactively (drag to pan and tilt, wheel to zoom, boxes mapped between view and "
       "fisheye, layouts, video), start the studio with <code>tools/studio/studio MOUNT-fisheye.jpg</code> "
       "and "
       "open <a href=\"http://127.0.0.1:8580/\">the dewarp studio</a>.</p>\n<table>\n<tr><th "
       "class=\"mode\">mode and options</th>";
  for (Mount m : mounts) h << "<th>" << mount_name(m) << " mounting</th>";
  h << "</tr>\n<tr><td>source picture</td>";
  for (Mount m : mounts)
    h << "<td><a href=\"" << mount_name(m) << "-fisheye.jpg\"><img src=\"" << mount_name(m)
      << "-fisheye.jpg\" alt=\"fisheye\"></a></td>";
  h << "</tr>\n";
  for (int k = 0; k < kModeCount; ++k) {
    const Mode m = mode_at(k);
    // Must be called with the same arguments as in the rendering loop, or the options printed here
    // would no longer describe the pictures beside them.
    const ViewArgs a = example_args(m, desc.width, desc.height, static_cast<float>(desc.radius));
    h << "<tr><td><b>" << mode_info(m).title << "</b><br><code>" << html_escape(describe_args(m, a))
      << "</code></td>";
    for (int mi = 0; mi < 3; ++mi) {
      const Cell& c = cells[static_cast<size_t>(k)][static_cast<size_t>(mi)];
      if (c.ok)
        h << "<td><a href=\"" << c.file << "\"><img src=\"" << c.file << "\" alt=\"" << mode_info(m).name
          << "\"></a>" << html_escape(c.note) << "</td>";
      else
        h << "<td class=\"bad\">" << html_escape(c.note) << "</td>";
    }
    h << "</tr>\n";
  }
  h << "</table>\n</body></html>\n";
  // Closing flushes the buffer, so the one test below covers everything: a failed open, write or
  // flush leaves the stream in a failed state, and later output to it does nothing.
  h.close();
  if (!h) {
    *err = *page + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace warpkit
