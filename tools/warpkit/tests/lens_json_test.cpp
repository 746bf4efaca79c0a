// Lens files: what the writer puts out the reader takes back unchanged, and
// a file the library could not use is refused with the member that is wrong.
#include <gtest/gtest.h>

#include <string>

#include "lens_json.h"

using warpkit::LensParams;

namespace {

// The 96 entries run 0, 5, 10 up to 475, one per degree from the axis, and the refusal test below
// relies on those numbers. The centre (641, 479) is off the middle of 1280x960 and the other
// values differ from one another, so a reader or writer that swapped two members would fail the
// comparison.
LensParams table_lens() {
  LensParams l;
  l.projection = PROJECTION_LOOKUP_TABLE;
  l.fov_deg = 190.5;
  l.radius = 500;
  l.width = 1280;
  l.height = 960;
  l.center_x = 641;
  l.center_y = 479;
  l.focal = 300;
  for (int i = 0; i <= 95; ++i) l.lut.push_back(i * 5);
  return l;
}

}  // namespace

TEST(LensJson, WhatIsWrittenReadsBackAsTheSameLens) {
  const LensParams a = table_lens();
  LensParams b;
  std::string err;
  // Stops the test on failure, since the comparisons below say nothing about a lens that was not
  // filled in.
  ASSERT_TRUE(warpkit::lens_from_json(warpkit::lens_to_json(a), &b, &err)) << err;
  EXPECT_EQ(b.projection, a.projection);
  // The half degree in 190.5 must survive the trip through text; a writer that rounded to whole
  // degrees would fail here.
  EXPECT_DOUBLE_EQ(b.fov_deg, a.fov_deg);
  EXPECT_EQ(b.radius, a.radius);
  EXPECT_EQ(b.width, a.width);
  EXPECT_EQ(b.height, a.height);
  EXPECT_EQ(b.center_x, a.center_x);
  EXPECT_EQ(b.center_y, a.center_y);
  EXPECT_EQ(b.focal, a.focal);
  EXPECT_EQ(b.lut, a.lut);

  // A closed-form lens needs no table, and the model may be named.
  ASSERT_TRUE(
      warpkit::lens_from_json(R"({"projection_mode": "stereographic", "max_fov": 180, "max_radius": 400,
      "pre_main_width": 800, "pre_main_height": 800, "lens_center_x": 400, "lens_center_y": 400,
      "focal_length": 0, "note": "ignored"})",
                              &b, &err))
      << err;
  EXPECT_EQ(b.projection, static_cast<uint32_t>(PROJECTION_STEREOGRAPHIC));
  // b still holds the 96 entries of the round trip, so this also proves that the reader clears an
  // old table instead of leaving it in place.
  EXPECT_TRUE(b.lut.empty());

  // A table lens without its table has the built-in curve through its
  // radius, as the command line's --projection lut without --lut; an image
  // circle larger than the picture's diagonal is no lens for it.
  const std::string closed = R"({"projection_mode": 2, "max_fov": 180, "max_radius": 400,
      "pre_main_width": 800, "pre_main_height": 800, "lens_center_x": 400, "lens_center_y": 400,
      "focal_length": 0})";
  ASSERT_TRUE(warpkit::lens_from_json(closed, &b, &err)) << err;
  // Only the field of view and the radius are set, because the built-in curve is expected to
  // depend on nothing else. The focal length is compared as well: the file says 0, and the reader
  // must end up with the value that fill_builtin_lut leaves.
  warpkit::LensParams builtin;
  builtin.fov_deg = 180;
  builtin.radius = 400;
  warpkit::fill_builtin_lut(&builtin);
  EXPECT_EQ(b.lut, builtin.lut);
  EXPECT_EQ(b.focal, builtin.focal);
  std::string wide = closed;
  // The first "400" in the text is the radius, so the two centre members keep their 400 and only
  // the image circle grows.
  wide.replace(wide.find("400"), 3, "1200");
  EXPECT_FALSE(warpkit::lens_from_json(wide, &b, &err));
  EXPECT_NE(err.find("\"radius_lut\" reaches"), std::string::npos) << err;
  // The first "2," is the projection mode. Without the table kind the table's own complaint no
  // longer comes first, and the radius is measured against the diagonal: the root of 800*800 +
  // 800*800 is about 1131, which is below 1200.
  wide.replace(wide.find("2,"), 2, "0,");
  EXPECT_FALSE(warpkit::lens_from_json(wide, &b, &err));
  EXPECT_NE(err.find("\"max_radius\" 1200 does not fit the 800x800 picture (its diagonal is 1131 pixels)"),
            std::string::npos)
      << err;
}

TEST(LensJson, RefusesWhatTheLibraryCouldNotUse) {
  std::string good = warpkit::lens_to_json(table_lens());
  // Returns a copy of the good text with the first match of from replaced, so a case differs from
  // a valid lens in one place. The match depends on the writer's exact spacing and line breaks; if
  // that layout changes, the check names the text that was not found.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    return s.replace(p, from.size(), to);
  };
  // The words are a part of the message, not all of it. The table cases lean on the writer's
  // layout: the line break before "0, 5," pins the edit to the start of the table, changing 20 to
  // 15 makes degrees 3 and 4 equal, and dropping 470 and 475 leaves 94 of the 96 entries.
  struct Case {
    std::string text;
    const char* says;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[1, 2]", "a lens is a JSON object"},
      {with("\"projection_mode\": 2", "\"projection_mode\": 3"), "\"projection_mode\" must be"},
      {with("\"max_fov\": 190.5", "\"max_fov\": 0"), "\"max_fov\" must be"},
      {with("\"max_radius\": 500,\n", ""), "missing \"max_radius\""},
      {with("\"pre_main_width\": 1280", "\"pre_main_width\": 12.5"),
       "\"pre_main_width\" must be a whole number"},
      {with("\"lens_center_x\": 641", "\"lens_center_x\": \"641\""),
       "\"lens_center_x\" is not a number: \"641\""},
      {with("\"max_fov\": 190.5", "\"max_fov\": 360"), "\"max_fov\" must be degrees above 0 and below 360"},
      {with("\"max_fov\": 190.5", "\"max_fov\": \"NaN\""), "\"max_fov\" is not a number: \"NaN\""},
      {with("\"lens_center_x\": 641", "\"lens_center_x\": 1280"), "the lens centre (1280, "},
      {with("\"focal_length\": 300", "\"focal_length\": 0"), "\"focal_length\" must be above 0"},
      {with("\n    0, 5,", "\n    0, -5,"), "entry 1 is not a radius"},
      {with("\n    0, 5,", "\n    1, 5,"), "must start at 0"},
      {with(" 15, 20,", " 15, 15,"), "degree 4 has 15, degree 3 has 15"},
      {with(", 470, 475\n", "\n"), "has 94 entries; max_fov 190 needs 96"},
  };
  for (const Case& c : cases) {
    // A new lens and message for each case, so that nothing left from the case before can satisfy
    // the checks.
    LensParams l;
    std::string err;
    EXPECT_FALSE(warpkit::lens_from_json(c.text, &l, &err)) << c.says;
    EXPECT_NE(err.find(c.says), std::string::npos) << "wanted: " << c.says << "\ngot: " << err;
  }
}
