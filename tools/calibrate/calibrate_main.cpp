// dewarp-calibrate: the library's lens, as a table of radius per degree of
// incidence, from pictures of a checkerboard taken through the lens or from
// the lens maker's table of image height per angle.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "calibration.h"
#include "cli.h"
#include "lens_json.h"
#include "outputs.h"
#include "parallel.h"

using namespace calib;

namespace {

void usage(FILE* out) {
  fprintf(out,
          "Usage: dewarp-calibrate --board COLSxROWS [OPTIONS] --out DIR PICTURE...\n"
          "       dewarp-calibrate --maker-table FILE.csv --pixel-pitch UM --center X,Y\n"
          "                        --size WxH [OPTIONS] --out DIR\n"
          "Makes the library's lens (the table model: image radius per degree of\n"
          "incidence) from pictures of a flat checkerboard taken through the lens, or\n"
          "from the lens maker's table of image height against angle.\n"
          "\n"
          "Pictures:\n"
          "  --board COLSxROWS   inner corners of the board across and down, e.g. 8x6\n"
          "  --square MM         side of one square (default 30; it does not change the lens)\n"
          "  --fov-guess DEG     first guess of the full field of view (default 190)\n"
          "  --circle X,Y,R      the image circle, when the pictures do not show its edge\n"
          "  --terms N           odd terms of the curve polynomial, 2..6 (default 4)\n"
          "Maker's table:\n"
          "  --maker-table FILE  CSV rows 'angle in degrees, image height in mm' from 0;\n"
          "                      a first line that is not numbers is a heading\n"
          "  --pixel-pitch UM    sensor pixel pitch in micrometres\n"
          "  --center X,Y        lens centre in the picture, pixels\n"
          "  --size WxH          picture size (the pre-main buffer)\n"
          "Both:\n"
          "  --fov DEG           full field of view to describe (default: where the\n"
          "                      curve reaches the image circle, or the table's last angle)\n"
          "  --name NAME         C identifier prefix in lens.c (default calibrated_lens)\n"
          "  --out DIR           where lens.json, lens.c, lens.xml, report.txt,\n"
          "                      report.json, coverage.png and residuals.png go\n"
          "  -h, --help          this text\n");
}

int fail(const std::string& msg) {
  fprintf(stderr, "dewarp-calibrate: %s\n", msg.c_str());
  return 2;
}

bool valid_c_name(const std::string& s) {
  if (s.empty() || s.size() > 64 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Maker's table: angle in degrees, image height in millimetres.
bool read_maker_table(const std::string& path, double pitch_um, std::vector<double>* th,
                      std::vector<double>* r, std::string* err) {
  std::ifstream in(path);
  if (!in) {
    *err = path + ": cannot open";
    return false;
  }
  std::string line;
  int lineno = 0;
  th->clear(), r->clear();
  while (std::getline(in, line)) {
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
      continue;
    std::replace(line.begin(), line.end(), ';', ',');
    auto comma = line.find(',');
    double a = 0, h = 0;
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t") + 1);
      return s;
    };
    bool ok = comma != std::string::npos && warpkit::parse_double(trim(line.substr(0, comma)), 0, 360, &a) &&
              warpkit::parse_double(trim(line.substr(comma + 1)), 0, 1000, &h);
    if (!ok) {
      if (th->empty() && lineno == 1) continue;  // a heading
      *err = path + ":" + std::to_string(lineno) +
             ": expected 'angle in degrees, image height in mm', got '" + line + "'";
      return false;
    }
    th->push_back(deg(a));
    r->push_back(h * 1000.0 / pitch_um);
  }
  if (!th->empty() && th->front() > 0) th->insert(th->begin(), 0.0), r->insert(r->begin(), 0.0);
  return true;
}

bool write(const std::string& path, const std::string& text, std::string* err) {
  std::ofstream f(path);
  f << text;
  f.close();
  if (!f) {
    *err = path + ": cannot write";
    return false;
  }
  return true;
}

// Radial and total residuals of every used picture's corners in a fit.
void residuals(const Fit& fit, const BoardSpec& board, const std::vector<const Picture*>& used,
               const std::vector<int>& index, Outcome* o) {
  o->theta.assign(o->pictures.size(), {});
  o->radial.assign(o->pictures.size(), {});
  for (size_t m = 0; m < used.size(); ++m) {
    auto& th = o->theta[static_cast<size_t>(index[m])];
    auto& rad = o->radial[static_cast<size_t>(index[m])];
    for (size_t c = 0; c < used[m]->corners.size(); ++c) {
      double t;
      cv::Point2d q = project(fit, fit.poses[m], board_point(*used[m], c, board), &t);
      cv::Point2d d(used[m]->corners[c].x - fit.cx, used[m]->corners[c].y - fit.cy);
      double n = std::hypot(d.x, d.y);
      th.push_back(t);
      rad.push_back(n > 0 ? ((q.x - used[m]->corners[c].x) * d.x + (q.y - used[m]->corners[c].y) * d.y) / n
                          : 0.0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  BoardSpec board;
  bool board_set = false, circle_set = false, center_set = false, size_set = false;
  double fov_guess = 190, fov = 0, pitch = 0;
  Circle given_circle;
  int terms = 4, width = 0, height = 0;
  float fx = 0, fy = 0;
  std::string maker, name = "calibrated_lens", out_dir, err;
  warpkit::Options opts("dewarp-calibrate", usage);
  opts.value(
          "board", "expected COLSxROWS inner corners, 2 to 50 each",
          [&](const std::string& v) { return board_set = warpkit::parse_board(v, &board.cols, &board.rows); })
      .value("square", "expected millimetres",
             [&](const std::string& v) { return warpkit::parse_double(v, 0.1, 10000, &board.square); })
      .value("fov-guess", "expected 30 to 340 degrees",
             [&](const std::string& v) { return warpkit::parse_double(v, 30, 340, &fov_guess); })
      .value("circle", "expected X,Y,R in pixels",
             [&](const std::string& v) {
               std::vector<double> c;
               if (!warpkit::parse_doubles(v, &c) || c.size() != 3 || c[2] <= 0) return false;
               given_circle = {true, c[0], c[1], c[2]};
               return circle_set = true;
             })
      .value("terms", "expected 2 to 6",
             [&](const std::string& v) { return warpkit::parse_int(v, 2, 6, &terms); })
      .text("maker-table", &maker)
      .value("pixel-pitch", "expected micrometres",
             [&](const std::string& v) { return warpkit::parse_double(v, 0.01, 1000, &pitch); })
      .value("center", "expected X,Y",
             [&](const std::string& v) { return center_set = warpkit::parse_point(v, &fx, &fy); })
      .value("size", "expected WxH in pixels",
             [&](const std::string& v) { return size_set = warpkit::parse_size(v, &width, &height); })
      .value("fov", "expected 2 to 358 degrees",
             [&](const std::string& v) { return warpkit::parse_double(v, 2, 358, &fov); })
      .value("name", "expected a C identifier",
             [&](const std::string& v) {
               if (!valid_c_name(v)) return false;
               name = v;
               return true;
             })
      .text("out", &out_dir);
  std::vector<std::string> pictures;
  const int status_now = opts.parse(argc, argv, 0, static_cast<size_t>(argc), &pictures);
  if (status_now != warpkit::Options::kGoOn) return status_now;
  if (out_dir.empty()) return fail("no output directory given (--out, see --help)");
  const bool from_table = !maker.empty();
  if (from_table == board_set) return fail("give either --board and pictures or --maker-table (see --help)");
  if (from_table && (pitch <= 0 || !center_set || !size_set))
    return fail("--maker-table needs --pixel-pitch, --center and --size");
  if (from_table && !pictures.empty()) return fail("--maker-table takes no pictures");
  if (!from_table && pictures.size() < 3) return fail("a calibration needs at least 3 pictures of the board");
  if (mkdir(out_dir.c_str(), 0777) != 0 && errno != EEXIST)
    return fail(out_dir + ": cannot make the directory");

  Outcome o;
  OddPolynomial poly({1.0});
  TableCurve table;
  int status = 0;
  if (from_table) {
    std::vector<double> th, r;
    if (!read_maker_table(maker, pitch, &th, &r, &err)) return fail(err);
    if (!table.set(th, r, &err)) return fail(maker + ": " + err);
    o.source = "the lens maker's table " + maker + " (" + std::to_string(th.size()) + " rows, pixel pitch " +
               std::to_string(pitch) + " um)";
    o.curve = &table;
    o.cx = fx, o.cy = fy;
    o.width = width, o.height = height;
    o.field = fov > 0 ? deg(fov / 2) : th.back();
    if (o.field > th.back() + 1e-9)
      o.notes.push_back(
          "the field goes beyond the table's last angle: the curve there continues with its last slope");
    o.circle_r = table.radius(o.field);
  } else {
    o.from_pictures = true;
    std::vector<cv::Mat> greys;
    for (const std::string& path : pictures) {
      cv::Mat g = cv::imread(path, cv::IMREAD_GRAYSCALE);
      if (g.empty()) return fail(path + ": not a picture OpenCV can read");
      if (!greys.empty() && g.size() != greys[0].size())
        return fail(path + ": all pictures must be of one size");
      Picture p;
      p.name = path;
      auto slash = p.name.rfind('/');
      if (slash != std::string::npos) p.name = p.name.substr(slash + 1);
      p.size = g.size();
      o.pictures.push_back(p);
      greys.push_back(g);
    }
    o.width = greys[0].cols, o.height = greys[0].rows;
    // The circle first: without it there is nothing to fit, and the corners
    // are not searched for in vain.
    Circle circle = circle_set ? given_circle : find_image_circle(greys);
    if (!circle.found && fov <= 0)
      return fail("the pictures do not show the edge of the image circle: give --circle X,Y,R or --fov");
    // Finding the corners is most of the time a calibration takes, and
    // each picture's search is its own.
    for_each_index(greys.size(),
                   [&](size_t i) { o.pictures[i].found = detect_board(greys[i], board, &o.pictures[i]); });
    std::vector<const Picture*> used;
    std::vector<int> index;
    for (size_t i = 0; i < o.pictures.size(); ++i)
      if (o.pictures[i].found) used.push_back(&o.pictures[i]), index.push_back(static_cast<int>(i));
    FitInput in;
    in.board = board;
    in.terms = terms;
    in.cx0 = circle.found ? circle.x : o.width / 2.0;
    in.cy0 = circle.found ? circle.y : o.height / 2.0;
    in.f0 =
        (circle.found ? circle.r : std::min(o.width, o.height) / 2.0) / deg((fov > 0 ? fov : fov_guess) / 2);
    in.pictures = used;
    Fit all = fit_lens(in);
    if (!all.ok) return fail(all.why);
    std::vector<Picture*> editable;
    for (int i : index) editable.push_back(&o.pictures[static_cast<size_t>(i)]);
    if (drop_misread_corners(all, in, &editable) > 0) {
      all = fit_lens(in);
      if (!all.ok) return fail(all.why);
    }
    o.rms_all.assign(o.pictures.size(), -1);
    o.rest_without.assign(o.pictures.size(), -1);
    for (size_t m = 0; m < used.size(); ++m) o.rms_all[static_cast<size_t>(index[m])] = all.rms[m];
    o.total_all = all.total_rms;
    // Leave each picture out in turn; the one whose absence lets the rest
    // fit best spoils the fit when the rest then fit clearly better (their
    // error drops by more than 15%) and its own error is more than twice
    // theirs.
    // Repeated while it finds one, keeping at least three pictures.
    Fit fit = all;
    for (bool first = true; used.size() > 3; first = false) {
      double best = 1e300;
      size_t worst = 0;
      // The refits, one per picture left out, are independent: all at once.
      std::vector<Fit> without(used.size());
      for_each_index(used.size(), [&](size_t m) {
        FitInput less = in;
        less.pictures.erase(less.pictures.begin() + static_cast<long>(m));
        without[m] = fit_lens(less);
      });
      for (size_t m = 0; m < used.size(); ++m) {
        const Fit& f = without[m];
        double e = f.ok ? f.total_rms : 1e300;
        if (first) o.rest_without[static_cast<size_t>(index[m])] = f.ok ? e : -1;
        if (e < best) best = e, worst = m;
      }
      std::vector<double> others;
      for (size_t m = 0; m < used.size(); ++m)
        if (m != worst) others.push_back(fit.rms[m]);
      std::nth_element(others.begin(), others.begin() + static_cast<long>(others.size() / 2), others.end());
      const double median = others[others.size() / 2];
      // Below a fifth of a pixel a board spoils nothing the library's
      // whole-pixel table could show.
      if (!(best < fit.total_rms * 0.85 && fit.rms[worst] > 2 * median && fit.rms[worst] > 0.2)) break;
      o.spoilers.push_back(index[worst]);
      used.erase(used.begin() + static_cast<long>(worst));
      index.erase(index.begin() + static_cast<long>(worst));
      in.pictures = used;
      fit = fit_lens(in);
      if (!fit.ok) return fail(fit.why);
    }
    // The lens itself, with corrections per degree if the corners ask for them.
    in.per_degree = true;
    Fit final_fit = fit_lens(in);
    if (!final_fit.ok) return fail(final_fit.why);
    fit = final_fit;
    if (!fit.per_degree.empty())
      o.notes.push_back(
          "the corners follow a curve with a bend at every whole degree (a lens made to a table): "
          "the curve has a correction per degree on top of the polynomial");
    o.used = static_cast<int>(used.size());
    o.total_final = fit.total_rms;
    poly = fit.curve();
    o.curve = &poly;
    o.cx = fit.cx, o.cy = fit.cy;
    residuals(fit, board, used, index, &o);
    // The field ends where the curve reaches the image circle.
    const double limit = deg(179);
    if (fov > 0) {
      o.field = deg(fov / 2);
    } else {
      o.field = poly.angle(circle.r, limit);
      if (o.field >= limit)
        return fail("the fitted curve never reaches the image circle: more pictures near its edge?");
    }
    o.circle_r = fov > 0 ? poly.radius(o.field) : circle.r;
    char line[160];
    snprintf(line, sizeof line, "%d pictures (%d with the board found, %d used), board %dx%d",
             static_cast<int>(o.pictures.size()), static_cast<int>(index.size() + o.spoilers.size()), o.used,
             board.cols, board.rows);
    o.source = line;
    if (fit.max_theta_seen < o.field - deg(3)) {
      snprintf(
          line, sizeof line,
          "corners reach %.1f degrees of incidence, the field %.1f: beyond that the curve is extrapolated",
          to_deg(fit.max_theta_seen), to_deg(o.field));
      o.notes.push_back(line);
    }
    for (size_t i = 0; i < o.pictures.size(); ++i) {
      if (!o.pictures[i].found) o.notes.push_back(o.pictures[i].name + ": the board was not found");
      if (o.pictures[i].dropped)
        o.notes.push_back(
            o.pictures[i].name + ": " + std::to_string(o.pictures[i].dropped) +
            " corner(s) misread (out of line with their neighbours or far off the fit) left out");
    }
  }
  double fall = o.curve->first_fall(o.field);
  if (fall > 0) {
    char line[200];
    snprintf(line, sizeof line,
             "the curve stops growing at %.1f degrees, inside the field: no lens is written (more pictures "
             "near the "
             "edge, or fewer --terms)",
             to_deg(fall));
    o.notes.push_back(line);
    status = 1;
  }
  make_library_lens(&o);
  const std::string report = report_text(o);
  fputs(report.c_str(), stdout);
  const std::string d = out_dir + "/";
  if (!write(d + "report.txt", report, &err) || !write(d + "report.json", report_json(o), &err))
    return fail(err);
  if (!plot_coverage(o, d + "coverage.png") || !plot_residuals(o, d + "residuals.png"))
    return fail(d + ": cannot write the plots");
  if (status != 0) return status;
  std::string check;
  if (!warpkit::lens_from_json(warpkit::lens_to_json(o.lens), &o.lens, &check))
    return fail("the lens made is not one the library takes: " + check);
  if (!warpkit::write_lens_json(d + "lens.json", o.lens, &err) ||
      !write(d + "lens.c", c_source(o, name), &err) || !write(d + "lens.xml", client_xml(o), &err))
    return fail(err);
  printf(
      "\nWritten: %slens.json, %slens.c, %slens.xml, %sreport.txt, %sreport.json, %scoverage.png, "
      "%sresiduals.png\n",
      d.c_str(), d.c_str(), d.c_str(), d.c_str(), d.c_str(), d.c_str(), d.c_str());
  return 0;
}
