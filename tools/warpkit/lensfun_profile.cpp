/*
 * Samples the radius-against-angle curve of a Lensfun lens and lists the fisheyes the database
 * holds. lensfun_profile finds the lens, through its camera if it is a built-in one and by name
 * otherwise, and takes the ideal curve of its projection type. It then recovers the focal length
 * in pixels by probing a modifier that changes projections, and passes the ideal radii through a
 * second modifier that applies the distortion. Lens and camera pointers belong to the open
 * database, so they hold only while its Db lives.
 */
#include "lensfun_profile.h"

#include <lensfun/lensfun.h>
#include <strings.h>

#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace warpkit {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

struct DbCloser {
  void operator()(lfDatabase* d) const { lf_db_destroy(d); }
};
struct ModCloser {
  void operator()(lfModifier* m) const { lf_modifier_destroy(m); }
};
// Frees the array that a search returns; the lenses it points to stay with the database.
struct ListFree {
  void operator()(const lfLens** l) const { lf_free(l); }
};
using Db = std::unique_ptr<lfDatabase, DbCloser>;
using Modifier = std::unique_ptr<lfModifier, ModCloser>;
using LensList = std::unique_ptr<const lfLens*, ListFree>;
struct CamListFree {
  void operator()(const lfCamera** l) const { lf_free(l); }
};
using CameraList = std::unique_ptr<const lfCamera*, CamListFree>;

Db open_db(std::string* err) {
  Db db(lf_db_new());
  if (!db || lf_db_load(db.get()) != LF_NO_ERROR) {
    *err = "the Lensfun database cannot be read (Debian's liblensfun-data-v1 installs it)";
    return nullptr;
  }
  return db;
}

// Lensfun's strings can be null, and building a std::string from a null pointer is undefined,
// hence the empty string.
std::string text(lfMLstr s) { return s ? lf_mlstr_get(s) : ""; }

// The ideal radius of each projection at unit focal length, and the angle
// where it ends (stops growing or stops being defined).
struct Projection {
  const char* name;
  double (*g)(double);
  double (*inverse)(double);
  // In radians; lensfun_profile samples no further than this.
  double end;
};

// Returns false and leaves *p alone for types without an entry here. The angles are in radians,
// and g and inverse undo each other up to end.
bool projection(lfLensType t, Projection* p) {
  switch (t) {
    // Ends short of 90 degrees, where the tangent runs off to infinity.
    case LF_RECTILINEAR:
      *p = {"rectilinear", [](double a) { return std::tan(a); }, [](double r) { return std::atan(r); },
            89.0 * kDeg};
      return true;
    case LF_FISHEYE:
      *p = {"equidistant fisheye", [](double a) { return a; }, [](double r) { return r; }, 179.0 * kDeg};
      return true;
    // The largest radius is 1, at 90 degrees. The inverse holds larger values to that limit, since
    // asin of more than 1 is not a number.
    case LF_FISHEYE_ORTHOGRAPHIC:
      *p = {"orthographic fisheye", [](double a) { return std::sin(a); },
            [](double r) { return std::asin(std::min(1.0, r)); }, 90.0 * kDeg};
      return true;
    // The half angle moves the tangent's pole out to 180 degrees, so the end lies just short of
    // that.
    case LF_FISHEYE_STEREOGRAPHIC:
      *p = {"stereographic fisheye", [](double a) { return 2 * std::tan(a / 2); },
            [](double r) { return 2 * std::atan(r / 2); }, 179.0 * kDeg};
      return true;
    case LF_FISHEYE_EQUISOLID:
      *p = {"equisolid fisheye", [](double a) { return 2 * std::sin(a / 2); },
            [](double r) { return 2 * std::asin(std::min(1.0, r / 2)); }, 180.0 * kDeg};
      return true;
    // The sine peaks where 0.713 t is 90 degrees, so the curve ends at 90 / 0.713, about 126.2
    // degrees.
    case LF_FISHEYE_THOBY:
      // Thoby's fit of real fisheyes: r = 1.47 f sin(0.713 t).
      *p = {"Thoby fisheye", [](double a) { return 1.47 * std::sin(0.713 * a); },
            [](double r) { return std::asin(std::min(1.0, r / 1.47)) / 0.713; }, 90.0 / 0.713 * kDeg};
      return true;
    default:
      return false;
  }
}

std::string number(double v) {
  char b[32];
  snprintf(b, sizeof b, "%g", v);
  return b;
}

std::string distortion_text(const lfLensCalibDistortion& d) {
  switch (d.Model) {
    case LF_DIST_MODEL_POLY3:
      return "poly3 k1=" + number(d.Terms[0]);
    case LF_DIST_MODEL_POLY5:
      return "poly5 k1=" + number(d.Terms[0]) + " k2=" + number(d.Terms[1]);
    case LF_DIST_MODEL_PTLENS:
      return "ptlens a=" + number(d.Terms[0]) + " b=" + number(d.Terms[1]) + " c=" + number(d.Terms[2]);
    default:
      return "none";
  }
}

// A lens counts as a zoom only when MaxFocal is above MinFocal, the same test lensfun_profile uses
// before it asks for a focal length.
std::string focal_range(const lfLens* l) {
  if (l->MaxFocal <= l->MinFocal) return number(l->MinFocal) + " mm";
  return number(l->MinFocal) + "-" + number(l->MaxFocal) + " mm";
}

// Where Lensfun's modifier sends the point r pixels right of the lens centre.
double probe(lfModifier* m, double cx, double cy, double r) {
  // Holds x and y of a 1 by 1 block. The point lies on the centre's row and the mapping is radial,
  // so x minus cx is the whole radius. For that, cx and cy must be the modifier's own centre.
  float res[2];
  lf_modifier_apply_geometry_distortion(m, static_cast<float>(cx + r), static_cast<float>(cy), 1, 1, res);
  return res[0] - cx;
}

// The lens chosen from the database's matches: the one named exactly, else
// the only near match. A name the database has more than once (one lens
// measured on cameras of several crop factors) is told apart by the crop
// factor asked for.
const lfLens* choose(const lfLens* const* found, const std::string& maker, const std::string& model,
                     double crop, std::string* err) {
  std::vector<const lfLens*> all, exact;
  for (size_t i = 0; found && found[i]; ++i) {
    all.push_back(found[i]);
    if (strcasecmp(text(found[i]->Model).c_str(), model.c_str()) == 0 &&
        strcasecmp(text(found[i]->Maker).c_str(), maker.c_str()) == 0)
      exact.push_back(found[i]);
  }
  // Taken only when nothing matches by name; with one exact match among several near ones, the
  // exact one wins below.
  if (exact.empty() && all.size() == 1) return all[0];
  if (all.empty()) {
    *err = "Lensfun has no lens '" + model + "' by '" + maker + "' (--list-lensfun lists its fisheyes)";
    return nullptr;
  }
  if (exact.size() == 1) return exact[0];
  if (strcasecmp(model.c_str(), "fixed lens") == 0) {
    *err = "Lensfun has several '" + model + "' by '" + maker +
           "': a camera's own lens goes by the camera's name, as --list-lensfun shows";
    return nullptr;
  }
  if (exact.size() > 1) {
    // The nearest crop factor wins, not just an equal one: asked for 1.6, profiles at 1 and 1.5
    // give the one at 1.5.
    if (crop > 0)
      return *std::min_element(exact.begin(), exact.end(), [&](const lfLens* a, const lfLens* b) {
        return std::fabs(a->CropFactor - crop) < std::fabs(b->CropFactor - crop);
      });
    // The sort serves the message alone, which lists the factors in rising order.
    std::sort(exact.begin(), exact.end(),
              [](const lfLens* a, const lfLens* b) { return a->CropFactor < b->CropFactor; });
    *err = "Lensfun has '" + model + "' measured on cameras of crop factors";
    for (size_t i = 0; i < exact.size(); ++i) *err += (i ? ", " : " ") + number(exact[i]->CropFactor);
    *err += ": give --crop FACTOR";
    return nullptr;
  }
  *err = "Lensfun has several lenses like '" + model + "' by '" + maker + "': ";
  for (size_t i = 0; i < all.size() && i < 6; ++i) *err += (i ? ", '" : "'") + text(all[i]->Model) + "'";
  *err += all.size() > 6 ? " ...; give one of them exactly" : "; give one of them exactly";
  return nullptr;
}

// Compares mount names with case, unlike lens and maker names. A null mount or a null list matches
// nothing.
bool has_mount(const lfLens* l, const char* mount) {
  for (char** m = l->Mounts; m && *m; ++m)
    if (mount && strcmp(*m, mount) == 0) return true;
  return false;
}

// Action and compact cameras: Lensfun files their lens as "fixed lens" on a
// mount of the camera's own, so such a lens is named by its camera.
const lfCamera* camera_named(const lfDatabase* db, const std::string& maker, const std::string& model) {
  // Only the list is freed on return; the camera found in it belongs to the database and stays
  // valid.
  CameraList cams(lf_db_find_cameras(db, maker.c_str(), model.c_str()));
  for (const lfCamera** c = cams.get(); c && *c; ++c)
    if (strcasecmp(text((*c)->Model).c_str(), model.c_str()) == 0 &&
        strcasecmp(text((*c)->Maker).c_str(), maker.c_str()) == 0)
      return *c;
  return nullptr;
}

// Goes through every lens in the database for those that list the camera's mount. None or more
// than one gives null, and lensfun_profile then searches by lens name.
const lfLens* fixed_lens_of(const lfDatabase* db, const lfCamera* cam) {
  const lfLens* found = nullptr;
  for (const lfLens* const* l = lf_db_get_lenses(db); l && *l; ++l)
    if (has_mount(*l, cam->Mount)) {
      if (found) return nullptr;  // not one lens: it takes several
      found = *l;
    }
  return found;
}

}  // namespace

// Fills a local profile and moves it to *out at the end, so a failure leaves *out untouched.
bool lensfun_profile(const std::string& maker, const std::string& model, double focal_mm, int width,
                     int height, double crop, LensfunProfile* out, std::string* err) {
  // Declared before the list and the modifiers, so it is destroyed after them.
  Db db = open_db(err);
  if (!db) return false;
  const lfCamera* cam = camera_named(db.get(), maker, model);
  const lfLens* l = cam ? fixed_lens_of(db.get(), cam) : nullptr;
  LensList found;
  if (!l) {
    found.reset(lf_db_find_lenses_hd(db.get(), nullptr, maker.c_str(), model.c_str(), 0));
    l = choose(found.get(), maker, model, crop, err);
    if (!l) return false;
    // From here on a non-null cam means that the lens was reached through its camera; the names
    // and the crop factor below depend on that.
    cam = nullptr;
  }
  LensfunProfile p;
  p.maker = cam ? text(cam->Maker) : text(l->Maker);
  p.model = cam ? text(cam->Model) + " (its fixed lens)" : text(l->Model);
  Projection proj;
  if (!projection(l->Type, &proj)) {
    *err = "'" + p.model + "': Lensfun gives it no radial projection (a panoramic or unknown type)";
    return false;
  }
  p.type = proj.name;
  if (focal_mm <= 0) {
    if (l->MaxFocal > l->MinFocal) {
      *err = "'" + p.model + "' is a zoom (" + focal_range(l) + "): give --focal MM";
      return false;
    }
    // The tolerance of a thousandth of a millimetre lets a rounded focal length through. The max
    // covers a lens whose MaxFocal is below its MinFocal, which focal_range also treats as having
    // one focal length.
    focal_mm = l->MinFocal;
  } else if (focal_mm < l->MinFocal - 1e-3 || focal_mm > std::max(l->MinFocal, l->MaxFocal) + 1e-3) {
    *err = "'" + p.model + "' has focal lengths " + focal_range(l) + ", not " + number(focal_mm) + " mm";
    return false;
  }
  p.focal_mm = focal_mm;
  p.profile_crop = l->CropFactor;
  // The caller's crop factor comes first, then the camera's own, then the one the profile was
  // measured at.
  p.crop = crop > 0 ? crop : cam ? cam->CropFactor : l->CropFactor;
  p.width = width, p.height = height;
  // Lensfun's centre: the middle of the picture, shifted by the profile's
  // centre offset in units of the longer side.
  p.cx = (width - 1) * 0.5 + l->CenterX * std::max(width, height);
  // Pixel k sits at coordinate k, so 3000 rows run from 0 to 2999 and their middle is 1499.5.
  p.cy = (height - 1) * 0.5 + l->CenterY * std::max(width, height);

  lfLensCalibDistortion d{};
  const bool distorted =
      lf_lens_interpolate_distortion(l, static_cast<float>(focal_mm), &d) && d.Model != LF_DIST_MODEL_NONE;
  p.distortion = distorted ? distortion_text(d) + " at " + number(focal_mm) + " mm" : "none";
  const double short_side = std::min(width, height);
  p.normalisation =
      "radius 1 is from the centre to the middle of the edge pixels of the picture's shorter "
      "side (" +
      number((short_side - 1) / 2) + " px) at the profile's crop factor " + number(p.profile_crop) +
      (std::fabs(p.crop - p.profile_crop) > 1e-6
           ? ", scaled by the ratio of crop factors for this camera's " + number(p.crop)
           : std::string());

  // The focal length in pixels, as Lensfun uses it to change projections:
  // a point R pixels out in the other projection comes from f g(g2^-1(R / f)).
  const lfLensType other = l->Type == LF_RECTILINEAR ? LF_FISHEYE : LF_RECTILINEAR;
  Projection target;
  // The result needs no test, as both possible values of other have an entry in projection().
  projection(other, &target);
  Modifier geom(lf_modifier_new(l, static_cast<float>(p.crop), width, height));
  // The return value holds the changes Lensfun really set up, so the geometry bit is tested rather
  // than assumed from the request.
  if (!geom || !(lf_modifier_initialize(geom.get(), l, LF_PF_U8, static_cast<float>(focal_mm), 8, 1000, 1,
                                        other, LF_MODIFY_GEOMETRY, 0) &
                 LF_MODIFY_GEOMETRY)) {
    *err =
        "'" + p.model + "': Lensfun cannot change its projection, so its focal length in pixels is unknown";
    return false;
  }
  std::vector<double> fs;
  // Five probes, at 0.15 to 0.35 of the shorter side. The bound of 0.36 keeps the last one in
  // despite rounding in the sum.
  for (double k = 0.15; k < 0.36; k += 0.05) {
    const double R = k * short_side, rs = probe(geom.get(), p.cx, p.cy, R);
    // Zero at the focal length looked for. For an equidistant lens probed from rectilinear with R
    // = 300, f = 300 gives atan(1) = 0.785 and a radius of 235.6, so a probe that returns 235.6
    // means f = 300.
    auto miss = [&](double f) { return f * proj.g(target.inverse(R / f)) - rs; };
    double lo = R * 0.05, hi = R * 100;
    // The sign at the low end is kept, so the search works whether the miss rises or falls with f.
    const bool low_below = miss(lo) < 0;
    // The bracket spans a factor of 2000, so it is split at the geometric mean: the first try is R
    // times the square root of 0.05 * 100, about 2.24 R. The round count is far beyond what double
    // precision can resolve.
    for (int i = 0; i < 200; ++i) {
      const double f = std::sqrt(lo * hi);
      ((miss(f) < 0) == low_below ? lo : hi) = f;
    }
    fs.push_back(std::sqrt(lo * hi));
  }
  std::sort(fs.begin(), fs.end());
  // The median, third of five, so one stray probe does not shift the result as it would a mean.
  p.focal_px = fs[fs.size() / 2];

  Modifier dist(lf_modifier_new(l, static_cast<float>(p.crop), width, height));
  // The target type is the lens's own, so the projection stays and distortion is the only change
  // asked for. Without distortion data the modifier is left uninitialised and is not used below.
  if (distorted && !(lf_modifier_initialize(dist.get(), l, LF_PF_U8, static_cast<float>(focal_mm), 8, 1000, 1,
                                            l->Type, LF_MODIFY_DISTORTION, 0) &
                     LF_MODIFY_DISTORTION)) {
    *err = "'" + p.model + "': Lensfun cannot apply its distortion";
    return false;
  }
  // Far enough to cover the frame's farthest corner from the centre.
  const double corner = std::max(std::hypot(p.cx, p.cy), std::hypot(width - 1 - p.cx, p.cy));
  // All four corners count, since the centre offset can make any of them the farthest.
  const double far = std::max(
      corner, std::max(std::hypot(p.cx, height - 1 - p.cy), std::hypot(width - 1 - p.cx, height - 1 - p.cy)));
  p.step = 0.05 * kDeg;
  p.radius.push_back(0);
  p.end = "the projection's end";
  // Sample i belongs to the angle i * step. The small margin lets the projection's end itself be
  // sampled although t is a running sum.
  for (double t = p.step; t <= proj.end + 1e-9; t += p.step) {
    const double ru = p.focal_px * proj.g(t);
    const double rd = distorted ? probe(dist.get(), p.cx, p.cy, ru) : ru;
    // Written as a negation so that a radius that is not a number also ends the curve. The failing
    // sample is not stored, which keeps the radii strictly growing, and the angle reported is the
    // one before it.
    if (!(rd > p.radius.back())) {
      char b[96];
      snprintf(b, sizeof b, "where the curve stops growing (%.2f degrees)", (t - p.step) / kDeg);
      p.end = b;
      break;
    }
    p.radius.push_back(rd);
    // Tested after the sample is stored, so the curve reaches the corner or goes just past it.
    if (rd >= far) {
      p.end = "the frame's farthest corner";
      break;
    }
  }
  // The first sample is at angle 0, so 1801 samples end at 1800 * 0.05 = 90 degrees.
  p.max_theta = p.step * static_cast<double>(p.radius.size() - 1);
  // Twenty samples reach 0.95 degrees; a shorter curve is refused.
  if (p.radius.size() < 20) {
    *err = "'" + p.model + "': the curve stops growing at once (" + p.distortion + ")";
    return false;
  }
  *out = std::move(p);
  return true;
}

bool lensfun_fisheyes(std::vector<std::string>* lines, std::string* err) {
  Db db = open_db(err);
  if (!db) return false;
  lines->clear();
  for (const lfLens* const* l = lf_db_get_lenses(db.get()); l && *l; ++l) {
    Projection proj;
    if ((*l)->Type == LF_RECTILINEAR || !projection((*l)->Type, &proj)) continue;
    const std::string rest = std::string("\t") + proj.name + "\t" + focal_range(*l) + "\tcrop ";
    if (strcasecmp(text((*l)->Model).c_str(), "fixed lens") != 0) {
      lines->push_back(text((*l)->Maker) + "\t" + text((*l)->Model) + rest + number((*l)->CropFactor));
      continue;
    }
    // A fixed lens gets one line for each camera that fixed_lens_of ties to it, under the camera's
    // name and crop factor, so the names listed are ones lensfun_profile can look up. The mount
    // test comes first because fixed_lens_of scans the whole database.
    for (const lfCamera* const* c = lf_db_get_cameras(db.get()); c && *c; ++c)
      if (has_mount(*l, (*c)->Mount) && fixed_lens_of(db.get(), *c) == *l)
        lines->push_back(text((*c)->Maker) + "\t" + text((*c)->Model) + rest + number((*c)->CropFactor) +
                         " (a camera: its fixed lens)");
  }
  // unique drops only neighbouring repeats, so the sort has to come first. The same lens at two
  // crop factors keeps both lines.
  std::sort(lines->begin(), lines->end());
  lines->erase(std::unique(lines->begin(), lines->end()), lines->end());
  return true;
}

}  // namespace warpkit
