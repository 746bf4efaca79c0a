/*
 * Turns a finished Outcome into what the user receives: the dewarp library's parameters and C
 * source, a text and a JSON report, and two plots. make_library_lens has to run first, because it
 * fills o->lens, o->models and o->raised, which the others read without changing the Outcome. The
 * curve must be set before any of them. Angles are radians inside and become degrees on output,
 * where the field, kept as a half angle, is mostly shown doubled. The parts about pictures appear
 * in the reports only when from_pictures is set.
 */
#include "outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

namespace calib {
namespace {

// The format must take exactly one double; a result longer than 63 characters is cut.
std::string fmt(const char* f, double v) {
  char b[64];
  snprintf(b, sizeof b, f, v);
  return b;
}

}  // namespace

void make_library_lens(Outcome* o) {
  warpkit::LensParams& l = o->lens;
  l.projection = 2;
  // The table reaches the next whole degree past the field: past its last
  // entry the library goes on at one pixel per degree, which would bend the
  // edge of the circle.
  l.fov_deg = 2 * std::ceil(to_deg(o->field) - 1e-6);
  l.radius = static_cast<int>(std::lround(o->circle_r));
  l.width = o->width;
  l.height = o->height;
  l.center_x = static_cast<int>(std::lround(o->cx));
  l.center_y = static_cast<int>(std::lround(o->cy));
  l.focal = static_cast<int>(std::lround(o->curve->focal()));
  // Depends on fov_deg set above, and the model distances on the next line are measured with this
  // table, so the order matters.
  l.lut = library_table(*o->curve, l.fov_deg, &o->raised);
  o->models = model_distances(*o->curve, o->field, l.lut);
  if (o->raised > 0)
    o->notes.push_back(
        std::to_string(o->raised) +
        " table entries were raised to one pixel above the degree before: the library needs the "
        "radius to grow by at least a pixel per degree");
}

// The name becomes the start of two C identifiers, so it must be valid as one. The table is
// static, private to the generated source, while the init structure can be used from other
// sources.
std::string c_source(const Outcome& o, const std::string& name) {
  const warpkit::LensParams& l = o.lens;
  std::ostringstream s;
  s << "/* Lens for the dewarp library, made by dewarp-calibrate from " << o.source << ".\n"
    << " * Pass &" << name << "_init to dewarp_init; the table must stay in place\n"
    << " * while the library is initialised, which a static table does. */\n"
    << "#include \"dewarp.h\"\n\n"
    << "static const int32_t " << name << "_radius_lut[" << l.lut.size() << "] = {";
  // Starts a new row after every ten entries; C allows the comma left after the last one.
  for (size_t i = 0; i < l.lut.size(); ++i) s << (i % 10 == 0 ? "\n    " : " ") << l.lut[i] << ",";
  // The initialiser is positional, so these lines must stay in the order of dewarp_init_t's
  // fields. The two decimals in max_fov matter as well: 186.00f is a C constant, 186f is not.
  s << "\n};\n\n"
    << "const dewarp_init_t " << name << "_init = {\n"
    << "    PROJECTION_LOOKUP_TABLE, /* projection_mode */\n"
    << "    " << fmt("%.2f", l.fov_deg) << "f, /* max_fov, degrees */\n"
    << "    " << l.radius << ", /* max_radius: image circle, pixels */\n"
    << "    " << l.width << ", /* pre_main_width */\n"
    << "    " << l.height << ", /* pre_main_height */\n"
    << "    " << l.center_x << ", /* lens_center_x */\n"
    << "    " << l.center_y << ", /* lens_center_y */\n"
    << "    " << l.focal << ", /* focal_length, pixels */\n"
    << "    " << name << "_radius_lut, /* radius per degree 0 .. " << l.lut.size() - 1 << " */\n"
    << "};\n";
  return s.str();
}

namespace {

// What bounds the field, and how it was found.
std::string edge_line(const Outcome& o) {
  const std::string r = fmt("%.2f", o.circle_r);
  std::string why = o.field_why.empty() ? "" : "  (" + o.field_why + ")\n";
  // Each case returns its own line except kTable, which falls out to the plain one at the end. The
  // reason carries its own indent and line break, so an empty one leaves no blank line.
  switch (o.field_from) {
    case Outcome::FieldFrom::kCircle:
      return "Image circle radius: " + r + " px, found in the pictures\n" + why;
    case Outcome::FieldFrom::kGivenCircle:
      return "Image circle radius: " + r + " px, as given (--circle)\n";
    case Outcome::FieldFrom::kFrame:
      return "Field edge: the frame's farthest corner, " + r + " px from the centre\n" + why;
    case Outcome::FieldFrom::kGivenFov:
      return "Field edge: as given (--fov), where the curve's radius is " + r +
             " px; no image circle is taken\n" + why;
    case Outcome::FieldFrom::kTable:
      break;
  }
  return "Radius at the field's edge: " + r + " px\n";
}

}  // namespace

std::string report_text(const Outcome& o) {
  std::ostringstream s;
  s << "Lens made from " << o.source << "\n";
  for (const std::string& d : o.details) s << "  " << d << "\n";
  s << "\n";
  if (o.from_pictures) {
    // The name column is at least 8 wide and grows to the longest picture name, so the numbers
    // line up.
    size_t w = 8;
    for (const Picture& p : o.pictures) w = std::max(w, p.name.size());
    char line[512];
    snprintf(line, sizeof line, "%-*s  %7s  %11s  %s\n", static_cast<int>(w), "picture", "corners",
             "error (px)", "error of the rest without it (px)");
    s << line;
    for (size_t i = 0; i < o.pictures.size(); ++i) {
      const Picture& p = o.pictures[i];
      // Spoilers are indexes into pictures, not names; rms_all and rest_without are indexed the
      // same way.
      bool spoils = std::find(o.spoilers.begin(), o.spoilers.end(), static_cast<int>(i)) != o.spoilers.end();
      if (!p.found) {
        snprintf(line, sizeof line, "%-*s  %7s  %11s  board not found: left out\n", static_cast<int>(w),
                 p.name.c_str(), "0", "-");
      } else {
        // A negative rest_without means there is no such figure and prints as a dash. The
        // temporary string from fmt lives until snprintf returns, so its pointer holds.
        snprintf(line, sizeof line, "%-*s  %7zu  %11.3f  %-8s%s\n", static_cast<int>(w), p.name.c_str(),
                 p.corners.size(), o.rms_all[i],
                 o.rest_without[i] >= 0 ? fmt("%.3f", o.rest_without[i]).c_str() : "-",
                 spoils ? "  SPOILS THE FIT: left out" : "");
      }
      s << line;
    }
    s << "\n";
    if (o.spoilers.empty()) {
      s << "No picture spoils the fit: all " << o.used << " with a board are used, error "
        << fmt("%.3f", o.total_final) << " px.\n";
    } else {
      for (int i : o.spoilers)
        s << "Spoiling the fit: " << o.pictures[static_cast<size_t>(i)].name
          << " (its board does not match the others'"
          << " lens; a misprinted, bent or misdetected board).\n";
      s << "Fit with every picture: error " << fmt("%.3f", o.total_all) << " px. Fit without "
        << (o.spoilers.size() == 1 ? "it" : "them") << ": " << o.used << " pictures, error "
        << fmt("%.3f", o.total_final) << " px (the lens below).\n";
    }
    s << "\n";
  }
  // Shows the exact centre beside the rounded one the library works with, which can differ by up
  // to half a pixel on each axis.
  s << "Lens centre: " << fmt("%.2f", o.cx) << ", " << fmt("%.2f", o.cy) << " px (the library takes "
    << o.lens.center_x << ", " << o.lens.center_y << ")\n"
    << edge_line(o) << "Field of view: " << fmt("%.2f", to_deg(o.field) * 2)
    << " degrees (the library's max_fov " << fmt("%.0f", o.lens.fov_deg)
    << ": its table goes on to the next whole degree)\n"
    << "Focal length: " << fmt("%.2f", o.curve->focal()) << " px\n";
  if (o.from_pictures) {
    s << "Covered by corners: 0 to " << fmt("%.1f", to_deg(o.covered)) << " degrees of incidence";
    if (o.covered_px >= 0)
      s << " (the curve uncertain by up to " << fmt("%.2f", o.covered_px) << " px there)";
    s << "\n";
    // A gap of up to half a degree counts as covered: corners to 84.7 in a field of 85 leave
    // nothing extrapolated, corners to 80 do. plot_coverage uses the same limit for its band, so
    // the two must change together.
    if (o.covered < o.field - deg(0.5)) {
      s << "Extrapolated: " << fmt("%.1f", to_deg(o.covered)) << " to " << fmt("%.1f", to_deg(o.field))
        << " degrees, no corners seen there";
      if (o.band_px >= 0) s << " (uncertain by up to " << fmt("%.2f", o.band_px) << " px)";
      s << "\n";
    } else {
      s << "Extrapolated: nothing, the corners reach the field's edge\n";
    }
  }
  // The cast gives null for a curve of another kind, such as a TableCurve, and the formula is then
  // left out.
  if (auto* poly = dynamic_cast<const OddPolynomial*>(o.curve.get())) {
    s << "Curve: r =";
    // Only odd powers occur: coefficient i belongs to t^(2i + 1), so the first three go with t,
    // t^3 and t^5.
    for (size_t i = 0; i < poly->coefficients().size(); ++i)
      s << (i ? " + " : " ") << fmt("%.6g", poly->coefficients()[i]) << " t^" << 2 * i + 1;
    s << "  (t: incidence in radians)" << (poly->per_degree().empty() ? "" : ", plus a correction per degree")
      << "\n";
  }
  s << "\nDistance of the curve from the library's models over the field:\n";
  for (const ModelDistance& m : o.models) {
    char line[256];
    // An unusable model has a reason in place of numbers. The lookup table is told apart by its
    // name because it has no best focal length to show.
    if (!m.usable) {
      snprintf(line, sizeof line, "  %-14s cannot describe this lens: %s\n", m.model, m.why.c_str());
    } else if (std::string(m.model) == "lookup-table") {
      snprintf(line, sizeof line, "  %-14s the written table: max %.3f px, rms %.3f px\n", m.model, m.max_px,
               m.rms_px);
    } else {
      snprintf(line, sizeof line,
               "  %-14s best focal length %.2f px (max_radius %d): max %.3f px, rms %.3f px\n", m.model,
               m.param, m.max_radius, m.max_px, m.rms_px);
    }
    s << line;
  }
  if (!o.notes.empty()) {
    s << "\nNotes:\n";
    for (const std::string& n : o.notes) s << "  " << n << "\n";
  }
  return s.str();
}

// Carries the same results as report_text for programs to read. ordered_json keeps the keys in the
// order they are set here.
std::string report_json(const Outcome& o) {
  nlohmann::ordered_json j;
  j["source"] = o.source;
  j["details"] = o.details;
  j["center_x"] = o.cx;
  j["center_y"] = o.cy;
  j["circle_radius"] = o.circle_r;
  // Indexed by the value of field_from, so the names must stay in the order of the FieldFrom
  // enumerators; a new enumerator needs an entry here.
  static const char* const kFrom[] = {"image circle", "given circle", "frame", "given field", "table"};
  j["field_from"] = kFrom[static_cast<int>(o.field_from)];
  j["field_why"] = o.field_why;
  j["field_deg"] = to_deg(o.field) * 2;
  j["focal_length"] = o.curve->focal();
  if (auto* poly = dynamic_cast<const OddPolynomial*>(o.curve.get())) {
    j["coefficients"] = poly->coefficients();
    j["per_degree"] = poly->per_degree();
  }
  nlohmann::ordered_json curve = nlohmann::ordered_json::array();
  // Steps of a quarter degree add up without rounding error, and the margin lets in an end that
  // falls on a step. A field of 92.3 ends at 92.25, since the field itself is not added.
  for (double d = 0; d <= to_deg(o.field) + 1e-9; d += 0.25) curve.push_back({d, o.curve->radius(deg(d))});
  j["curve"] = curve;
  if (o.from_pictures) {
    nlohmann::ordered_json pics = nlohmann::ordered_json::array();
    for (size_t i = 0; i < o.pictures.size(); ++i) {
      const Picture& p = o.pictures[i];
      nlohmann::ordered_json e;
      e["name"] = p.name;
      e["corners"] = p.corners.size();
      // Here -1 stands for no error value, as the board was not found; rest_without is passed on
      // as it is, negative values included.
      e["error"] = p.found ? o.rms_all[i] : -1.0;
      e["rest_without"] = o.rest_without[i];
      e["found"] = p.found;
      e["partial"] = p.partial;
      if (!p.found) e["why"] = p.why;
      e["spoils"] = std::find(o.spoilers.begin(), o.spoilers.end(), static_cast<int>(i)) != o.spoilers.end();
      pics.push_back(e);
    }
    j["pictures"] = pics;
    nlohmann::ordered_json sp = nlohmann::ordered_json::array();
    for (int i : o.spoilers) sp.push_back(o.pictures[static_cast<size_t>(i)].name);
    j["spoilers"] = sp;
    j["error_all"] = o.total_all;
    j["error_final"] = o.total_final;
    j["pictures_used"] = o.used;
    j["covered_deg"] = to_deg(o.covered);
    j["covered_px"] = o.covered_px;
    // The start is held to the field's edge, so corners seen beyond it give an empty range:
    // covered 93 in a field of 92 becomes 92 to 92.
    j["extrapolated_deg"] = {std::min(to_deg(o.covered), to_deg(o.field)), to_deg(o.field)};
    j["extrapolated_px"] = o.band_px;
  }
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  // Each inner pair starts with a string, which makes nlohmann build an object and not an array of
  // arrays.
  for (const ModelDistance& m : o.models)
    models.push_back({{"model", m.model},
                      {"usable", m.usable},
                      {"focal_length", m.param},
                      {"max_radius", m.max_radius},
                      {"max_px", m.max_px},
                      {"rms_px", m.rms_px}});
  j["models"] = models;
  j["table_entries_raised"] = o.raised;
  j["notes"] = o.notes;
  return j.dump(2) + "\n";
}

namespace {

// Spreads the pictures over the colour circle. OpenCV's 8-bit hue runs from 0 to 179, and this
// uses 15 to 164, which stays off the red that marks spoiling pictures: picture 3 of 10 gets 45 +
// 15 = 60, a green.
cv::Scalar hue(int i, int n) {
  cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(static_cast<double>(i * 150 / std::max(1, n) + 15), 200, 255)), bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  cv::Vec3b c = bgr.at<cv::Vec3b>(0, 0);
  return {static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])};
}

void text(cv::Mat& m, const std::string& s, cv::Point p, double scale = 0.5, cv::Scalar c = {230, 230, 230}) {
  cv::putText(m, s, p, cv::FONT_HERSHEY_SIMPLEX, scale, c, 1, cv::LINE_AA);
}

}  // namespace

bool plot_coverage(const Outcome& o, const std::string& path) {
  // Large pictures are shrunk to 900 px on their longer side and small ones are not enlarged:
  // 3000x2000 gives 0.3. The canvas adds 56 rows on top for the two lines of text and is at least
  // 520 wide to hold them.
  const double k = std::min(1.0, 900.0 / std::max(o.width, o.height));
  cv::Mat m(static_cast<int>(o.height * k) + 56, std::max(520, static_cast<int>(o.width * k)), CV_8UC3,
            cv::Scalar(20, 20, 20));
  auto P = [&](double x, double y) { return cv::Point2d(x * k, y * k + 56); };
  const int shift = 4;  // sub-pixel drawing
  // OpenCV takes these coordinates as integers with 4 fractional bits, so 100.5 is passed as 1608.
  // Radii drawn with the same shift need the same factor.
  auto Pi = [&](double x, double y) {
    cv::Point2d p = P(x, y);
    return cv::Point(static_cast<int>(p.x * (1 << shift)), static_cast<int>(p.y * (1 << shift)));
  };
  // The extrapolated band: from where the corners stop to the field's edge.
  const bool band = o.from_pictures && o.covered < o.field - deg(0.5);
  const cv::Scalar band_colour(30, 60, 95);
  // The band is a full disc with a background disc laid over the covered part. The outer disc can
  // spill into the text strip, which is therefore cleared again, and all this comes before the
  // rings and corners so as not to hide them.
  if (band) {
    cv::circle(m, Pi(o.cx, o.cy), static_cast<int>(o.circle_r * k * (1 << shift)), band_colour, -1,
               cv::LINE_AA, shift);
    cv::circle(m, Pi(o.cx, o.cy), static_cast<int>(o.curve->radius(o.covered) * k * (1 << shift)),
               cv::Scalar(20, 20, 20), -1, cv::LINE_AA, shift);
    cv::rectangle(m, cv::Rect(0, 0, m.cols, 56), cv::Scalar(20, 20, 20), -1);
  }
  for (int d = 15; d < to_deg(o.field); d += 15) {
    int r = static_cast<int>(o.curve->radius(deg(d)) * k * (1 << shift));
    cv::circle(m, Pi(o.cx, o.cy), r, cv::Scalar(70, 70, 70), 1, cv::LINE_AA, shift);
    // Puts the label on the ring at 45 degrees, up and to the right of the centre.
    cv::Point2d lp = P(o.cx + o.curve->radius(deg(d)) * 0.7071, o.cy - o.curve->radius(deg(d)) * 0.7071);
    text(m, std::to_string(d), lp, 0.4, {140, 140, 140});
  }
  cv::circle(m, Pi(o.cx, o.cy), static_cast<int>(o.circle_r * k * (1 << shift)), cv::Scalar(200, 200, 200), 1,
             cv::LINE_AA, shift);
  cv::drawMarker(m, P(o.cx, o.cy), cv::Scalar(255, 255, 255), cv::MARKER_CROSS, 12, 1);
  // Pixel k is centred on coordinate k, so the picture's outer edges lie half a pixel beyond the
  // first and last pixel centres.
  if (o.field_from == Outcome::FieldFrom::kFrame)
    cv::rectangle(m, Pi(-0.5, -0.5), Pi(o.width - 0.5, o.height - 0.5), cv::Scalar(200, 200, 200), 1,
                  cv::LINE_AA, shift);
  size_t corners = 0;
  for (size_t i = 0; i < o.pictures.size(); ++i) {
    bool spoils = std::find(o.spoilers.begin(), o.spoilers.end(), static_cast<int>(i)) != o.spoilers.end();
    for (const auto& c : o.pictures[i].corners) {
      if (spoils)
        cv::drawMarker(m, P(c.x, c.y), cv::Scalar(40, 40, 255), cv::MARKER_TILTED_CROSS, 7, 1);
      else
        cv::circle(m, Pi(c.x, c.y), 2 << shift, hue(static_cast<int>(i), static_cast<int>(o.pictures.size())),
                   -1, cv::LINE_AA, shift);
      // Corners of spoiling pictures are counted too, as they are drawn, so the total can exceed
      // the number the fit used.
      ++corners;
    }
  }
  text(m,
       "field coverage: " + std::to_string(corners) + " corners, field " + fmt("%.1f", to_deg(o.field) * 2) +
           " deg",
       {8, 22});
  std::string second = "rings every 15 deg of incidence";
  if (band)
    second += "; brown: extrapolated, " + fmt("%.1f", to_deg(o.covered)) + " to " +
              fmt("%.1f", to_deg(o.field)) + " deg" +
              (o.band_px >= 0 ? " (+-" + fmt("%.2f", o.band_px) + " px)" : "");
  if (!o.spoilers.empty()) second += "; spoiling pictures in red";
  text(m, second, {8, 44}, 0.45);
  return cv::imwrite(path, m);
}

bool plot_residuals(const Outcome& o, const std::string& path) {
  const int W = 960, H = 520, L = 70, R = 20, T = 50, B = 50;
  cv::Mat m(H, W, CV_8UC3, cv::Scalar(255, 255, 255));
  const double xmax = to_deg(o.field);
  // The half height starts at 0.6 so the lines at 0.5 px fit, leaves 15 percent of headroom above
  // the largest error and stops at 5: an error of 2 gives 2.3, one of 12 gives 5.
  double ymax = 0.6;
  for (const auto& pic : o.radial)
    for (double r : pic) ymax = std::max(ymax, std::min(5.0, std::fabs(r) * 1.15));
  // Reads the radius back from the parameters in o.lens, so the plot shows what rounding and
  // raised entries did to the curve.
  warpkit::LensTruth table(o.lens);
  for (double d = 0; d <= xmax; d += 0.5)
    ymax = std::max(ymax, std::min(5.0, std::fabs(table.radius(deg(d)) - o.curve->radius(deg(d))) * 1.15));
  auto X = [&](double d) { return L + (W - L - R) * d / xmax; };
  // Rows grow downwards, so positive errors go up: 0 lands on row 260, ymax on 50 and -ymax on
  // 470.
  auto Y = [&](double e) { return T + (H - T - B) * (0.5 - 0.5 * e / ymax); };
  auto pt = [&](double d, double e) { return cv::Point(static_cast<int>(X(d)), static_cast<int>(Y(e))); };
  for (int d = 0; d <= xmax; d += 10) {
    cv::line(m, pt(d, -ymax), pt(d, ymax), cv::Scalar(225, 225, 225));
    text(m, std::to_string(d), {static_cast<int>(X(d)) - 8, H - B + 18}, 0.45, {60, 60, 60});
  }
  const double ystep = ymax > 2 ? 1.0 : (ymax > 1 ? 0.5 : 0.25);
  // Starts at the lowest multiple of the step inside the range, so one line falls on zero and is
  // drawn darker: ymax 0.6 with step 0.25 starts at -0.5.
  for (double e = -std::floor(ymax / ystep) * ystep; e <= ymax + 1e-9; e += ystep) {
    cv::line(m, pt(0, e), pt(xmax, e),
             std::fabs(e) < 1e-9 ? cv::Scalar(120, 120, 120) : cv::Scalar(225, 225, 225));
    text(m, fmt("%.2f", e), {8, static_cast<int>(Y(e)) + 5}, 0.45, {60, 60, 60});
  }
  for (double e : {-0.5, 0.5}) cv::line(m, pt(0, e), pt(xmax, e), cv::Scalar(150, 150, 255), 1, cv::LINE_AA);
  // Per corner, and their RMS per two degrees: the residual curve.
  std::vector<double> sum(static_cast<size_t>(xmax / 2) + 2, 0.0);
  std::vector<int> cnt(sum.size(), 0);
  for (size_t i = 0; i < o.radial.size(); ++i)
    for (size_t c = 0; c < o.radial[i].size(); ++c) {
      double d = to_deg(o.theta[i][c]), e = o.radial[i][c];
      // A corner beyond the scale is drawn at the plot's edge, but its full error goes into the
      // RMS below.
      cv::circle(m, pt(d, std::clamp(e, -ymax, ymax)), 2, cv::Scalar(200, 160, 110), -1, cv::LINE_AA);
      // Bin b holds 2b up to 2b + 2 degrees; a corner past the field's edge goes into the last bin
      // and not outside the array.
      size_t b = std::min(sum.size() - 1, static_cast<size_t>(d / 2));
      sum[b] += e * e, ++cnt[b];
    }
  cv::Point prev(-1, -1);
  for (size_t b = 0; b < sum.size(); ++b) {
    // A bin without corners breaks the line, so no error is suggested where nothing was measured.
    // An x of -1 marks the break; real points start at the left margin.
    if (!cnt[b]) {
      prev = {-1, -1};
      continue;
    }
    // The point sits in the middle of its bin, so bin 10, for 20 to 22 degrees, is drawn at 21.
    cv::Point p = pt(b * 2.0 + 1.0, std::min(ymax, std::sqrt(sum[b] / cnt[b])));
    if (prev.x >= 0) cv::line(m, prev, p, cv::Scalar(0, 110, 230), 2, cv::LINE_AA);
    cv::circle(m, p, 3, cv::Scalar(0, 110, 230), -1, cv::LINE_AA);
    prev = p;
  }
  // Forgets the last orange point; otherwise the green line would start with a stroke from there.
  prev = {-1, -1};
  for (double d = 0; d <= xmax; d += 0.25) {
    cv::Point p = pt(d, std::clamp(table.radius(deg(d)) - o.curve->radius(deg(d)), -ymax, ymax));
    if (prev.x >= 0) cv::line(m, prev, p, cv::Scalar(60, 160, 60), 1, cv::LINE_AA);
    prev = p;
  }
  text(m, "radial error (px) against incidence (deg): blue dots the corners, orange their RMS per 2 deg,",
       {L, 20}, 0.5, {30, 30, 30});
  text(m, "green the written table less the curve, red lines +-0.5 px", {L, 40}, 0.5, {30, 30, 30});
  return cv::imwrite(path, m);
}

}  // namespace calib
