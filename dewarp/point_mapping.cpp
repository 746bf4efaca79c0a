// Point mapping between a view's output and the fisheye image, for the nine
// warp views. Each call configures the same working record as its view call
// but maps a single point instead of building grids.
#include "dewarp.h"
#include "dewarp_internal.h"
#include "view_kernels.h"
#include "view_pipeline.h"

#include <type_traits>

namespace {

int32_t check_point_mapping(const char *title, const warp_region_t *region, const fpoint_t *in,
                            const fpoint_t *out)
{
    return check_call_opening("check_point_mapping", title, in && out, region);
}

// Only the far edges are refused: points left of or above the region map
// to where the view's geometry puts them.
int32_t check_point_mapping_to_fisheye(const char *title, const warp_region_t *region, const fpoint_t *point)
{
    if (beyond_upper(point->x, (float)region->output_width) ||
        beyond_upper(point->y, (float)region->output_height)) {
        log_error("check_point_mapping_to_fisheye",
                  "[%s] The point (%f, %f) is out of the warp region [%dx%d].\n", title, point->x, point->y,
                  region->output_width, region->output_height);
        return -1;
    }
    return 0;
}

int32_t check_point_mapping_to_target(const char *title, const fpoint_t *point)
{
    const float r2 = point->x * point->x + point->y * point->y;
    if (beyond_upper(r2, g_radius_pi_div_2 * g_radius_pi_div_2)) {
        log_error("check_point_mapping_to_target",
                  "[%s] The point (%f, %f) is is out of 90 degree circle radius [%f].\n", title, point->x,
                  point->y, g_radius_pi_div_2);
        return -1;
    }
    return 0;
}

// A ceiling or desktop normal view or panorama shows one half of the image;
// a point of the other half has no place in it.
int32_t check_point_mapping_orient(const char *title, orientation_t orientation, const fpoint_t *point)
{
    static const char tag[] = "check_point_mapping_orient";
    const float x = point->x, y = point->y;
    const char *fmt = nullptr;
    switch (orientation) {
    case ORIENT_EAST:
        if (beyond_lower(x, 0.0f))
            fmt = "[%s] Point (%f, %f) in fisheye is not in EAST.\n";
        break;
    case ORIENT_NORTH:
        if (beyond_upper(y, 0.0f))
            fmt = "[%s] Point (%f, %f) in fisheye is not in NORTH.\n";
        break;
    case ORIENT_WEST:
        if (beyond_upper(x, 0.0f))
            fmt = "[%s] Point (%f, %f) in fisheye is not in WEST.\n";
        break;
    case ORIENT_SOUTH:
        if (beyond_lower(y, 0.0f))
            fmt = "[%s] Point (%f, %f) in fisheye is not in SOUTH.\n";
        break;
    default:
        log_error(tag, "[%s] Unknown orientation %d.\n", title, (int)orientation);
        return -1;
    }
    if (fmt) {
        log_error(tag, fmt, title, x, y);
        return -1;
    }
    return 0;
}

// Where the output is placed in view coordinates: around the roi, at the
// record's ratios.
// (rx, ry) is the roi in view coordinates.
fpoint_t place_output(warp_config_t *w, const char *tag, float rx, float ry)
{
    fpoint_t ul;
    ul.x = rx - (float)w->output_width * w->roi_to_left_ratio;
    ul.y = ry - (float)w->output_height * w->roi_to_upper_ratio;
    w->output_upper_left = ul;
    log_debug(tag,
              "output_roi (%f, %f), roi_to_left_ratio %f, roi_to_upper_ratio %f => "
              "output_upper_left (%f, %f)\n",
              rx, ry, w->roi_to_left_ratio, w->roi_to_upper_ratio, ul.x, ul.y);
    return ul;
}

// The roi in view coordinates, where configure_mapping has not given it.
inline void roi_view(warp_config_t *w, bool known, float *rx, float *ry)
{
    if (!known)
        w->to_view(rx, ry, w->roi, &w->params);
}

// A mapping's per-record part, worked out once however many points it maps:
// the roi in view coordinates and where the output's corner lies in them.
struct mapping_frame {
    float rx, ry;
    fpoint_t ul;
};

// (rx, ry): the roi in view coordinates if known, else found here.
mapping_frame frame_mapping(warp_config_t *w, const char *tag, bool known, float rx, float ry)
{
    roi_view(w, known, &rx, &ry);
    mapping_frame f;
    f.rx = rx;
    f.ry = ry;
    f.ul = place_output(w, tag, rx, ry);
    return f;
}

// Stands for the record's own transforms, called through its pointers: the
// path of a lens the library does not know as one of its models.
struct recorded_transform {};

// K output points to the fisheye: the per-point part of the mapping, the
// same body for a single call (K = 1) and for the points of a batch, with
// the view's transform V over the lens model M inlined.
template <class V, class M, int K>
inline void lanes_to_fisheye(const warp_config_t *w, const mapping_frame &f, const fpoint_t *in,
                             fpoint_t *out)
{
    float px[K], py[K], fx[K], fy[K];
    LENS_LANES
    {
        px[k] = dewarp_scale(&w->hor_zoom, f.ul.x + in[k].x, f.rx);
        py[k] = dewarp_scale(&w->ver_zoom, f.ul.y + in[k].y, f.ry);
    }
    if constexpr (std::is_same<V, recorded_transform>::value) {
        LENS_LANES
        {
            fx[k] = fy[k] = 0.0f;
            w->to_fisheye(&fx[k], &fy[k], {px[k], py[k]}, &w->params);
        }
    } else {
        V::template to_fisheye<M, K>(px, py, fx, fy, &w->params);
    }
    const uint32_t flags = w->rotate_flip;
    LENS_LANES
    {
        // From the view's rotated frame back to the lens's own.
        float x = fx[k], y = fy[k];
        if (flags & ROTATE_HFLIP)
            x = -x;
        if (flags & ROTATE_VFLIP)
            y = -y;
        if (flags & ROTATE_90) {
            const float t = x;
            x = y;
            y = -t;
        }
        // Like the transforms themselves: a point on the horizon arrives as
        // the largest float of its sign, never as infinity or NaN.
        out[k].x = dewarp_stored(x);
        out[k].y = dewarp_stored(y);
    }
}

// K fisheye points to the view: the per-point part of the other direction.
template <class V, class M, int K>
inline void lanes_to_target(const warp_config_t *w, const mapping_frame &f, const fpoint_t *in, fpoint_t *out)
{
    float px[K], py[K], vx[K], vy[K];
    const uint32_t flags = w->rotate_flip;
    LENS_LANES
    {
        float x = in[k].x, y = in[k].y;
        if (flags & ROTATE_90) {
            const float t = x;
            x = -y;
            y = t;
        }
        if (flags & ROTATE_VFLIP)
            y = -y;
        if (flags & ROTATE_HFLIP)
            x = -x;
        px[k] = x;
        py[k] = y;
    }
    if constexpr (std::is_same<V, recorded_transform>::value) {
        LENS_LANES
        {
            vx[k] = vy[k] = 0.0f;
            w->to_view(&vx[k], &vy[k], {px[k], py[k]}, &w->params);
        }
    } else {
        V::template to_view<M, K>(px, py, vx, vy, &w->params);
    }
    LENS_LANES
    {
        const float x = dewarp_descale(&w->hor_zoom, vx[k], f.rx);
        const float y = dewarp_descale(&w->ver_zoom, vy[k], f.ry);
        // The zoom and the placement can still overflow a horizon point's
        // largest float; it stays the largest float of its sign.
        out[k].x = dewarp_stored(x - f.ul.x);
        out[k].y = dewarp_stored(y - f.ul.y);
    }
}

// What a batch's loop needs besides its points: the record, its frame, and
// the bounds of the per-point checks, formed once.
struct batch_job {
    const char *title;
    const mode_request *q;
    const view_mode *m;
    const warp_config_t *cfg;
    mapping_frame f;
    const fpoint_t *in;
    fpoint_t *out;
    pantilt_angle_t *angle_out;
    int32_t *status;
    int32_t count;
    float beyond_x, beyond_y; // to the fisheye: the region's far edges
    float beyond_r2;          // to the view: the 90-degree circle's
};

// Points accepted by their checks wait in groups of this many and are mapped
// side by side; the rest of a batch (fewer than that) one by one. Each point
// is a chain of dependent divisions, square roots and libm calls, longer
// than the processor looks ahead: eight chains interleaved keep its units
// busy (on the build host a third less time per point than four).
const int kLanes = 8;

// A point of a to-fisheye batch passes the single call's point check, or is
// refused (and logged) by that check itself.
inline bool accept_to_fisheye(const batch_job &j, int32_t i)
{
    const fpoint_t q = j.in[i];
    if (q.x <= j.beyond_x && q.y <= j.beyond_y)
        return true;
    check_point_mapping_to_fisheye(j.title, j.q->region, &j.in[i]);
    return false;
}

// The same for a fisheye point to the view, with the orientation check of
// the modes that show one half of the image.
inline bool accept_to_target(const batch_job &j, int32_t i)
{
    const fpoint_t q = j.in[i];
    const float r2 = q.x * q.x + q.y * q.y;
    if (!(r2 <= j.beyond_r2)) {
        check_point_mapping_to_target(j.title, &j.in[i]);
        return false;
    }
    return !(j.m->oriented && check_point_mapping_orient(j.title, j.q->orientation, &q) < 0);
}

using lanes_fn = void (*)(const warp_config_t *, const mapping_frame &, const fpoint_t *, fpoint_t *);

// A batch's loop: each point's checks, then the accepted points kLanes at a
// time through wide, the rest through one; a mapped point's output (and
// angles, where asked) and status written as the single call would.
template <bool (*accept)(const batch_job &, int32_t), lanes_fn wide, lanes_fn one>
int32_t run_batch(const batch_job &j)
{
    const bool with_angles = j.angle_out && j.m->roi2angle;
    fpoint_t p[kLanes], r[kLanes];
    int32_t idx[kLanes];
    int32_t mapped = 0;
    auto finish = [&](int n) {
        for (int k = 0; k < n; ++k) {
            const int32_t i = idx[k];
            j.out[i] = r[k];
            if (with_angles)
                j.m->roi2angle(&r[k], &j.angle_out[i]);
            j.status[i] = 0;
        }
        mapped += n;
    };
    int n = 0;
    for (int32_t i = 0; i < j.count; ++i) {
        if (!accept(j, i)) {
            j.status[i] = -1;
            continue;
        }
        p[n] = j.in[i];
        idx[n++] = i;
        if (n == kLanes) {
            wide(j.cfg, j.f, p, r);
            finish(n);
            n = 0;
        }
    }
    for (int k = 0; k < n; ++k)
        one(j.cfg, j.f, &p[k], &r[k]);
    finish(n);
    return mapped;
}

// A batch's loop for a direction, a transform V and a lens model M. The
// few points left after the last full group take the single call's way,
// through the record's pointers: one kernel fewer for every transform and
// model, which halves what the batches add to the library.
using batch_runner = int32_t (*)(const batch_job &);

template <class V, class M, bool to_fisheye> batch_runner batch_of()
{
    if (to_fisheye)
        return run_batch<accept_to_fisheye, lanes_to_fisheye<V, M, kLanes>,
                         lanes_to_fisheye<recorded_transform, lens::installed, 1>>;
    return run_batch<accept_to_target, lanes_to_target<V, M, kLanes>,
                     lanes_to_target<recorded_transform, lens::installed, 1>>;
}

template <class V, bool to_fisheye> batch_runner batch_for_lens(lens::kind kind)
{
    switch (kind) {
    case lens::KIND_EQUIDISTANT:
        return batch_of<V, lens::equidistant, to_fisheye>();
    case lens::KIND_STEREOGRAPHIC:
        return batch_of<V, lens::stereographic, to_fisheye>();
    case lens::KIND_TABLE:
        return batch_of<V, lens::table, to_fisheye>();
    default:
        return batch_of<recorded_transform, lens::installed, to_fisheye>();
    }
}

// The loop for the transform the configuration installed (t, one of the
// exported transforms of that direction) over the installed lens model,
// resolved once per batch: the per-point work then makes no call through
// the record's or the lens's pointers. A single call maps its one point
// through those pointers instead, which costs it less than finding the
// loop: the same kernels, one lane wide.
template <bool to_fisheye> batch_runner batch_for(view_transform_t t)
{
    const lens::kind kind = lens::installed_kind();
    if (t == (to_fisheye ? wallnor_to_fisheye : fisheye_to_wallnor))
        return batch_for_lens<view::wall_normal, to_fisheye>(kind);
    if (t == (to_fisheye ? wallpanor_to_fisheye : fisheye_to_wallpanor))
        return batch_for_lens<view::wall_panorama, to_fisheye>(kind);
    if (t == (to_fisheye ? wallsub_to_fisheye : fisheye_to_wallsub))
        return batch_for_lens<view::wall_sub, to_fisheye>(kind);
    if (t == (to_fisheye ? ceilnor_to_fisheye : fisheye_to_ceilnor))
        return batch_for_lens<view::ceiling_normal, to_fisheye>(kind);
    if (t == (to_fisheye ? ceilsub_to_fisheye : fisheye_to_ceilsub))
        return batch_for_lens<view::ceiling_sub, to_fisheye>(kind);
    if (t == (to_fisheye ? ceilpanor_to_fisheye : fisheye_to_ceilpanor))
        return batch_for_lens<view::ceiling_panorama, to_fisheye>(kind);
    return batch_for_lens<recorded_transform, to_fisheye>(lens::KIND_OTHER);
}

int32_t to_fisheye_checks(const char *title, const warp_region_t *region, const fpoint_t *in,
                          const fpoint_t *out)
{
    if (check_point_mapping(title, region, in, out) < 0)
        return -1;
    return check_point_mapping_to_fisheye(title, region, in);
}

int32_t to_target_checks(const char *title, const warp_region_t *region, const fpoint_t *in,
                         const fpoint_t *out)
{
    if (check_point_mapping(title, region, in, out) < 0)
        return -1;
    return check_point_mapping_to_target(title, in);
}

// The two directions of every mode: the opening and point checks, the
// orientation check of the modes that show one half of the image, the mode
// check, the configuration and the routine. Outputs are written only on
// success. A sub-region's angles are those of its ROI point; the to-fisheye
// direction can also give the angles that would centre a sub-region on the
// mapped point.
// A mapping's record: its sub-region centred on the ROI point with that
// point's angles, and no tables.
// True when it also gave (rx, ry), the roi in view coordinates: the wall
// sub-region takes them from the world point its angles came from instead
// of projecting the roi again. The others leave them to the routine, which
// projects the roi where it always did. Inlined into both directions:
// called out of line it costs more than the projection it saves. The two
// coordinates stay apart: packed into one point they would be read back as
// one word just after two separate stores, which the processor cannot
// forward.
__attribute__((always_inline)) inline bool configure_mapping(const view_mode &m, mode_request *q,
                                                             warp_config_t *cfg, float *rx, float *ry)
{
    if (m.view_of_world) {
        q->center = *q->roi;
        world_point w;
        fisheye_to_world_func(&w.x, &w.y, &w.sphere, &w.angle, q->center);
        m.angles_of_world(w, &q->angle);
        m.configure(cfg, q, false);
        m.view_of_world(rx, ry, w, &cfg->params);
        return true;
    }
    if (m.roi2angle) {
        q->center = *q->roi;
        m.roi2angle(&q->center, &q->angle);
    }
    m.configure(cfg, q, false);
    return false;
}

int32_t map_to_fisheye(mode_id id, const char *title, mode_request *q, const fpoint_t *in, fpoint_t *out,
                       pantilt_angle_t *angle_out)
{
    const view_mode &m = g_view_modes[id];
    if (to_fisheye_checks(title, q->region, in, out) < 0 || m.check(title, q) < 0)
        return -1;
    warp_config_t cfg;
    float rx = 0.0f, ry = 0.0f;
    const bool known = configure_mapping(m, q, &cfg, &rx, &ry);
    const mapping_frame f = frame_mapping(&cfg, "mapping_point_to_fisheye", known, rx, ry);
    fpoint_t r;
    lanes_to_fisheye<recorded_transform, lens::installed, 1>(&cfg, f, in, &r);
    *out = r;
    if (angle_out && m.roi2angle)
        m.roi2angle(&r, angle_out);
    return 0;
}

int32_t map_to_target(mode_id id, const char *title, mode_request *q, const fpoint_t *in, fpoint_t *out)
{
    const view_mode &m = g_view_modes[id];
    if (to_target_checks(title, q->region, in, out) < 0 ||
        (m.oriented && check_point_mapping_orient(title, q->orientation, in) < 0) || m.check(title, q) < 0)
        return -1;
    warp_config_t cfg;
    float rx = 0.0f, ry = 0.0f;
    const bool known = configure_mapping(m, q, &cfg, &rx, &ry);
    const mapping_frame f = frame_mapping(&cfg, "mapping_point_to_target", known, rx, ry);
    fpoint_t r;
    lanes_to_target<recorded_transform, lens::installed, 1>(&cfg, f, in, &r);
    *out = r;
    return 0;
}

// A batch: the opening check (with the status array and a count that is
// not negative), the mode check and the configuration once, then each
// point's own checks and its mapping, the body of the single call. A point
// the single call would refuse gets status -1, logged as that call logs it,
// and keeps its output as it was; a batch refused as a whole writes no
// output and sets every status it can to -1.
int32_t open_batch(const char *title, const warp_region_t *region, const fpoint_t *in, const fpoint_t *out,
                   int32_t *status, int32_t count)
{
    if (check_call_opening("check_point_mapping", title, in && out && status, region) < 0)
        return -1;
    if (count < 0) {
        log_error("check_point_mapping", "[%s] Point count [%d] cannot be negative.\n", title, (int)count);
        return -1;
    }
    return 0;
}

int32_t refuse_batch(int32_t *status, int32_t count)
{
    if (status)
        for (int32_t i = 0; i < count; ++i)
            status[i] = -1;
    return -1;
}

int32_t map_to_fisheye_batch(mode_id id, const char *title, mode_request *q, const fpoint_t *in,
                             fpoint_t *out, pantilt_angle_t *angle_out, int32_t *status, int32_t count)
{
    const view_mode &m = g_view_modes[id];
    if (open_batch(title, q->region, in, out, status, count) < 0 || m.check(title, q) < 0)
        return refuse_batch(status, count);
    warp_config_t cfg;
    float rx = 0.0f, ry = 0.0f;
    const bool known = configure_mapping(m, q, &cfg, &rx, &ry);
    batch_job j = {
        title, q,    &m,        &cfg,   frame_mapping(&cfg, "mapping_point_to_fisheye", known, rx, ry),
        in,    out,  angle_out, status, count,
        0.0f,  0.0f, 0.0f};
    // The point check's bounds once for the batch; a point beyond them is
    // refused (and logged) by the check itself.
    j.beyond_x = (float)((double)(float)q->region->output_width + DEWARP_EPSILON);
    j.beyond_y = (float)((double)(float)q->region->output_height + DEWARP_EPSILON);
    return batch_for<true>(cfg.to_fisheye)(j);
}

int32_t map_to_target_batch(mode_id id, const char *title, mode_request *q, const fpoint_t *in, fpoint_t *out,
                            int32_t *status, int32_t count)
{
    const view_mode &m = g_view_modes[id];
    if (open_batch(title, q->region, in, out, status, count) < 0 || m.check(title, q) < 0)
        return refuse_batch(status, count);
    warp_config_t cfg;
    float rx = 0.0f, ry = 0.0f;
    const bool known = configure_mapping(m, q, &cfg, &rx, &ry);
    batch_job j = {
        title, q,    &m,      &cfg,   frame_mapping(&cfg, "mapping_point_to_target", known, rx, ry),
        in,    out,  nullptr, status, count,
        0.0f,  0.0f, 0.0f};
    // The 90-degree circle's bound once for the batch, as the point check
    // forms it; a point beyond it is refused (and logged) by the check.
    j.beyond_r2 = (float)((double)(g_radius_pi_div_2 * g_radius_pi_div_2) + DEWARP_EPSILON);
    return batch_for<false>(cfg.to_view)(j);
}

} // namespace

extern "C" {

/* ---- output point to fisheye point ---- */

DEWARP_API int32_t point_mapping_wall_normal_to_fisheye(const warp_region_t *region, const fpoint_t *in,
                                                        fpoint_t *out)
{
    static const char title[] = "Point Mapping Wall Normal to Fisheye";
    mode_request q(region);
    return map_to_fisheye(MODE_WALL_NORMAL, title, &q, in, out, nullptr);
}

DEWARP_API int32_t point_mapping_wall_panorama_to_fisheye(const warp_region_t *region, const fpoint_t *in,
                                                          fpoint_t *out, float hor_range)
{
    static const char title[] = "Point Mapping Wall Panorama to Fisheye";
    mode_request q(region);
    q.hor_range = hor_range;
    return map_to_fisheye(MODE_WALL_PANORAMA, title, &q, in, out, nullptr);
}

DEWARP_API int32_t point_mapping_wall_subregion_to_fisheye(const warp_region_t *region, const fpoint_t *roi,
                                                           const fpoint_t *in, fpoint_t *out,
                                                           pantilt_angle_t *angle_out)
{
    static const char title[] = "Point Mapping Wall Subregion to Fisheye";
    mode_request q(region);
    q.roi = roi;
    return map_to_fisheye(MODE_WALL_SUB, title, &q, in, out, angle_out);
}

DEWARP_API int32_t point_mapping_ceiling_normal_to_fisheye(const warp_region_t *region,
                                                           orientation_t orientation, const fpoint_t *in,
                                                           fpoint_t *out, float max_angle)
{
    static const char title[] = "Point Mapping Ceiling Normal to Fisheye";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    return map_to_fisheye(MODE_CEIL_NORMAL, title, &q, in, out, nullptr);
}

DEWARP_API int32_t point_mapping_ceiling_panorama_to_fisheye(const warp_region_t *region,
                                                             orientation_t orientation, const fpoint_t *in,
                                                             fpoint_t *out, float max_angle, float hor_range)
{
    static const char title[] = "Point Mapping Ceiling Panorama to Fisheye";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    q.hor_range = hor_range;
    return map_to_fisheye(MODE_CEIL_PANORAMA, title, &q, in, out, nullptr);
}

DEWARP_API int32_t point_mapping_ceiling_subregion_to_fisheye(const warp_region_t *region,
                                                              const fpoint_t *roi, const fpoint_t *in,
                                                              fpoint_t *out, pantilt_angle_t *angle_out)
{
    static const char title[] = "Point Mapping Ceiling Subregion to Fisheye";
    mode_request q(region);
    q.roi = roi;
    return map_to_fisheye(MODE_CEIL_SUB, title, &q, in, out, angle_out);
}

DEWARP_API int32_t point_mapping_desktop_normal_to_fisheye(const warp_region_t *region,
                                                           orientation_t orientation, const fpoint_t *in,
                                                           fpoint_t *out, float max_angle)
{
    static const char title[] = "Point Mapping Desktop Normal to Fisheye";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    return map_to_fisheye(MODE_DESK_NORMAL, title, &q, in, out, nullptr);
}

DEWARP_API int32_t point_mapping_desktop_panorama_to_fisheye(const warp_region_t *region,
                                                             orientation_t orientation, const fpoint_t *in,
                                                             fpoint_t *out, float max_angle, float hor_range)
{
    static const char title[] = "Point Mapping Desktop Panorama to Fisheye";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    q.hor_range = hor_range;
    return map_to_fisheye(MODE_DESK_PANORAMA, title, &q, in, out, nullptr);
}

DEWARP_API int32_t point_mapping_desktop_subregion_to_fisheye(const warp_region_t *region,
                                                              const fpoint_t *roi, const fpoint_t *in,
                                                              fpoint_t *out, pantilt_angle_t *angle_out)
{
    static const char title[] = "Point Mapping Desktop Subregion to Fisheye";
    mode_request q(region);
    q.roi = roi;
    return map_to_fisheye(MODE_DESK_SUB, title, &q, in, out, angle_out);
}

/* ---- fisheye point to output point ---- */

DEWARP_API int32_t point_mapping_fisheye_to_wall_normal(const warp_region_t *region, const fpoint_t *in,
                                                        fpoint_t *out)
{
    static const char title[] = "Point Mapping Fisheye to Wall Normal";
    mode_request q(region);
    return map_to_target(MODE_WALL_NORMAL, title, &q, in, out);
}

DEWARP_API int32_t point_mapping_fisheye_to_wall_panorama(const warp_region_t *region, const fpoint_t *in,
                                                          fpoint_t *out, float hor_range)
{
    static const char title[] = "Point Mapping Fisheye to Wall Panorama";
    mode_request q(region);
    q.hor_range = hor_range;
    return map_to_target(MODE_WALL_PANORAMA, title, &q, in, out);
}

DEWARP_API int32_t point_mapping_fisheye_to_wall_subregion(const warp_region_t *region, const fpoint_t *roi,
                                                           const fpoint_t *in, fpoint_t *out)
{
    static const char title[] = "Point Mapping Fisheye to Wall Subregion";
    mode_request q(region);
    q.roi = roi;
    return map_to_target(MODE_WALL_SUB, title, &q, in, out);
}

DEWARP_API int32_t point_mapping_fisheye_to_ceiling_normal(const warp_region_t *region,
                                                           orientation_t orientation, const fpoint_t *in,
                                                           fpoint_t *out, float max_angle)
{
    static const char title[] = "Point Mapping Fisheye to Ceiling Normal";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    return map_to_target(MODE_CEIL_NORMAL, title, &q, in, out);
}

DEWARP_API int32_t point_mapping_fisheye_to_ceiling_panorama(const warp_region_t *region,
                                                             orientation_t orientation, const fpoint_t *in,
                                                             fpoint_t *out, float max_angle, float hor_range)
{
    static const char title[] = "Point Mapping Fisheye to Ceiling Panorama";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    q.hor_range = hor_range;
    return map_to_target(MODE_CEIL_PANORAMA, title, &q, in, out);
}

DEWARP_API int32_t point_mapping_fisheye_to_ceiling_subregion(const warp_region_t *region,
                                                              const fpoint_t *roi, const fpoint_t *in,
                                                              fpoint_t *out)
{
    static const char title[] = "Point Mapping Fisheye to Ceiling Subregion";
    mode_request q(region);
    q.roi = roi;
    return map_to_target(MODE_CEIL_SUB, title, &q, in, out);
}

DEWARP_API int32_t point_mapping_fisheye_to_desktop_normal(const warp_region_t *region,
                                                           orientation_t orientation, const fpoint_t *in,
                                                           fpoint_t *out, float max_angle)
{
    static const char title[] = "Point Mapping Fisheye to Desktop Normal";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    return map_to_target(MODE_DESK_NORMAL, title, &q, in, out);
}

DEWARP_API int32_t point_mapping_fisheye_to_desktop_panorama(const warp_region_t *region,
                                                             orientation_t orientation, const fpoint_t *in,
                                                             fpoint_t *out, float max_angle, float hor_range)
{
    static const char title[] = "Point Mapping Fisheye to Desktop Panorama";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    q.hor_range = hor_range;
    return map_to_target(MODE_DESK_PANORAMA, title, &q, in, out);
}

DEWARP_API int32_t point_mapping_fisheye_to_desktop_subregion(const warp_region_t *region,
                                                              const fpoint_t *roi, const fpoint_t *in,
                                                              fpoint_t *out)
{
    static const char title[] = "Point Mapping Fisheye to Desktop Subregion";
    mode_request q(region);
    q.roi = roi;
    return map_to_target(MODE_DESK_SUB, title, &q, in, out);
}

/* ---- batches: many points through one configuration ---- */

DEWARP_API int32_t point_mapping_wall_normal_to_fisheye_batch(const warp_region_t *region, const fpoint_t *in,
                                                              fpoint_t *out, int32_t count, int32_t *status)
{
    static const char title[] = "Point Mapping Wall Normal to Fisheye";
    mode_request q(region);
    return map_to_fisheye_batch(MODE_WALL_NORMAL, title, &q, in, out, nullptr, status, count);
}

DEWARP_API int32_t point_mapping_wall_panorama_to_fisheye_batch(const warp_region_t *region,
                                                                const fpoint_t *in, fpoint_t *out,
                                                                float hor_range, int32_t count,
                                                                int32_t *status)
{
    static const char title[] = "Point Mapping Wall Panorama to Fisheye";
    mode_request q(region);
    q.hor_range = hor_range;
    return map_to_fisheye_batch(MODE_WALL_PANORAMA, title, &q, in, out, nullptr, status, count);
}

DEWARP_API int32_t point_mapping_wall_subregion_to_fisheye_batch(const warp_region_t *region,
                                                                 const fpoint_t *roi, const fpoint_t *in,
                                                                 fpoint_t *out, pantilt_angle_t *angle_out,
                                                                 int32_t count, int32_t *status)
{
    static const char title[] = "Point Mapping Wall Subregion to Fisheye";
    mode_request q(region);
    q.roi = roi;
    return map_to_fisheye_batch(MODE_WALL_SUB, title, &q, in, out, angle_out, status, count);
}

DEWARP_API int32_t point_mapping_ceiling_normal_to_fisheye_batch(const warp_region_t *region,
                                                                 orientation_t orientation,
                                                                 const fpoint_t *in, fpoint_t *out,
                                                                 float max_angle, int32_t count,
                                                                 int32_t *status)
{
    static const char title[] = "Point Mapping Ceiling Normal to Fisheye";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    return map_to_fisheye_batch(MODE_CEIL_NORMAL, title, &q, in, out, nullptr, status, count);
}

DEWARP_API int32_t point_mapping_ceiling_panorama_to_fisheye_batch(const warp_region_t *region,
                                                                   orientation_t orientation,
                                                                   const fpoint_t *in, fpoint_t *out,
                                                                   float max_angle, float hor_range,
                                                                   int32_t count, int32_t *status)
{
    static const char title[] = "Point Mapping Ceiling Panorama to Fisheye";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    q.hor_range = hor_range;
    return map_to_fisheye_batch(MODE_CEIL_PANORAMA, title, &q, in, out, nullptr, status, count);
}

DEWARP_API int32_t point_mapping_ceiling_subregion_to_fisheye_batch(const warp_region_t *region,
                                                                    const fpoint_t *roi, const fpoint_t *in,
                                                                    fpoint_t *out, pantilt_angle_t *angle_out,
                                                                    int32_t count, int32_t *status)
{
    static const char title[] = "Point Mapping Ceiling Subregion to Fisheye";
    mode_request q(region);
    q.roi = roi;
    return map_to_fisheye_batch(MODE_CEIL_SUB, title, &q, in, out, angle_out, status, count);
}

DEWARP_API int32_t point_mapping_desktop_normal_to_fisheye_batch(const warp_region_t *region,
                                                                 orientation_t orientation,
                                                                 const fpoint_t *in, fpoint_t *out,
                                                                 float max_angle, int32_t count,
                                                                 int32_t *status)
{
    static const char title[] = "Point Mapping Desktop Normal to Fisheye";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    return map_to_fisheye_batch(MODE_DESK_NORMAL, title, &q, in, out, nullptr, status, count);
}

DEWARP_API int32_t point_mapping_desktop_panorama_to_fisheye_batch(const warp_region_t *region,
                                                                   orientation_t orientation,
                                                                   const fpoint_t *in, fpoint_t *out,
                                                                   float max_angle, float hor_range,
                                                                   int32_t count, int32_t *status)
{
    static const char title[] = "Point Mapping Desktop Panorama to Fisheye";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    q.hor_range = hor_range;
    return map_to_fisheye_batch(MODE_DESK_PANORAMA, title, &q, in, out, nullptr, status, count);
}

DEWARP_API int32_t point_mapping_desktop_subregion_to_fisheye_batch(const warp_region_t *region,
                                                                    const fpoint_t *roi, const fpoint_t *in,
                                                                    fpoint_t *out, pantilt_angle_t *angle_out,
                                                                    int32_t count, int32_t *status)
{
    static const char title[] = "Point Mapping Desktop Subregion to Fisheye";
    mode_request q(region);
    q.roi = roi;
    return map_to_fisheye_batch(MODE_DESK_SUB, title, &q, in, out, angle_out, status, count);
}

DEWARP_API int32_t point_mapping_fisheye_to_wall_normal_batch(const warp_region_t *region, const fpoint_t *in,
                                                              fpoint_t *out, int32_t count, int32_t *status)
{
    static const char title[] = "Point Mapping Fisheye to Wall Normal";
    mode_request q(region);
    return map_to_target_batch(MODE_WALL_NORMAL, title, &q, in, out, status, count);
}

DEWARP_API int32_t point_mapping_fisheye_to_wall_panorama_batch(const warp_region_t *region,
                                                                const fpoint_t *in, fpoint_t *out,
                                                                float hor_range, int32_t count,
                                                                int32_t *status)
{
    static const char title[] = "Point Mapping Fisheye to Wall Panorama";
    mode_request q(region);
    q.hor_range = hor_range;
    return map_to_target_batch(MODE_WALL_PANORAMA, title, &q, in, out, status, count);
}

DEWARP_API int32_t point_mapping_fisheye_to_wall_subregion_batch(const warp_region_t *region,
                                                                 const fpoint_t *roi, const fpoint_t *in,
                                                                 fpoint_t *out, int32_t count,
                                                                 int32_t *status)
{
    static const char title[] = "Point Mapping Fisheye to Wall Subregion";
    mode_request q(region);
    q.roi = roi;
    return map_to_target_batch(MODE_WALL_SUB, title, &q, in, out, status, count);
}

DEWARP_API int32_t point_mapping_fisheye_to_ceiling_normal_batch(const warp_region_t *region,
                                                                 orientation_t orientation,
                                                                 const fpoint_t *in, fpoint_t *out,
                                                                 float max_angle, int32_t count,
                                                                 int32_t *status)
{
    static const char title[] = "Point Mapping Fisheye to Ceiling Normal";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    return map_to_target_batch(MODE_CEIL_NORMAL, title, &q, in, out, status, count);
}

DEWARP_API int32_t point_mapping_fisheye_to_ceiling_panorama_batch(const warp_region_t *region,
                                                                   orientation_t orientation,
                                                                   const fpoint_t *in, fpoint_t *out,
                                                                   float max_angle, float hor_range,
                                                                   int32_t count, int32_t *status)
{
    static const char title[] = "Point Mapping Fisheye to Ceiling Panorama";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    q.hor_range = hor_range;
    return map_to_target_batch(MODE_CEIL_PANORAMA, title, &q, in, out, status, count);
}

DEWARP_API int32_t point_mapping_fisheye_to_ceiling_subregion_batch(const warp_region_t *region,
                                                                    const fpoint_t *roi, const fpoint_t *in,
                                                                    fpoint_t *out, int32_t count,
                                                                    int32_t *status)
{
    static const char title[] = "Point Mapping Fisheye to Ceiling Subregion";
    mode_request q(region);
    q.roi = roi;
    return map_to_target_batch(MODE_CEIL_SUB, title, &q, in, out, status, count);
}

DEWARP_API int32_t point_mapping_fisheye_to_desktop_normal_batch(const warp_region_t *region,
                                                                 orientation_t orientation,
                                                                 const fpoint_t *in, fpoint_t *out,
                                                                 float max_angle, int32_t count,
                                                                 int32_t *status)
{
    static const char title[] = "Point Mapping Fisheye to Desktop Normal";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    return map_to_target_batch(MODE_DESK_NORMAL, title, &q, in, out, status, count);
}

DEWARP_API int32_t point_mapping_fisheye_to_desktop_panorama_batch(const warp_region_t *region,
                                                                   orientation_t orientation,
                                                                   const fpoint_t *in, fpoint_t *out,
                                                                   float max_angle, float hor_range,
                                                                   int32_t count, int32_t *status)
{
    static const char title[] = "Point Mapping Fisheye to Desktop Panorama";
    mode_request q(region);
    q.orientation = orientation;
    q.max_angle = max_angle;
    q.hor_range = hor_range;
    return map_to_target_batch(MODE_DESK_PANORAMA, title, &q, in, out, status, count);
}

DEWARP_API int32_t point_mapping_fisheye_to_desktop_subregion_batch(const warp_region_t *region,
                                                                    const fpoint_t *roi, const fpoint_t *in,
                                                                    fpoint_t *out, int32_t count,
                                                                    int32_t *status)
{
    static const char title[] = "Point Mapping Fisheye to Desktop Subregion";
    mode_request q(region);
    q.roi = roi;
    return map_to_target_batch(MODE_DESK_SUB, title, &q, in, out, status, count);
}

} // extern "C"
