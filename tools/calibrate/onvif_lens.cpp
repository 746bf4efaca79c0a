/*
 * Converts between an Outcome and an ONVIF lens description, in both directions. On the way out,
 * onvif_lens_of samples the curve, adding points until a client's cubic follows it, and
 * onvif_lens_xml writes them down. On the way in, read_onvif_lens checks the elements in the order
 * the writer puts them, and outcome_from_onvif scales the points back to pixels for one picture
 * size. Angles are degrees in OnvifLens and radians in Outcome; radii are in half heights and
 * pixels respectively.
 */
#include "onvif_lens.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace calib {
namespace {

constexpr const char* kNs = "http://www.onvif.org/ver10/schema";

// The digits are significant ones, not decimals. A centred lens gives offset_y as minus zero,
// which compares equal to 0 and is replaced by a plain one.
std::string num(double v, int digits) {
  if (v == 0) v = 0;  // no "-0"
  char b[48];
  snprintf(b, sizeof b, "%.*g", digits, v);
  return b;
}

// A Catmull-Rom cubic through (x[i], y[i]) at x, the points' spacing uneven.
double spline(const std::vector<double>& x, const std::vector<double>& y, double at) {
  const size_t n = x.size();
  if (at <= x[0]) return y[0];
  // Past the last point the last span's line goes on: after (80, 400) and (90, 440), 95 gives 440
  // + 5 * 4 = 460. This needs at least two points with different x.
  if (at >= x[n - 1]) return y[n - 1] + (at - x[n - 1]) * (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]);
  // The two returns above leave x strictly inside the points, so the search stops before it runs
  // off the end.
  size_t i = 0;
  while (x[i + 1] < at) ++i;
  // The slope at a point is that of the line joining its two neighbours; the end points have one
  // neighbour and take the slope of their only span.
  auto slope = [&](size_t k) {
    if (k == 0) return (y[1] - y[0]) / (x[1] - x[0]);
    if (k == n - 1) return (y[k] - y[k - 1]) / (x[k] - x[k - 1]);
    return (y[k + 1] - y[k - 1]) / (x[k + 1] - x[k - 1]);
  };
  const double h = x[i + 1] - x[i], s = (at - x[i]) / h;
  // Cubic Hermite weights. At s = 0 only h00 is 1 and at s = 1 only h01 is, so the curve passes
  // through the points; the slopes are multiplied by h because s runs from 0 to 1 over the span.
  const double h00 = (2 * s - 3) * s * s + 1, h10 = ((s - 2) * s + 1) * s, h01 = (3 - 2 * s) * s * s,
               h11 = (s - 1) * s * s;
  return h00 * y[i] + h10 * h * slope(i) + h01 * y[i + 1] + h11 * h * slope(i + 1);
}

// The points with the axis and its mirror image in front (the curve is odd
// about the axis, so the cubic's slope there is right).
void with_axis(const OnvifLens& l, double scale, std::vector<double>* x, std::vector<double>* y) {
  // Reads the first point, so the lens must have one. With a first point at 1 degree and 5 px, the
  // list starts (-1, -5), (0, 0), (1, 5), and the slope at the axis comes out as 5 px per degree.
  x->assign(1, -l.angle_deg[0]);
  y->assign(1, -l.radius[0] * scale);
  x->push_back(0), y->push_back(0);
  for (size_t i = 0; i < l.angle_deg.size(); ++i)
    x->push_back(l.angle_deg[i]), y->push_back(l.radius[i] * scale);
}

// xs:float's lexical form: a decimal or scientific number, INF, -INF or NaN.
bool parse_float(const char* s, double* v) {
  if (!s) return false;
  // strtod reports a range error through errno but does not clear it on success, so an old value
  // would make a good number fail below.
  errno = 0;
  char* end = nullptr;
  *v = std::strtod(s, &end);
  // Empty text, anything after the number, and INF or NaN are all refused, although strtod itself
  // reads the last two.
  return end != s && *end == 0 && errno == 0 && std::isfinite(*v);
}

}  // namespace

double onvif_curve_px(const OnvifLens& l, int height, double theta) {
  std::vector<double> x, y;
  with_axis(l, height / 2.0, &x, &y);
  return spline(x, y, to_deg(theta));
}

OnvifLens onvif_lens_of(const Outcome& o, double max_px) {
  OnvifLens l;
  const double hw = o.width / 2.0, hh = o.height / 2.0;
  // Pixel k sits at coordinate k: the picture's centre is at (n - 1) / 2.
  l.offset_x = (o.cx - (o.width - 1) / 2.0) / hw;
  // Rows grow downwards and ONVIF's y upwards, hence the minus: in a picture 1080 high, a centre
  // at row 485.5 is 54 px above the middle and gives 0.1.
  l.offset_y = -(o.cy - (o.height - 1) / 2.0) / hh;
  l.xfactor = static_cast<double>(o.height) / o.width;
  l.focal_mm = o.focal_mm;
  const double field = to_deg(o.field);
  std::vector<double> a;
  // The margin keeps a whole degree from landing almost on the field's end, where two points
  // nearly at one angle would spoil the slopes: a field of 90 gives 1 to 89 here, then 90 itself.
  for (int d = 1; d < field - 1e-6; ++d) a.push_back(d);
  a.push_back(field);
  // Halve every span where the cubic through the points strays.
  for (int round = 0; round < 8; ++round) {
    // The lens takes the points about to be tested, so leaving the loop early returns exactly the
    // set that passed.
    l.angle_deg = a;
    l.radius.clear();
    for (double d : a) l.radius.push_back(o.curve->radius(deg(d)) / hh);
    std::vector<double> x, y, more;
    with_axis(l, hh, &x, &y);
    bool split = false;
    double prev = 0;
    for (double d : a) {
      bool bad = false;
      for (int k = 1; k < 8 && !bad; ++k) {
        // Tests seven places inside the span, at its eighths; the ends need no test because the
        // cubic goes through them. The first span starts at the axis.
        const double t = prev + (d - prev) * k / 8;
        bad = std::fabs(spline(x, y, t) - o.curve->radius(deg(t))) > max_px;
      }
      // The midpoint goes in before the span's end, which keeps the angles ascending: 4 to 5
      // becomes 4, 4.5, 5.
      if (bad) more.push_back((prev + d) / 2), split = true;
      more.push_back(d);
      prev = d;
    }
    if (!split) break;
    a = more;
  }
  return l;
}

std::string onvif_lens_xml(const OnvifLens& l) {
  std::ostringstream s;
  s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<tt:LensDescription xmlns:tt=\"" << kNs << "\"";
  if (l.focal_mm > 0) s << " FocalLength=\"" << num(l.focal_mm, 6) << "\"";
  s << ">\n"
    << "  <tt:Offset x=\"" << num(l.offset_x, 9) << "\" y=\"" << num(l.offset_y, 9) << "\"/>\n";
  for (size_t i = 0; i < l.angle_deg.size(); ++i)
    s << "  <tt:Projection><tt:Angle>" << num(l.angle_deg[i], 9) << "</tt:Angle><tt:Radius>"
      << num(l.radius[i], 9) << "</tt:Radius></tt:Projection>\n";
  s << "  <tt:XFactor>" << num(l.xfactor, 9) << "</tt:XFactor>\n"
    << "</tt:LensDescription>\n";
  return s.str();
}

std::string client_xml(const Outcome& o) { return onvif_lens_xml(onvif_lens_of(o)); }

bool read_onvif_lens(const std::string& path, OnvifLens* l, std::string* err) {
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    *err = path + ": not readable XML (" + (doc.ErrorStr() ? doc.ErrorStr() : "") + ")";
    return false;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  // The element's prefix is whatever its document binds to ONVIF's namespace.
  std::string prefix;
  const std::string name = root ? root->Name() : "";
  const auto colon = name.find(':');
  // The prefix keeps its colon, so "tt:" can be put straight before a child's name; without a
  // prefix it is empty and the default xmlns is looked up instead.
  if (colon != std::string::npos) prefix = name.substr(0, colon + 1);
  const char* ns =
      root ? root->Attribute(prefix.empty() ? "xmlns" : ("xmlns:" + prefix.substr(0, colon)).c_str())
           : nullptr;
  if (!root || name.substr(prefix.size()) != "LensDescription" || !ns || std::string(ns) != kNs) {
    *err = path + ": not an ONVIF lens description (tt:LensDescription in " + kNs + ")";
    return false;
  }
  // Everything is read into a local lens, so *l stays as it was when a later element fails.
  OnvifLens out;
  auto bad = [&](const std::string& what) {
    *err = path + ": " + what;
    return false;
  };
  const char* focal = root->Attribute("FocalLength");
  if (focal && !parse_float(focal, &out.focal_mm)) return bad("FocalLength is not a number");
  const tinyxml2::XMLElement* e = root->FirstChildElement();
  if (!e || e->Name() != prefix + "Offset") return bad("the first element must be Offset");
  if ((e->Attribute("x") && !parse_float(e->Attribute("x"), &out.offset_x)) ||
      (e->Attribute("y") && !parse_float(e->Attribute("y"), &out.offset_y)))
    return bad("Offset's x and y must be numbers");
  for (e = e->NextSiblingElement(); e && e->Name() == prefix + "Projection"; e = e->NextSiblingElement()) {
    const tinyxml2::XMLElement* a = e->FirstChildElement();
    const tinyxml2::XMLElement* r = a ? a->NextSiblingElement() : nullptr;
    double av = 0, rv = 0;
    if (!a || a->Name() != prefix + "Angle" || !r || r->Name() != prefix + "Radius" ||
        !parse_float(a->GetText(), &av) || !parse_float(r->GetText(), &rv))
      return bad("Projection " + std::to_string(out.angle_deg.size() + 1) +
                 " needs an Angle and a Radius, numbers");
    // Both values must rise strictly, since the spline divides by differences of angle. Points are
    // numbered from 1 in the messages.
    if (!(av > 0 && rv > 0) ||
        (!out.angle_deg.empty() && !(av > out.angle_deg.back() && rv > out.radius.back())))
      return bad("Projection " + std::to_string(out.angle_deg.size() + 1) +
                 ": angle and radius must grow from point to point, from above 0");
    out.angle_deg.push_back(av), out.radius.push_back(rv);
  }
  if (out.angle_deg.size() < 2) return bad("at least two Projection points are needed");
  if (!e || e->Name() != prefix + "XFactor" || !parse_float(e->GetText(), &out.xfactor) || !(out.xfactor > 0))
    return bad("XFactor must follow the Projection points, a number above 0");
  *l = std::move(out);
  return true;
}

bool outcome_from_onvif(const std::string& path, int width, int height, Outcome* o, std::string* err) {
  OnvifLens l;
  if (!read_onvif_lens(path, &l, err)) return false;
  const double hh = height / 2.0;
  // Radii are in half heights and offsets in half widths, so one description serves every size of
  // the same shape: 1280x720 and 1920x1080 both give 0.5625, while 4:3 gives 0.75 and is refused.
  if (std::fabs(l.xfactor - static_cast<double>(height) / width) > 1e-3) {
    char b[160];
    snprintf(b, sizeof b, "%s: its XFactor %.6g is for pictures of another shape than %dx%d (%.6g)",
             path.c_str(), l.xfactor, width, height, static_cast<double>(height) / width);
    *err = b;
    return false;
  }
  // The description leaves out the point at the axis, so the table gets it here.
  std::vector<double> th = {0}, r = {0};
  for (size_t i = 0; i < l.angle_deg.size(); ++i)
    th.push_back(deg(l.angle_deg[i])), r.push_back(l.radius[i] * hh);
  auto curve = std::make_shared<TableCurve>();
  if (!curve->set(th, r, err)) return *err = path + ": " + *err, false;
  o->source = "the ONVIF lens description " + path + " (" + std::to_string(l.angle_deg.size()) + " points)";
  o->curve = curve;
  // The inverse of onvif_lens_of: an offset of 0.05 at width 1920 is 959.5 + 48 = 1007.5.
  o->cx = (width - 1) / 2.0 + l.offset_x * width / 2.0;
  o->cy = (height - 1) / 2.0 - l.offset_y * hh;
  o->width = width, o->height = height;
  o->field = th.back();
  o->circle_r = r.back();
  o->focal_mm = l.focal_mm;
  return true;
}

}  // namespace calib
