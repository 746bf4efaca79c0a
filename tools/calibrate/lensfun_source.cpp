/*
 * Builds an Outcome from a profile in the Lensfun database, and prints the database's fisheye
 * list. The profile's evenly spaced radii become a TableCurve, and the centre, focal length and
 * picture size go in beside it. The field is settled last, either from the request or from where
 * the curve meets the frame, because the radius of the edge is read off the curve at that angle.
 */
#include "lensfun_source.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "lensfun_profile.h"

namespace calib {

bool outcome_from_lensfun(const LensfunRequest& r, Outcome* o, std::string* err) {
  auto curve = std::make_shared<TableCurve>();
  warpkit::LensfunProfile p;
  if (!warpkit::lensfun_profile(r.maker, r.model, r.focal_mm, r.width, r.height, r.crop, &p, err))
    return false;
  // The radii come without angles: entry i belongs to i times the step, so entry 0 is the axis and
  // both lists have the same length.
  std::vector<double> th, rad;
  for (size_t i = 0; i < p.radius.size(); ++i)
    th.push_back(p.step * static_cast<double>(i)), rad.push_back(p.radius[i]);
  if (!curve->set(th, rad, err)) return false;
  char line[256];
  o->source = "the Lensfun profile of " + p.maker + " " + p.model;
  o->curve = curve;
  o->cx = p.cx, o->cy = p.cy;
  o->focal_mm = p.focal_mm;
  o->width = r.width, o->height = r.height;
  snprintf(line, sizeof line, "%.2f mm at crop factor %g (the profile's: %g); %.2f px in this picture",
           p.focal_mm, p.crop, p.profile_crop, p.focal_px);
  o->details = {"Lensfun lens: " + p.maker + ", " + p.model, "Projection: " + p.type,
                "Distortion: " + p.distortion, "Lensfun's normalisation: " + p.normalisation,
                std::string("Focal length: ") + line};
  // The request holds the full field, while o->field is the half angle in radians: 180 degrees
  // asked for becomes 90 degrees from the axis.
  if (r.fov > 0) {
    o->field = deg(r.fov / 2);
    if (o->field > p.max_theta + 1e-9) {
      snprintf(line, sizeof line,
               "the field goes beyond %.2f degrees, %s: the curve there continues with its last slope",
               to_deg(p.max_theta), p.end.c_str());
      o->notes.push_back(line);
    }
  } else {
    // Lensfun gives no image circle: the field ends where the curve leaves
    // the frame (the whole frame covered), or earlier where it must.
    const double corner =
        p.end == "the frame's farthest corner"
            ? std::max(std::max(std::hypot(p.cx, p.cy), std::hypot(r.width - 1 - p.cx, p.cy)),
                       std::max(std::hypot(p.cx, r.height - 1 - p.cy),
                                std::hypot(r.width - 1 - p.cx, r.height - 1 - p.cy)))
            : 0;
    // A corner of 0 means the profile ended for another reason than the frame; max_theta is then
    // the field, as it is when the curve does not reach the corner.
    const LensCurve::Reach at = curve->reach(corner, p.max_theta);
    o->field = corner > 0 && at.found ? at.theta : p.max_theta;
    snprintf(line, sizeof line,
             "Lensfun gives no image circle: the field ends at %s, %.2f degrees from the axis", p.end.c_str(),
             to_deg(o->field));
    o->notes.push_back(line);
  }
  o->circle_r = curve->radius(o->field);
  return true;
}

int list_lensfun() {
  std::vector<std::string> lines;
  std::string err;
  if (!warpkit::lensfun_fisheyes(&lines, &err)) {
    fprintf(stderr, "dewarp-calibrate: %s\n", err.c_str());
    return 2;
  }
  printf(
      "# Lensfun's fisheye lenses (database: Creative Commons Attribution-Share Alike 3.0)\n"
      "# maker\tmodel\tprojection\tfocal length\tcrop factor of the profile\n");
  for (const std::string& l : lines) printf("%s\n", l.c_str());
  return 0;
}

}  // namespace calib
