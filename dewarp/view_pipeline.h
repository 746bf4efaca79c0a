// Private declarations of the view pipeline (grid geometry, mode
// configurations, vector generation, view calls and point mappings); never
// installed, hidden visibility.
#ifndef DEWARP_VIEW_PIPELINE_H
#define DEWARP_VIEW_PIPELINE_H

#include "dewarp.h"
#include "dewarp_internal.h"

#include <stdint.h>

extern "C" {

// Exponent sets of the grid spacings (spacing = 2^(k + 4)). The full set
// serves the horizontal table's columns and both tables' rows; the vertical
// table's columns cannot use 16, so its set starts at 32.
extern const int32_t g_grid_full_set[6];
extern const int32_t g_grid_reduced_set[5];
#define GRID_FULL_SET_LEN 6
#define GRID_REDUCED_SET_LEN 5

// Argument checks shared by the view calls and the point mappings. Each logs
// its refusal under its own name as tag and returns -1, else 0.
int32_t check_call_opening(const char *tag, const char *title, bool addresses_given,
                           const warp_region_t *region);
int32_t check_wallpanor(const char *title, float hor_range);
int32_t check_wallsub_roi(const char *title, const warp_region_t *region, const fpoint_t *roi);
int32_t check_ceilsub_roi(const char *title, const warp_region_t *region, const fpoint_t *roi);
int32_t check_wallsub_angle(const char *title, const warp_region_t *region, const pantilt_angle_t *angle);
int32_t check_ceilsub_angle(const char *title, const warp_region_t *region, const pantilt_angle_t *angle);
int32_t check_desksub_angle(const char *title, const warp_region_t *region, const pantilt_angle_t *angle);
int32_t check_ceilnor(const char *title, float max_angle);
int32_t check_ceilpanor(const char *title, const fraction_t *zoom, float max_angle, float hor_range);

} // extern "C"

// config_output's work: the record cleared and loaded with the region and the
// zooms. A point mapping reads only the fields before the tables and never
// runs the grid steps: with with_tables false only those fields are cleared,
// and the tables and the grid fields after them are left as they are.
void start_record(warp_config_t *cfg, const warp_region_t *region, const fraction_t *ver_zoom,
                  const fraction_t *hor_zoom, bool with_tables);

// A fisheye point on the world sphere: the four outputs of
// fisheye_to_world_func.
struct world_point {
    float x, y, sphere, angle;
};

// The wall sub-region's two uses of its centre's world point: the pan and
// tilt that centre the view on it, and its place in the view (what
// fisheye_to_wallsub gives for the centre).
void wallsub_angles_of_world(const world_point &w, pantilt_angle_t *angle);
void wallsub_view_of_world(float *out_x, float *out_y, const world_point &w, const view_params_t *params);

// What a view call or a point mapping hands its mode's configuration: the
// region and the arguments of the mode (unused ones stay zero). For the
// sub-regions, roi is the caller's ROI point as given (the mode check
// refuses a null one), center and angle the point and angles the
// configuration uses.
struct mode_request {
    const warp_region_t *region;
    orientation_t orientation = ORIENT_EAST;
    float max_angle = 0.0f;
    float hor_range = 0.0f;
    const fpoint_t *roi = nullptr;
    fpoint_t center = {0.0f, 0.0f};
    pantilt_angle_t angle = {0.0f, 0.0f};
    explicit mode_request(const warp_region_t *r) : region(r)
    {}
};

enum mode_id {
    MODE_WALL_NORMAL,
    MODE_WALL_PANORAMA,
    MODE_WALL_SUB,
    MODE_CEIL_NORMAL,
    MODE_CEIL_PANORAMA,
    MODE_CEIL_SUB,
    MODE_DESK_NORMAL,
    MODE_DESK_PANORAMA,
    MODE_DESK_SUB,
    MODE_COUNT
};

// One row per mode: the mode check (after the opening checks of a view call
// or a mapping; logs its refusal and returns -1), the configuration from
// config_output on (with_tables false leaves the record's tables as they
// are), the ROI-to-angle conversion of the sub-regions (null otherwise) and
// whether the mode shows one half of the image chosen by the orientation.
// A mode whose angles and whose view of the centre both start from the
// centre's world point (the wall sub-region) also names those two steps,
// so that a mapping projects its centre once; null for the others (both
// set or neither).
// The sub-regions by angle add their own check of the angles and the step
// from the angles to the ROI point they centre on; a view is made in one
// pass over one record, or (the ceiling and desktop sub-regions) split into
// up to two areas side by side.
enum area_plan { PLAN_ONE_PASS, PLAN_SPLIT_CEILING, PLAN_SPLIT_DESKTOP };

struct view_mode {
    int32_t (*check)(const char *title, const mode_request *q);
    void (*configure)(warp_config_t *cfg, const mode_request *q, bool with_tables);
    void (*roi2angle)(const fpoint_t *center, pantilt_angle_t *angle);
    bool oriented;
    void (*angles_of_world)(const world_point &w, pantilt_angle_t *angle);
    void (*view_of_world)(float *out_x, float *out_y, const world_point &w, const view_params_t *params);
    int32_t (*check_angle)(const char *title, const warp_region_t *region, const pantilt_angle_t *angle);
    void (*angle2roi)(const pantilt_angle_t *angle, fpoint_t *center);
    area_plan plan;
};
extern const view_mode g_view_modes[MODE_COUNT];

// The bodies behind the exported config_ceilnor, config_ceilpanor,
// config_wallsub and config_ceilsub: they fill the record's angles, and
// tangents false (a point mapping) leaves out the tangents no transform of
// the mode reads. Named for what they do, apart from the exported calls.
void fill_ceilnor_angles(warp_config_t *cfg, int32_t max_area, float max_angle, bool tangents);
float fill_ceilpanor_angles(warp_config_t *cfg, int32_t max_area, float max_angle, float hor_range,
                            bool tangents);
void fill_wallsub_angles(warp_config_t *cfg, const fpoint_t *center, const pantilt_angle_t *angle,
                         bool tangents);
void fill_ceilsub_angles(warp_config_t *cfg, const pantilt_angle_t *angle, bool tangents);

// One area of a ceiling or desktop sub-region: its rotation, then the
// sub-region's configuration with the pan that rotation leaves.
void configure_sub_area(warp_config_t *cfg, const pantilt_angle_t *angle, int32_t is_ceiling, bool tangents);

// The ceiling and desktop panoramas' solve: x = factor(u) * y. The grid
// generation recognises it and takes the factor once per column instead of
// once per grid point; both forms share the factor, so the tables agree.
float ceilpanor_column_factor(const view_params_t *params, float target_u);
float ceilpanor_solve_x(const view_params_t *params, view_transform_t to_view, float target_u, float y,
                        float min_x, float max_x);

// The growth rule of update_rect_boundary for the border walk of every view,
// which grows one rectangle by thousands of points. Each bound keeps the
// edges of its tolerance band (the floats dewarp_cmp would form from it),
// so a point inside the rectangle costs four float comparisons; the band is
// formed again only when its bound moves.
struct pipeline_bound {
    float value;
    float above; // a point beyond this compares greater
    float below; // a point beneath this compares less
    void set(float v)
    {
        value = v;
        above = (float)((double)v + DEWARP_EPSILON);
        below = (float)((double)v - DEWARP_EPSILON);
    }
    // The bound rounds to the same whole pixel wherever in its tolerance
    // band the points' order would have left it.
    bool settled() const
    {
        return (above == value && below == value) || round_int(above) == round_int(below);
    }
};

struct pipeline_rect {
    pipeline_bound upper, lower, left, right;
    explicit pipeline_rect(const fpoint_t &first)
    {
        upper.set(first.y);
        lower.set(first.y);
        left.set(first.x);
        right.set(first.x);
    }
    void grow(const fpoint_t &point)
    {
        if (point.x > left.above) {
            if (point.x > right.above)
                right.set(point.x);
        } else if (point.x < left.below) {
            left.set(point.x);
        }
        if (point.y > upper.above) {
            if (point.y > lower.above)
                lower.set(point.y);
        } else if (point.y < upper.below) {
            upper.set(point.y);
        }
    }
};

// A float test against a bound where NaN must count as out of range: the
// tolerant comparison alone would call NaN "equal" to every bound and let it
// through to the geometry.
static inline bool beyond_upper(float v, float bound)
{
    return v != v || dewarp_cmp(v, bound) > 0;
}
static inline bool beyond_lower(float v, float bound)
{
    return v != v || dewarp_cmp(v, bound) < 0;
}

#endif
