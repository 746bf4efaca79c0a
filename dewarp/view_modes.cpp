// Each view mode configured once: its mode check and its configuration
// calls, shared by the mode's view call and its two point mappings, which
// differ only in how they start the record (the view clears its tables, a
// mapping never reads them) and in what they do with it afterwards. A view
// call also logs every tangent of its angles; a mapping computes only those
// its transforms read.
#include "dewarp.h"
#include "dewarp_internal.h"
#include "view_pipeline.h"

namespace {

int32_t check_none(const char *, const mode_request *)
{
    return 0;
}

int32_t check_wall_panorama(const char *title, const mode_request *q)
{
    return check_wallpanor(title, q->hor_range);
}

int32_t check_wall_sub(const char *title, const mode_request *q)
{
    return check_wallsub_roi(title, q->region, q->roi);
}

int32_t check_tilted_normal(const char *title, const mode_request *q)
{
    return check_ceilnor(title, q->max_angle);
}

int32_t check_tilted_panorama(const char *title, const mode_request *q)
{
    return check_ceilpanor(title, &q->region->zoom, q->max_angle, q->hor_range);
}

int32_t check_tilted_sub(const char *title, const mode_request *q)
{
    return check_ceilsub_roi(title, q->region, q->roi);
}

// Normal views zoom both ways; panoramas take the region's zoom vertically
// only, their horizontal scale being the panorama's width.
void start_zoomed(warp_config_t *cfg, const mode_request *q, bool with_tables)
{
    start_record(cfg, q->region, &q->region->zoom, &q->region->zoom, with_tables);
}

void start_panorama(warp_config_t *cfg, const mode_request *q, bool with_tables)
{
    start_record(cfg, q->region, &q->region->zoom, nullptr, with_tables);
}

void configure_wall_normal(warp_config_t *cfg, const mode_request *q, bool with_tables)
{
    start_zoomed(cfg, q, with_tables);
    config_wallnor(cfg);
}

void configure_wall_panorama(warp_config_t *cfg, const mode_request *q, bool with_tables)
{
    start_panorama(cfg, q, with_tables);
    config_wallpanor(cfg, q->hor_range);
}

void configure_wall_sub(warp_config_t *cfg, const mode_request *q, bool with_tables)
{
    start_zoomed(cfg, q, with_tables);
    config_wallsub_rotate(cfg, &q->center);
    fill_wallsub_angles(cfg, &q->center, &q->angle, with_tables);
}

void configure_ceil_normal(warp_config_t *cfg, const mode_request *q, bool with_tables)
{
    start_zoomed(cfg, q, with_tables);
    config_ceil_rotate(cfg, q->orientation);
    fill_ceilnor_angles(cfg, fisheye_config.ceiling_normal, q->max_angle, with_tables);
}

void configure_desk_normal(warp_config_t *cfg, const mode_request *q, bool with_tables)
{
    start_zoomed(cfg, q, with_tables);
    config_desk_rotate(cfg, q->orientation);
    // The desktop normal view is the ceiling's with the opposite tilt.
    fill_ceilnor_angles(cfg, fisheye_config.desktop_normal, -q->max_angle, with_tables);
}

void configure_ceil_panorama(warp_config_t *cfg, const mode_request *q, bool with_tables)
{
    start_panorama(cfg, q, with_tables);
    config_ceil_rotate(cfg, q->orientation);
    fill_ceilpanor_angles(cfg, fisheye_config.ceiling_panorama, q->max_angle, q->hor_range, with_tables);
}

void configure_desk_panorama(warp_config_t *cfg, const mode_request *q, bool with_tables)
{
    start_panorama(cfg, q, with_tables);
    config_desk_rotate(cfg, q->orientation);
    fill_ceilpanor_angles(cfg, fisheye_config.desktop_panorama, -q->max_angle, q->hor_range, with_tables);
}

// The ceiling and desktop sub-regions as a point mapping sees them: one area
// centred on the roi, also where the view call splits it in two (the view
// call configures its areas itself, with configure_sub_area).
void configure_tilted_sub(warp_config_t *cfg, const mode_request *q, bool with_tables, int32_t is_ceiling)
{
    start_zoomed(cfg, q, with_tables);
    configure_sub_area(cfg, &q->angle, is_ceiling, with_tables);
    cfg->roi_to_left_ratio = 0.5f;
    cfg->roi_to_upper_ratio = 0.5f;
}

void configure_ceil_sub(warp_config_t *cfg, const mode_request *q, bool with_tables)
{
    configure_tilted_sub(cfg, q, with_tables, 1);
}

void configure_desk_sub(warp_config_t *cfg, const mode_request *q, bool with_tables)
{
    configure_tilted_sub(cfg, q, with_tables, 0);
}

} // namespace

void configure_sub_area(warp_config_t *cfg, const pantilt_angle_t *angle, int32_t is_ceiling, bool tangents)
{
    // The rotation may rewrite the pan; the caller's angles stay as given.
    pantilt_angle_t local = *angle;
    config_ceilsub_rotate(cfg, &local, is_ceiling);
    fill_ceilsub_angles(cfg, &local, tangents);
}

const view_mode g_view_modes[MODE_COUNT] = {
    /* MODE_WALL_NORMAL */
    {check_none, configure_wall_normal, nullptr, false, nullptr, nullptr, nullptr, nullptr, PLAN_ONE_PASS},
    /* MODE_WALL_PANORAMA */
    {check_wall_panorama, configure_wall_panorama, nullptr, false, nullptr, nullptr, nullptr, nullptr,
     PLAN_ONE_PASS},
    /* MODE_WALL_SUB */
    {check_wall_sub, configure_wall_sub, config_wallsub_roi2angle, false, wallsub_angles_of_world,
     wallsub_view_of_world, check_wallsub_angle, config_wallsub_angle2roi, PLAN_ONE_PASS},
    /* MODE_CEIL_NORMAL */
    {check_tilted_normal, configure_ceil_normal, nullptr, true, nullptr, nullptr, nullptr, nullptr,
     PLAN_ONE_PASS},
    /* MODE_CEIL_PANORAMA */
    {check_tilted_panorama, configure_ceil_panorama, nullptr, true, nullptr, nullptr, nullptr, nullptr,
     PLAN_ONE_PASS},
    /* MODE_CEIL_SUB */
    {check_tilted_sub, configure_ceil_sub, config_ceilsub_roi2angle, false, nullptr, nullptr,
     check_ceilsub_angle, config_ceilsub_angle2roi, PLAN_SPLIT_CEILING},
    /* MODE_DESK_NORMAL */
    {check_tilted_normal, configure_desk_normal, nullptr, true, nullptr, nullptr, nullptr, nullptr,
     PLAN_ONE_PASS},
    /* MODE_DESK_PANORAMA */
    {check_tilted_panorama, configure_desk_panorama, nullptr, true, nullptr, nullptr, nullptr, nullptr,
     PLAN_ONE_PASS},
    /* MODE_DESK_SUB */
    {check_tilted_sub, configure_desk_sub, config_desksub_roi2angle, false, nullptr, nullptr,
     check_desksub_angle, config_desksub_angle2roi, PLAN_SPLIT_DESKTOP},
};
