/*
 * Turns a LensParams into JSON text and back, in memory or through a file. Reading goes from
 * read_lens_json to lens_from_json, which first takes the members by type and range and then
 * checks the lens as a whole against its picture and field of view. The result is built in a local
 * LensParams and copied to the caller at the very end, so a failed read leaves the caller's lens
 * as it was. Writing does no checks: the record goes out as it stands.
 */
#include "lens_json.h"

#include "cli.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace warpkit {

std::string lens_to_json(const LensParams& lens) {
  // Written by hand rather than dumped so that the table reads as rows of
  // ten degrees and the members keep the record's order.
  std::ostringstream o;
  char fov[32];
  // Six significant digits: 185 is written as 185, while 185.1234 is rounded to 185.123.
  snprintf(fov, sizeof fov, "%.6g", lens.fov_deg);
  o << "{\n"
    << "  \"projection_mode\": " << lens.projection << ",\n"
    << "  \"max_fov\": " << fov << ",\n"
    << "  \"max_radius\": " << lens.radius << ",\n"
    << "  \"pre_main_width\": " << lens.width << ",\n"
    << "  \"pre_main_height\": " << lens.height << ",\n"
    << "  \"lens_center_x\": " << lens.center_x << ",\n"
    << "  \"lens_center_y\": " << lens.center_y << ",\n"
    << "  \"focal_length\": " << lens.focal << ",\n"
    << "  \"radius_lut\": [";
  for (size_t i = 0; i < lens.lut.size(); ++i) {
    if (i) o << ",";
    o << (i % 10 == 0 ? "\n    " : " ") << lens.lut[i];
  }
  // An empty table closes on its own line as []. To lens_from_json that is a table with no
  // entries, not a missing one, and the built-in curve stands in only for a missing member.
  o << (lens.lut.empty() ? "]\n" : "\n  ]\n") << "}\n";
  return o.str();
}

namespace {

// Writes *out only when the value passes, and *err only when it does not. A value such as 3.0 is
// refused, because the JSON library keeps it as a floating-point number.
bool get_int(const nlohmann::json& j, const char* key, long lo, long hi, int* out, std::string* err) {
  auto it = j.find(key);
  if (it == j.end()) {
    *err = std::string("missing \"") + key + "\"";
    return false;
  }
  if (!it->is_number()) {
    *err = std::string("\"") + key + "\" is not a number: " + it->dump();
    return false;
  }
  if (!it->is_number_integer() || it->get<long long>() < lo || it->get<long long>() > hi) {
    *err = std::string("\"") + key + "\" must be a whole number from " + std::to_string(lo) + " to " +
           std::to_string(hi) + ", got " + it->dump();
    return false;
  }
  *out = static_cast<int>(it->get<long long>());
  return true;
}

}  // namespace

bool lens_from_json(const std::string& text, LensParams* lens, std::string* err) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    *err = "not valid JSON";
    return false;
  }
  if (!j.is_object()) {
    *err = "a lens is a JSON object";
    return false;
  }
  LensParams l;
  auto mode = j.find("projection_mode");
  if (mode == j.end()) {
    *err = "missing \"projection_mode\"";
    return false;
  }
  bool mode_ok = false;
  // A number with a fraction part, even 1.0, matches neither branch and leaves mode_ok false.
  if (mode->is_number_integer()) {
    long long m = mode->get<long long>();
    mode_ok = m >= 0 && m <= 2;
    if (mode_ok) l.projection = static_cast<uint32_t>(m);
  } else if (mode->is_string()) {
    mode_ok = parse_projection(mode->get<std::string>(), &l.projection);
  }
  if (!mode_ok) {
    *err = "\"projection_mode\" must be 0, 1, 2 or equidistant, stereographic, lut; got " + mode->dump();
    return false;
  }
  auto fov = j.find("max_fov");
  // The type is tested before get<double>(), which throws on a value that is not a number. The
  // message below picks its case in the same order.
  if (fov == j.end() || !fov->is_number() || !(fov->get<double>() > 0.0) || !(fov->get<double>() < 360.0)) {
    *err = fov == j.end()      ? "missing \"max_fov\""
           : !fov->is_number() ? "\"max_fov\" is not a number: " + fov->dump()
                               : "\"max_fov\" must be degrees above 0 and below 360, got " + fov->dump();
    return false;
  }
  l.fov_deg = fov->get<double>();
  // The chain stops at the first failure, so *err names the first bad member in this order. The
  // wide range for the centre is narrowed to the picture further down, once width and height are
  // known.
  if (!get_int(j, "max_radius", 0, 100000, &l.radius, err) ||
      !get_int(j, "pre_main_width", 1, 16384, &l.width, err) ||
      !get_int(j, "pre_main_height", 1, 16384, &l.height, err) ||
      !get_int(j, "lens_center_x", -100000, 100000, &l.center_x, err) ||
      !get_int(j, "lens_center_y", -100000, 100000, &l.center_y, err) ||
      !get_int(j, "focal_length", 0, 100000, &l.focal, err))
    return false;
  auto lut = j.find("radius_lut");
  if (lut != j.end()) {
    if (!lut->is_array()) {
      *err = "\"radius_lut\" must be an array of whole pixels";
      return false;
    }
    // The table is read and kept for every projection mode, though its length and growth are
    // checked for the table model alone. The count stored so far doubles as the index of the entry
    // being checked.
    for (const auto& v : *lut) {
      if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 100000) {
        *err = "\"radius_lut\" entry " + std::to_string(l.lut.size()) +
               " is not a radius in whole pixels: " + v.dump();
        return false;
      }
      l.lut.push_back(static_cast<int32_t>(v.get<long long>()));
    }
  }
  // The lens must fit its picture: the centre on it, and the image circle
  // no larger than the picture's diagonal (a larger one would leave every
  // pixel of the picture inside a sliver of the field).
  if (l.center_x < 0 || l.center_x >= l.width || l.center_y < 0 || l.center_y >= l.height) {
    *err = "the lens centre (" + std::to_string(l.center_x) + ", " + std::to_string(l.center_y) +
           ") is not on the " + std::to_string(l.width) + "x" + std::to_string(l.height) + " picture";
    return false;
  }
  const double diagonal = std::hypot(l.width, l.height);
  if (l.projection == PROJECTION_LOOKUP_TABLE) {
    // No table: the built-in curve through max_radius, as the command line's
    // --projection lut without --lut.
    if (lut == j.end()) {
      if (l.radius <= 0) {
        *err = "\"max_radius\" must be above 0 for the built-in radius table";
        return false;
      }
      // This runs before the length, growth and focal checks, so the built-in table has to pass
      // them like one from the file.
      fill_builtin_lut(&l);
    }
    // One entry per whole degree from 0 to fov / 2, rounded down: 185 gives 1 + 92.5 = 93.5, so 93
    // entries for degrees 0 to 92. The field is above 0, so this is at least 1 and the indexing
    // below stays inside the table.
    const size_t need = static_cast<size_t>(1.0 + l.fov_deg * 0.5);
    if (l.lut.size() < need) {
      *err = "\"radius_lut\" has " + std::to_string(l.lut.size()) + " entries; max_fov " +
             std::to_string(static_cast<int>(l.fov_deg)) + " needs " + std::to_string(need) +
             " (degrees 0 to " + std::to_string(need - 1) + ")";
      return false;
    }
    if (l.lut[0] != 0) {
      *err = "\"radius_lut\" must start at 0 (degree 0 is the centre)";
      return false;
    }
    // Entries past the last needed degree are accepted without this check.
    for (size_t i = 1; i < need; ++i)
      if (l.lut[i] <= l.lut[i - 1]) {
        *err = "\"radius_lut\" must grow with every degree: degree " + std::to_string(i) + " has " +
               std::to_string(l.lut[i]) + ", degree " + std::to_string(i - 1) + " has " +
               std::to_string(l.lut[i - 1]);
        return false;
      }
    if (l.focal <= 0) {
      *err = "\"focal_length\" must be above 0 for the table model";
      return false;
    }
    if (l.lut[need - 1] > diagonal) {
      *err = "\"radius_lut\" reaches " + std::to_string(l.lut[need - 1]) +
             " pixels at max_fov / 2, beyond the " + std::to_string(l.width) + "x" +
             std::to_string(l.height) + " picture (diagonal " + std::to_string(static_cast<int>(diagonal)) +
             ")";
      return false;
    }
  } else if (l.radius <= 0) {
    *err = "\"max_radius\" must be above 0 for the equidistant and stereographic models, got " +
           std::to_string(l.radius);
    return false;
  } else if (l.radius > diagonal) {
    *err = "\"max_radius\" " + std::to_string(l.radius) + " does not fit the " + std::to_string(l.width) +
           "x" + std::to_string(l.height) + " picture (its diagonal is " +
           std::to_string(static_cast<int>(diagonal)) + " pixels)";
    return false;
  }
  *lens = l;
  return true;
}

bool read_lens_json(const std::string& path, LensParams* lens, std::string* err) {
  std::string text;
  if (!read_text_file(path, &text, err)) return false;
  if (!lens_from_json(text, lens, err)) {
    *err = path + ": " + *err;
    return false;
  }
  return true;
}

bool write_lens_json(const std::string& path, const LensParams& lens, std::string* err) {
  std::ofstream out(path);
  out << lens_to_json(lens);
  out.close();
  // Tested after close(), so a failed open, a failed write and a failed final flush all end up
  // here.
  if (!out) {
    *err = path + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace warpkit
