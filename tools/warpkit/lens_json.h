// Lens description files: one lens as JSON, the form in which the
// calibration tool hands a lens to the viewer and the studio. One object
// whose members are the fields of dewarp_init_t under their own names:
//
//   projection_mode   0 equidistant, 1 stereographic, 2 look-up table
//                     (also accepted as "equidistant", "stereographic", "lut")
//   max_fov           full field of view in degrees, above 0 and below 360
//   max_radius        image-circle radius in pixels at max_fov / 2
//   pre_main_width    size of the picture the lens belongs to, in pixels
//   pre_main_height
//   lens_center_x     lens centre in that picture, whole pixels
//   lens_center_y
//   focal_length      pixels; needed by the table model, 0 otherwise
//   radius_lut        image radius in whole pixels per whole degree of
//                     incidence 0, 1, 2 .. max_fov / 2 (table model only;
//                     left out, the built-in curve through max_radius)
//
// The lens must fit its picture: the centre on it, the image circle (the
// radius, or the table at max_fov / 2) no larger than its diagonal.
// Other members are ignored, so a file may carry notes of its own.
#pragma once

#include <string>

#include "lens.h"

namespace warpkit {

// The JSON text of a lens, members in the order above, the table ten
// entries a line.
std::string lens_to_json(const LensParams& lens);

// Parses and checks a lens: every member present with a value of its type
// and range, and for the table model a table long enough for max_fov that
// starts at 0 and grows strictly (what the library would otherwise refuse
// later with less context). False with a reason in *err.
bool lens_from_json(const std::string& text, LensParams* lens, std::string* err);

bool read_lens_json(const std::string& path, LensParams* lens, std::string* err);
bool write_lens_json(const std::string& path, const LensParams& lens, std::string* err);

}  // namespace warpkit
