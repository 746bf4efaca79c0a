#include "picture_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "parallel.h"

namespace calib {
namespace {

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

// Leaves each picture out in turn; the one whose absence lets the rest fit
// best spoils the fit when the rest then fit clearly better (their error
// drops by more than 15%) and its own error is more than twice theirs.
// Repeated while it finds one, keeping at least three pictures. Returns the
// fit of what is left; used and index lose the spoilers.
Fit leave_out_spoilers(FitInput* in, Fit fit, std::vector<const Picture*>* used, std::vector<int>* index,
                       Outcome* o) {
  for (bool first = true; used->size() > 3; first = false) {
    double best = 1e300;
    size_t worst = 0;
    // The refits, one per picture left out, are independent: all at once.
    std::vector<Fit> without(used->size());
    for_each_index(used->size(), [&](size_t m) {
      FitInput less = *in;
      less.pictures.erase(less.pictures.begin() + static_cast<long>(m));
      without[m] = fit_lens(less);
    });
    for (size_t m = 0; m < used->size(); ++m) {
      const Fit& f = without[m];
      double e = f.ok ? f.total_rms : 1e300;
      if (first) o->rest_without[static_cast<size_t>((*index)[m])] = f.ok ? e : -1;
      if (e < best) best = e, worst = m;
    }
    std::vector<double> others;
    for (size_t m = 0; m < used->size(); ++m)
      if (m != worst) others.push_back(fit.rms[m]);
    std::nth_element(others.begin(), others.begin() + static_cast<long>(others.size() / 2), others.end());
    const double median = others[others.size() / 2];
    // Below a fifth of a pixel a board spoils nothing the library's
    // whole-pixel table could show.
    if (!(best < fit.total_rms * 0.85 && fit.rms[worst] > 2 * median && fit.rms[worst] > 0.2)) break;
    o->spoilers.push_back((*index)[worst]);
    used->erase(used->begin() + static_cast<long>(worst));
    index->erase(index->begin() + static_cast<long>(worst));
    in->pictures = *used;
    fit = fit_lens(*in);
    if (!fit.ok) return fit;
  }
  return fit;
}

}  // namespace

bool load_pictures(const std::vector<std::string>& paths, const BoardSpec& board, PictureSet* set,
                   std::string* err) {
  set->pictures.assign(paths.size(), Picture{});
  set->greys.assign(paths.size(), cv::Mat{});
  // Finding the corners is most of the time a calibration takes, and each
  // picture's search is its own.
  for_each_index(paths.size(), [&](size_t i) {
    Picture& p = set->pictures[i];
    p.name = paths[i];
    auto slash = p.name.rfind('/');
    if (slash != std::string::npos) p.name = p.name.substr(slash + 1);
    cv::Mat g = cv::imread(paths[i], cv::IMREAD_GRAYSCALE);
    if (g.empty()) return;
    p.size = g.size();
    p.found = detect_board(g, board, &p);
    set->greys[i] = g;
  });
  for (size_t i = 0; i < paths.size(); ++i) {
    if (set->greys[i].empty()) {
      *err = paths[i] + ": not a picture OpenCV can read";
      return false;
    }
    if (set->pictures[i].size != set->pictures[0].size) {
      *err = paths[i] + ": all pictures must be of one size";
      return false;
    }
  }
  set->width = set->pictures[0].size.width, set->height = set->pictures[0].size.height;
  return true;
}

bool fit_pictures(const PictureFitOptions& opt, PictureSet set, Outcome* o, std::string* err) {
  o->from_pictures = true;
  o->width = set.width, o->height = set.height;
  o->pictures = std::move(set.pictures);
  const double fov = opt.fov_deg;
  const Circle circle = opt.circle_given ? opt.circle : find_image_circle(set.greys);
  if (!circle.found && fov <= 0) {
    *err = "the pictures do not show the edge of the image circle: give --circle X,Y,R or --fov";
    return false;
  }
  std::vector<const Picture*> used;
  std::vector<int> index;
  for (size_t i = 0; i < o->pictures.size(); ++i)
    if (o->pictures[i].found) used.push_back(&o->pictures[i]), index.push_back(static_cast<int>(i));
  FitInput in;
  in.board = opt.board;
  in.terms = opt.terms;
  in.cx0 = circle.found ? circle.x : o->width / 2.0;
  in.cy0 = circle.found ? circle.y : o->height / 2.0;
  in.f0 = (circle.found ? circle.r : std::min(o->width, o->height) / 2.0) /
          deg((fov > 0 ? fov : opt.fov_guess_deg) / 2);
  in.pictures = used;
  Fit all = fit_lens(in);
  if (!all.ok) return *err = all.why, false;
  std::vector<Picture*> editable;
  for (int i : index) editable.push_back(&o->pictures[static_cast<size_t>(i)]);
  if (drop_misread_corners(all, in, &editable) > 0) {
    all = fit_lens(in);
    if (!all.ok) return *err = all.why, false;
  }
  o->rms_all.assign(o->pictures.size(), -1);
  o->rest_without.assign(o->pictures.size(), -1);
  for (size_t m = 0; m < used.size(); ++m) o->rms_all[static_cast<size_t>(index[m])] = all.rms[m];
  o->total_all = all.total_rms;
  Fit fit = leave_out_spoilers(&in, all, &used, &index, o);
  if (!fit.ok) return *err = fit.why, false;
  // The lens itself, with corrections per degree if the corners ask for them.
  in.per_degree = true;
  fit = fit_lens(in);
  if (!fit.ok) return *err = fit.why, false;
  if (!fit.per_degree.empty())
    o->notes.push_back(
        "the corners follow a curve with a bend at every whole degree (a lens made to a table): "
        "the curve has a correction per degree on top of the polynomial");
  o->used = static_cast<int>(used.size());
  o->total_final = fit.total_rms;
  auto poly = std::make_shared<OddPolynomial>(fit.curve());
  o->curve = poly;
  o->cx = fit.cx, o->cy = fit.cy;
  residuals(fit, opt.board, used, index, o);
  // The field ends where the curve reaches the image circle.
  const double limit = deg(179);
  if (fov > 0) {
    o->field = deg(fov / 2);
  } else {
    o->field = poly->angle(circle.r, limit);
    if (o->field >= limit) {
      *err = "the fitted curve never reaches the image circle: more pictures near its edge?";
      return false;
    }
  }
  o->circle_r = fov > 0 ? poly->radius(o->field) : circle.r;
  char line[160];
  snprintf(line, sizeof line, "%d pictures (%d with the board found, %d used), board %dx%d",
           static_cast<int>(o->pictures.size()), static_cast<int>(index.size() + o->spoilers.size()), o->used,
           opt.board.cols, opt.board.rows);
  o->source = line;
  if (fit.max_theta_seen < o->field - deg(3)) {
    snprintf(line, sizeof line,
             "corners reach %.1f degrees of incidence, the field %.1f: beyond that the curve is extrapolated",
             to_deg(fit.max_theta_seen), to_deg(o->field));
    o->notes.push_back(line);
  }
  for (const Picture& p : o->pictures) {
    if (!p.found) o->notes.push_back(p.name + ": the board was not found");
    if (p.dropped)
      o->notes.push_back(
          p.name + ": " + std::to_string(p.dropped) +
          " corner(s) misread (out of line with their neighbours or far off the fit) left out");
  }
  return true;
}

}  // namespace calib
