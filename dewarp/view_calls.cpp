// The thirteen view calls: check the state and the arguments, configure one
// working record on the stack and let the grid generation fill the caller's
// vector records.
#include "dewarp.h"
#include "dewarp_internal.h"
#include "view_pipeline.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

// The titles are handed to the checks, which put them in brackets in front of the error text, so a
// reworded title changes the log output.
const char k_title_notrans[] = "No Transform";
const char k_title_wallnor[] = "Wall Normal";
const char k_title_wallpanor[] = "Wall Panorama";
const char k_title_wallsub_roi[] = "Wall Subregion by ROI";
const char k_title_wallsub_angle[] = "Wall Subregion by Angle";
const char k_title_ceilnor[] = "Ceiling Normal";
const char k_title_ceilpanor[] = "Ceiling Panorama";
const char k_title_ceilsub_roi[] = "Ceiling Subregion by ROI";
const char k_title_ceilsub_angle[] = "Ceiling Subregion by Angle";
const char k_title_desknor[] = "Desktop Normal";
const char k_title_deskpanor[] = "Desktop Panorama";
const char k_title_desksub_roi[] = "Desktop Subregion by ROI";
const char k_title_desksub_angle[] = "Desktop Subregion by Angle";

int32_t check_transform(const char *title, const warp_region_t *region, const warp_vector_t *vector)
{
    static const char tag[] = "check_transform";
    if (check_call_opening(tag, title, vector && vector->hor_map.addr && vector->ver_map.addr, region) < 0)
        return -1;
    // The records place the area by its offset; an area whose far edge lies
    // beyond what 32 bits hold has no place in any output, whatever the view
    // (summed in 64 bits, so the test itself cannot wrap).
    if ((int64_t)region->output_offset_x + region->output_width > INT32_MAX ||
        (int64_t)region->output_offset_y + region->output_height > INT32_MAX) {
        log_error(tag, "[%s] The warp region [%dx%d] + offset [%dx%d] ends beyond the output's range.\n",
                  title, region->output_width, region->output_height, region->output_offset_x,
                  region->output_offset_y);
        return -1;
    }
    return 0;
}

// Checks the input rectangle of the plain copy against the largest input set for the library. The
// pointer is tested first, then the size, then the position, because each message prints values
// that the earlier test has made available.
int32_t check_notrans(const char *title, const roi_rect_t *roi)
{
    static const char tag[] = "check_notrans";
    if (!roi) {
        log_error(tag, "[%s] Invalid roi parameter.\n", title);
        return -1;
    }
    if (roi->width <= 0 || roi->height <= 0) {
        log_error(tag, "[%s] ROI size [%dx%d] should be greater than zero.\n", title, roi->width,
                  roi->height);
        return -1;
    }
    // Sums in 64 bits: an offset near the int limit must not wrap inside.
    if (roi->offset_x < 0 || roi->offset_y < 0 || (int64_t)roi->offset_x + roi->width > g_max_input.width ||
        (int64_t)roi->offset_y + roi->height > g_max_input.height) {
        log_error(tag, "[%s] ROI [%dx%d] + offset [%dx%d] in pre main is out of pre main buffer [%dx%d]\n",
                  title, roi->width, roi->height, roi->offset_x, roi->offset_y, g_max_input.width,
                  g_max_input.height);
        return -1;
    }
    return 0;
}

// Steps 3 to 6 of the grid pipeline for a view that is one working record.
int32_t one_pass(warp_vector_t *vector, warp_config_t *cfg)
{
    config_fisheye_vectors(cfg);
    config_input(cfg);
    if (config_fisheye_grid(cfg) < 0)
        return -1;
    return create_fisheye_vector(vector, cfg);
}

// The second area of a split sub-region starts from the record as it stood
// before the first area was worked out. Only the fields outside the two
// tables need keeping (the tables are still clear at that point), which
// spares the stack a second 12 KB record.
struct record_snapshot {
    unsigned char head[offsetof(warp_config_t, ver_table)];
    unsigned char mid[offsetof(warp_config_t, hor_table) - offsetof(warp_config_t, ver_table) -
                      sizeof(((warp_config_t *)0)->ver_table)];
    unsigned char tail[sizeof(warp_config_t) - offsetof(warp_config_t, hor_table) -
                       sizeof(((warp_config_t *)0)->hor_table)];
};

// Must run while both tables are still zero, because their contents are not kept and
// restore_record brings them back as zeros. Copying bytes also requires the record to stay a plain
// struct.
void save_record(record_snapshot *s, const warp_config_t *cfg)
{
    const unsigned char *p = (const unsigned char *)cfg;
    const size_t mid_at = offsetof(warp_config_t, ver_table) + sizeof(cfg->ver_table);
    const size_t tail_at = offsetof(warp_config_t, hor_table) + sizeof(cfg->hor_table);
    memcpy(s->head, p, sizeof(s->head));
    memcpy(s->mid, p + mid_at, sizeof(s->mid));
    memcpy(s->tail, p + tail_at, sizeof(s->tail));
}

void restore_record(warp_config_t *cfg, const record_snapshot *s)
{
    unsigned char *p = (unsigned char *)cfg;
    const size_t mid_at = offsetof(warp_config_t, ver_table) + sizeof(cfg->ver_table);
    const size_t tail_at = offsetof(warp_config_t, hor_table) + sizeof(cfg->hor_table);
    memcpy(p, s->head, sizeof(s->head));
    // The first area's grid step has filled the tables by now, so they are cleared again to give
    // the second area the state the first one began with.
    memset(cfg->ver_table, 0, sizeof(cfg->ver_table));
    memcpy(p + mid_at, s->mid, sizeof(s->mid));
    memset(cfg->hor_table, 0, sizeof(cfg->hor_table));
    memcpy(p + tail_at, s->tail, sizeof(s->tail));
}

// Shared by the ceiling and desktop sub-regions, whether given by point or by angle. The split is
// chosen from the angle, confirmed against the output size, and each resulting area then goes
// through its own input, grid and vector steps. Returns the number of records written.
int32_t create_ceilsub_vectors(warp_vector_t *vector, const warp_region_t *region,
                               const pantilt_angle_t *angle, int32_t is_ceiling)
{
    warp_config_t cfg;
    record_snapshot second;
    config_output(&cfg, region, &region->zoom, &region->zoom);
    config_ceilsub_split(&cfg, angle, is_ceiling);
    config_fisheye_vectors(&cfg);

    // The counts are read only now, because config_fisheye_vectors can withdraw the split: a
    // 640-wide region would leave halves of 320, below the minimum of 352, and stays one area.
    int32_t n = cfg.area_rows * cfg.area_cols;
    if (n <= 0)
        return 0;
    if (n > 2)
        n = 2;
    if (n == 2) {
        // Each pass below handles a single area, so the count drops to one before the snapshot is
        // taken and the second pass inherits it. Without a split the snapshot is neither filled
        // nor read.
        cfg.area_cols = 1;
        save_record(&second, &cfg);
    }

    int32_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i == 1) {
            // The right area starts where the left one ends, at the roi.
            restore_record(&cfg, &second);
            // output_width is already the width of one half. For a 1024-wide region at offset 0,
            // the right area starts at 512. The left pass ran with a ratio of 1, its right edge on
            // the roi; 0 puts the left edge of this one there.
            cfg.output_offset_x += cfg.output_width;
            cfg.roi_to_left_ratio = 0.0f;
        }
        // The angle is const and serves both passes, so the second area starts from the requested
        // direction and not from anything the first pass derived.
        configure_sub_area(&cfg, angle, is_ceiling, true);
        config_input(&cfg);
        if (config_fisheye_grid(&cfg) < 0)
            return -1;
        // Records are packed one after another, so a split view fills vector[0] and vector[1], and
        // the caller's array must have room for two. If the second area fails, the call returns -1
        // although the first record is already written.
        const int32_t written = create_fisheye_vector(&vector[total], &cfg);
        if (written < 0)
            return -1;
        total += written;
    }
    return total;
}

// Every warp view, one body: the opening check, the mode's check (of the
// angles, for a sub-region given by them), the sub-region's angle or ROI
// output before any grid work, then the mode's plan: one pass over the
// record its configuration fills, or the ceiling's or desktop's split.
// by_angle: the view is given by angle, the caller's pan and tilt (never
// modified; the check refuses a null one). angle_out and roi_out may be null.
int32_t make_view(mode_id id, const char *title, mode_request *q, bool by_angle, const pantilt_angle_t *angle,
                  warp_vector_t *vector, pantilt_angle_t *angle_out, fpoint_t *roi_out)
{
    const view_mode &m = g_view_modes[id];
    if (check_transform(title, q->region, vector) < 0)
        return -1;
    if ((by_angle ? m.check_angle(title, q->region, angle) : m.check(title, q)) < 0)
        return -1;
    if (by_angle) {
        q->angle = *angle;
        // A split view works from the angles alone: its ROI point is found
        // only for a caller who asks for it.
        if (m.plan == PLAN_ONE_PASS || roi_out) {
            m.angle2roi(&q->angle, &q->center);
            if (roi_out)
                *roi_out = q->center;
        }
    } else if (m.roi2angle) {
        q->center = *q->roi;
        m.roi2angle(&q->center, &q->angle);
        if (angle_out)
            *angle_out = q->angle;
    }
    if (m.plan != PLAN_ONE_PASS)
        return create_ceilsub_vectors(vector, q->region, &q->angle, m.plan == PLAN_SPLIT_CEILING ? 1 : 0);
    warp_config_t cfg;
    m.configure(&cfg, q, true);
    return one_pass(vector, &cfg);
}

} // namespace

extern "C" {

// The ROI becomes the input rectangle and the region the output rectangle, and the region's zoom
// is not used. The opening check still demands map buffers, yet their addresses are cleared from
// the record afterwards, so a caller that reuses the record must set them again.
DEWARP_API int32_t fisheye_no_transform(const warp_region_t *region, const roi_rect_t *roi,
                                        warp_vector_t *vector)
{
    const char *title = k_title_notrans;
    if (check_transform(title, region, vector) < 0 || check_notrans(title, roi) < 0)
        return -1;
    // A plain copy needs no tables: the engine is told so by null maps.
    memset(vector, 0, sizeof(*vector));
    vector->input_width = roi->width;
    vector->input_height = roi->height;
    vector->input_offset_x = roi->offset_x;
    vector->input_offset_y = roi->offset_y;
    vector->output_width = region->output_width;
    vector->output_height = region->output_height;
    vector->output_offset_x = region->output_offset_x;
    vector->output_offset_y = region->output_offset_y;
    return 1;
}

DEWARP_API int32_t fisheye_wall_normal(const warp_region_t *region, warp_vector_t *vector)
{
    mode_request q(region);
    return make_view(MODE_WALL_NORMAL, k_title_wallnor, &q, false, nullptr, vector, nullptr, nullptr);
}

DEWARP_API int32_t fisheye_wall_panorama(const warp_region_t *region, warp_vector_t *vector, float hor_range)
{
    mode_request q(region);
    q.hor_range = hor_range;
    return make_view(MODE_WALL_PANORAMA, k_title_wallpanor, &q, false, nullptr, vector, nullptr, nullptr);
}

DEWARP_API int32_t fisheye_wall_subregion_roi(const warp_region_t *region, const fpoint_t *roi,
                                              warp_vector_t *vector, pantilt_angle_t *angle_out)
{
    mode_request q(region);
    q.roi = roi;
    return make_view(MODE_WALL_SUB, k_title_wallsub_roi, &q, false, nullptr, vector, angle_out, nullptr);
}

DEWARP_API int32_t fisheye_wall_subregion_angle(const warp_region_t *region, const pantilt_angle_t *angle,
                                                warp_vector_t *vector, fpoint_t *roi_out)
{
    mode_request q(region);
    return make_view(MODE_WALL_SUB, k_title_wallsub_angle, &q, true, angle, vector, nullptr, roi_out);
}

DEWARP_API int32_t fisheye_ceiling_normal(const warp_region_t *region, orientation_t orientation,
                                          warp_vector_t *vector, float max_angle)
{
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    return make_view(MODE_CEIL_NORMAL, k_title_ceilnor, &q, false, nullptr, vector, nullptr, nullptr);
}

DEWARP_API int32_t fisheye_ceiling_panorama(const warp_region_t *region, orientation_t orientation,
                                            warp_vector_t *vector, float max_angle, float hor_range)
{
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    q.hor_range = hor_range;
    return make_view(MODE_CEIL_PANORAMA, k_title_ceilpanor, &q, false, nullptr, vector, nullptr, nullptr);
}

DEWARP_API int32_t fisheye_ceiling_subregion_roi(const warp_region_t *region, const fpoint_t *roi,
                                                 warp_vector_t *vector, pantilt_angle_t *angle_out)
{
    mode_request q(region);
    q.roi = roi;
    return make_view(MODE_CEIL_SUB, k_title_ceilsub_roi, &q, false, nullptr, vector, angle_out, nullptr);
}

DEWARP_API int32_t fisheye_ceiling_subregion_angle(const warp_region_t *region, const pantilt_angle_t *angle,
                                                   warp_vector_t *vector, fpoint_t *roi_out)
{
    mode_request q(region);
    return make_view(MODE_CEIL_SUB, k_title_ceilsub_angle, &q, true, angle, vector, nullptr, roi_out);
}

DEWARP_API int32_t fisheye_desktop_normal(const warp_region_t *region, orientation_t orientation,
                                          warp_vector_t *vector, float max_angle)
{
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    return make_view(MODE_DESK_NORMAL, k_title_desknor, &q, false, nullptr, vector, nullptr, nullptr);
}

DEWARP_API int32_t fisheye_desktop_panorama(const warp_region_t *region, orientation_t orientation,
                                            warp_vector_t *vector, float max_angle, float hor_range)
{
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    q.hor_range = hor_range;
    return make_view(MODE_DESK_PANORAMA, k_title_deskpanor, &q, false, nullptr, vector, nullptr, nullptr);
}

DEWARP_API int32_t fisheye_desktop_subregion_roi(const warp_region_t *region, const fpoint_t *roi,
                                                 warp_vector_t *vector, pantilt_angle_t *angle_out)
{
    mode_request q(region);
    q.roi = roi;
    return make_view(MODE_DESK_SUB, k_title_desksub_roi, &q, false, nullptr, vector, angle_out, nullptr);
}

DEWARP_API int32_t fisheye_desktop_subregion_angle(const warp_region_t *region, const pantilt_angle_t *angle,
                                                   warp_vector_t *vector, fpoint_t *roi_out)
{
    mode_request q(region);
    return make_view(MODE_DESK_SUB, k_title_desksub_angle, &q, true, angle, vector, nullptr, roi_out);
}

} // extern "C"
