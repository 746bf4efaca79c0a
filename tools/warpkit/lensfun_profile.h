// A real lens's curve from the Lensfun database (read through Lensfun's own
// C library): image radius in pixels against the incidence angle, for a
// picture of a given size taken at a given focal length and crop factor.
//
// Lensfun describes a lens by its projection type (rectilinear, equidistant,
// equisolid, stereographic, orthographic, Thoby) and a distortion model
// (ptlens, poly3, poly5) that moves the ideal radius of that projection to
// the real one, both in its own normalised coordinates. The curve here is
// taken from Lensfun's modifier itself, not from a copy of its formulas: the
// focal length in pixels from its projection change, the distortion from its
// distortion correction, so it is the lens as Lensfun corrects it.
//
// The database is Lensfun's (Debian's liblensfun-data-v1), under the
// Creative Commons Attribution-Share Alike 3.0 licence.
#pragma once

#include <string>
#include <vector>

namespace warpkit {

struct LensfunProfile {
  std::string maker, model;    // as the database names them
  std::string type;            // projection type, in words
  std::string distortion;      // the model and its terms at the focal length, or "none"
  std::string normalisation;   // Lensfun's coordinates, in words
  double focal_mm = 0;         // the focal length the curve is for
  double profile_crop = 0;     // crop factor of the camera the profile was measured on
  double crop = 0;             // crop factor of the camera the curve is for
  int width = 0, height = 0;   // the picture
  double cx = 0, cy = 0;       // lens centre, pixels (pixel k at coordinate k)
  double focal_px = 0;         // Lensfun's (real) focal length, pixels
  double step = 0;             // radians between samples
  std::vector<double> radius;  // pixels at 0, step, 2 step ...; grows throughout
  double max_theta = 0;        // the last sample's angle
  std::string end;             // why the samples stop there
};

// Looks the lens up (its maker and model, as --list-lensfun shows them; a
// unique near match is taken too), and samples its curve up to the frame's
// farthest corner, the projection's own end or where the curve stops
// growing, whichever comes first (the database gives no image circle). focal_mm 0: the lens's own when it has
// one focal length; crop 0: the profile's. False with *err (what was wrong
// and what to give instead).
bool lensfun_profile(const std::string& maker, const std::string& model, double focal_mm, int width,
                     int height, double crop, LensfunProfile* out, std::string* err);

// The database's fisheye lenses, one line each: maker, model, type, focal
// length(s), crop factor, tab-separated. False with *err when the database
// cannot be read.
bool lensfun_fisheyes(std::vector<std::string>* lines, std::string* err);

// The curve as a lens truth (warpkit::LensTruth::sampled) is what renders
// and measures it.

}  // namespace warpkit
