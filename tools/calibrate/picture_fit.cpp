#include "picture_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "parallel.h"
#include "picture_load.h"

namespace calib {
namespace {

// Radial and total residuals of every used picture's corners in a fit.
void residuals(const Fit& fit, const BoardShape& board, const std::vector<const Picture*>& used,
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
// fit of what is left; used and index lose the spoilers, *refits gets the
// fits without each of the pictures left.
Fit leave_out_spoilers(FitInput* in, Fit fit, std::vector<const Picture*>* used, std::vector<int>* index,
                       Outcome* o, std::vector<Fit>* refits) {
  refits->clear();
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
    if (!(best < fit.total_rms * 0.85 && fit.rms[worst] > 2 * median && fit.rms[worst] > 0.2)) {
      *refits = std::move(without);
      break;
    }
    o->spoilers.push_back((*index)[worst]);
    used->erase(used->begin() + static_cast<long>(worst));
    index->erase(index->begin() + static_cast<long>(worst));
    in->pictures = *used;
    fit = fit_lens(*in);
    if (!fit.ok) return fit;
  }
  return fit;
}

// How sure the curve is between two angles: the largest jackknife standard
// error of its radius over the fits that leave one picture out.
double jackknife_px(const std::vector<Fit>& refits, double from, double to) {
  std::vector<OddPolynomial> curves;
  for (const Fit& f : refits)
    if (f.ok) curves.push_back(f.curve());
  if (curves.size() < 3 || to < from) return -1;
  const double n = static_cast<double>(curves.size());
  double worst = 0;
  for (double t = from; t <= to + 1e-9; t += deg(0.25)) {
    double sum = 0, sq = 0;
    for (const auto& c : curves) sum += c.radius(t);
    for (const auto& c : curves) sq += std::pow(c.radius(t) - sum / n, 2);
    worst = std::max(worst, std::sqrt((n - 1) / n * sq));
  }
  return worst;
}

// The frame's farthest corner from the centre, in pixels.
double farthest_corner(const Outcome& o) {
  double far = 0;
  for (double x : {-0.5, o.width - 0.5})
    for (double y : {-0.5, o.height - 0.5}) far = std::max(far, std::hypot(x - o.cx, y - o.cy));
  return far;
}

}  // namespace

bool load_pictures(const std::vector<std::string>& paths, const BoardShape& board, PictureSet* set,
                   std::string* err) {
  set->pictures.assign(paths.size(), Picture{});
  // Finding the corners is most of the time a calibration takes, and each
  // picture's search is its own: as many at once as the memory budget lets
  // in (picture_load.h). A picture is dropped once its corners and surround
  // are found.
  MemoryGate gate(kPictureBudget);
  std::vector<std::string> unread(paths.size());
  for_each_index(paths.size(), [&](size_t i) {
    Picture& p = set->pictures[i];
    p.name = paths[i];
    auto slash = p.name.rfind('/');
    if (slash != std::string::npos) p.name = p.name.substr(slash + 1);
    with_picture(
        paths[i], &gate,
        [&](const cv::Mat& g) {
          p.size = g.size();
          p.surround = find_surround(g);
          p.found = detect_board_bounded(g, board, &p);
        },
        &unread[i]);
  });
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!unread[i].empty()) {
      *err = unread[i];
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
  char line[400];
  Circle circle = opt.circle;
  std::vector<std::string> odd;
  if (opt.circle_given) {
    o->field_from = Outcome::FieldFrom::kGivenCircle;
    snprintf(line, sizeof line, "the image circle is given (--circle): centre %.1f, %.1f, radius %.1f px",
             circle.x, circle.y, circle.r);
    o->field_why = line;
  } else {
    circle = decide_image_circle(o->pictures, &o->field_why, &odd);
    o->field_from = circle.found ? Outcome::FieldFrom::kCircle : Outcome::FieldFrom::kFrame;
    for (const std::string& n : odd) o->notes.push_back(n + ": left aside in finding the image circle");
  }
  if (fov > 0) {
    o->field_from = Outcome::FieldFrom::kGivenFov;
    snprintf(line, sizeof line, "the field is given (--fov %.1f degrees); %s", fov, o->field_why.c_str());
    o->field_why = line;
  }
  std::vector<const Picture*> used;
  std::vector<int> index;
  for (size_t i = 0; i < o->pictures.size(); ++i)
    if (o->pictures[i].found) used.push_back(&o->pictures[i]), index.push_back(static_cast<int>(i));
  if (used.size() < 3) {
    // Say why, from the pictures themselves: the same reason is most often
    // the same for all.
    *err = "the board was found in " + std::to_string(used.size()) + " of " +
           std::to_string(o->pictures.size()) + " pictures, a calibration needs at least 3";
    int told = 0;
    for (const Picture& p : o->pictures)
      if (!p.found && told++ < 3) *err += "\n  " + p.name + ": " + p.why;
    return false;
  }
  FitInput in;
  in.board = opt.board;
  in.terms = opt.terms;
  in.cx0 = circle.found ? circle.x : o->width / 2.0;
  in.cy0 = circle.found ? circle.y : o->height / 2.0;
  in.pictures = used;
  // The first focal length: the circle's radius over half the guessed
  // field; without a circle the frame's half diagonal over a few fields
  // from narrow to fisheye, the one that fits best kept.
  const double half_diag = 0.5 * std::hypot(o->width, o->height);
  std::vector<double> fields = {fov > 0 ? fov : opt.fov_guess_deg};
  if (!circle.found && fov <= 0 && !opt.fov_guess_given) fields = {50, 90, 140, 200};
  std::vector<Fit> tries(fields.size());
  for_each_index(fields.size(), [&](size_t k) {
    FitInput t = in;
    t.f0 = (circle.found ? circle.r : half_diag) / deg(fields[k] / 2);
    tries[k] = fit_lens(t);
  });
  size_t best = 0;
  for (size_t k = 1; k < tries.size(); ++k)
    if (tries[k].ok && (!tries[best].ok || tries[k].total_rms < tries[best].total_rms)) best = k;
  in.f0 = (circle.found ? circle.r : half_diag) / deg(fields[best] / 2);
  Fit all = tries[best];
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
  std::vector<Fit> refits;
  Fit fit = leave_out_spoilers(&in, all, &used, &index, o, &refits);
  if (!fit.ok) return *err = fit.why, false;
  // Corrections per degree when the corners ask for them and a smooth curve
  // of more terms does not follow them as well: a lens made to a table of
  // whole pixels per degree. A smooth lens that needs more terms gets them.
  FitInput with_table = in, smoother = in;
  with_table.per_degree = true;
  smoother.terms = std::min(8, in.terms + 2);
  Fit table_fit, smooth_fit;
  for_each_index(
      2, [&](size_t k) { (k == 0 ? table_fit : smooth_fit) = fit_lens(k == 0 ? with_table : smoother); });
  if (table_fit.ok && !table_fit.per_degree.empty() &&
      (!smooth_fit.ok || table_fit.total_rms < 0.8 * smooth_fit.total_rms)) {
    fit = table_fit;
    o->notes.push_back(
        "the corners follow a curve with a bend at every whole degree (a lens made to a table): "
        "the curve has a correction per degree on top of the polynomial");
  } else if (smooth_fit.ok && smooth_fit.total_rms < 0.85 * fit.total_rms) {
    snprintf(line, sizeof line,
             "the curve needs %d terms to follow the corners: %d give an error of %.3f px, %d of %.3f px",
             smoother.terms, in.terms, fit.total_rms, smoother.terms, smooth_fit.total_rms);
    o->notes.push_back(line);
    fit = smooth_fit;
  }
  o->used = static_cast<int>(used.size());
  o->total_final = fit.total_rms;
  auto poly = std::make_shared<OddPolynomial>(fit.curve());
  o->curve = poly;
  o->cx = fit.cx, o->cy = fit.cy;
  residuals(fit, opt.board, used, index, o);
  // The field: given, or where the curve reaches the image circle, or the
  // frame's farthest corner.
  if (fov > 0) {
    o->field = deg(fov / 2);
    o->circle_r = poly->radius(o->field);
  } else {
    const bool frame = !circle.found;
    o->circle_r = frame ? farthest_corner(*o) : circle.r;
    // The library's field is below 360 degrees and its table runs on to the
    // next whole degree: a field edge past 179 degrees is not one it takes.
    const double widest = deg(179);
    const LensCurve::Reach at = poly->reach(o->circle_r, widest);
    const char* what = frame ? "the frame's farthest corner" : "the image circle";
    if (!at.found) {
      if (at.turn >= 0)
        snprintf(
            line, sizeof line,
            "the fitted curve stops growing at %.1f degrees (radius %.1f px), short of %s at %.1f px: no "
            "lens "
            "is written; take pictures with the board nearer the edge of the field, or give fewer --terms",
            to_deg(at.turn), poly->radius(at.turn), what, o->circle_r);
      else
        snprintf(
            line, sizeof line,
            "the fitted curve reaches only %.1f px at 179 degrees (the widest the library takes), short of "
            "%s at %.1f px: give the field with --fov DEG",
            poly->radius(widest), what, o->circle_r);
      *err = line;
      return false;
    }
    o->field = at.theta;
    if (frame) {
      snprintf(line, sizeof line,
               "%s; the field is taken from the frame: its farthest corner is at %.1f degrees",
               o->field_why.c_str(), to_deg(o->field));
      o->field_why = line;
    }
  }
  int partial = 0;
  for (const Picture* p : used) partial += p->partial;
  snprintf(line, sizeof line,
           "%d pictures (%d with the board found, %d of them a part of it, %d used), board %dx%d",
           static_cast<int>(o->pictures.size()), static_cast<int>(index.size() + o->spoilers.size()), partial,
           o->used, opt.board.cols, opt.board.rows);
  o->source = line;
  o->covered = fit.max_theta_seen;
  o->covered_px = jackknife_px(refits, 0, std::min(o->covered, o->field));
  if (o->covered < o->field - deg(0.5)) {
    o->band_px = jackknife_px(refits, o->covered, o->field);
    if (o->band_px >= 0)
      snprintf(
          line, sizeof line,
          "corners reach %.1f degrees of incidence, the field %.1f: from there the curve is extrapolated, "
          "uncertain by up to %.2f px at the field's edge",
          to_deg(o->covered), to_deg(o->field), o->band_px);
    else
      snprintf(
          line, sizeof line,
          "corners reach %.1f degrees of incidence, the field %.1f: from there the curve is extrapolated",
          to_deg(o->covered), to_deg(o->field));
    o->notes.push_back(line);
  }
  for (const Picture& p : o->pictures) {
    if (!p.found) o->notes.push_back(p.name + ": the board was not found: " + p.why);
    if (p.dropped)
      o->notes.push_back(
          p.name + ": " + std::to_string(p.dropped) +
          " corner(s) misread (out of line with their neighbours or far off the fit) left out");
  }
  return true;
}

}  // namespace calib
