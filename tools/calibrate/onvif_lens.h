// The lens for viewing clients in their own format: the ONVIF lens
// description (tt:LensDescription, namespace http://www.onvif.org/ver10/schema),
// which network-camera clients read from a video source configuration.
//
// Its coordinates are ONVIF's normalised ones: x from -1 at the picture's
// left edge to 1 at its right, y from -1 at the bottom to 1 at the top. The
// lens centre's offset from the picture centre is given in them; the
// projection's radii are in units of y (half the picture's height), so on
// the x axis a radius spans XFactor = height / width times as much.
// Projection points are (incidence angle in degrees, normalised radius),
// ascending, without the point at the axis, and dense enough that a smooth
// curve through them stays within a fraction of a pixel of the lens's.
#pragma once

#include <string>
#include <vector>

#include "outputs.h"

namespace calib {

struct OnvifLens {
  double offset_x = 0, offset_y = 0;      // normalised
  std::vector<double> angle_deg, radius;  // the projection points, radius normalised
  double xfactor = 1;
  double focal_mm = 0;  // 0: not given
};

// The points a curve is described by: every whole degree up to the field
// and its end, with more between where a cubic through them strays from the
// curve by more than max_px.
OnvifLens onvif_lens_of(const Outcome& o, double max_px = 0.1);
std::string onvif_lens_xml(const OnvifLens& l);

// Reads one back; false with *err (the element at fault).
bool read_onvif_lens(const std::string& path, OnvifLens* l, std::string* err);

// --from-onvif: the lens of a description for pictures of width x height,
// into *o (curve through the points, centre, field); false with *err.
bool outcome_from_onvif(const std::string& path, int width, int height, Outcome* o, std::string* err);

// The curve a client draws through the points (a Catmull-Rom spline from the
// axis, in pixels for a picture height), at incidence theta (radians).
double onvif_curve_px(const OnvifLens& l, int height, double theta);

}  // namespace calib
