// Warp vector generation: the exact source coordinates at every grid point of
// a configured view, and the vector records and displacement tables in the
// warp engine's format.
#include "dewarp.h"
#include "dewarp_internal.h"
#include "lens_models.h"
#include "view_kernels.h"
#include "view_pipeline.h"

#include <math.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bisection on the fisheye row: the view u grows with x across a row for
// every view mode that uses it. The path of the search fixes the result
// (it stops at the first midpoint within 0.2 of the target), so the steps
// are kept exactly as they are.
//
// The columns of a row are searched from the same bounds, so neighbouring
// columns walk the same first midpoints: a search may be handed the path of
// the row's previous search and takes the view u of each midpoint they share
// from it instead of evaluating it again. The values are the very ones an
// evaluation gives, so every decision, and the result, is the same.
//
// Each depth keeps its interval and which way the search turned there too:
// a search goes the previous one's way as long as it turns as that one did
// and does not stop, so the shared depths are found from the kept view u
// alone, and the search resumes at the first depth where it parts.
struct search_path {
    static const int kDepth = 48;
    float mid[kDepth];
    float u[kDepth];
    float lo[kDepth];
    float hi[kDepth];
    bool above[kDepth];
    int depth = 0;
};

// The two stops of the search as dewarp_cmp decides them, with their
// tolerance bands formed once: a view u within 0.2 of the target, an
// interval narrower than 0.001.
const float kCloseEnough = (float)((double)0.2f + DEWARP_EPSILON);
const float kNarrowEnough = (float)((double)0.001f - DEWARP_EPSILON);

// A transform called through the record's pointer, one the compiler knows
// (and inlines into the loop that calls it thousands of times, rather than
// saving and restoring the loop's state around every indirect call), or the
// arithmetic of a view kind over a lens model, with no call through the
// lens's pointers either. Each is made from the record's transform.
struct any_transform {
    view_transform_t fn;
    explicit any_transform(view_transform_t f) : fn(f)
    {}
    void operator()(float *x, float *y, fpoint_t p, const view_params_t *params) const
    {
        fn(x, y, p, params);
    }
};
template <view_transform_t F> struct known_transform {
    explicit known_transform(view_transform_t)
    {}
    void operator()(float *x, float *y, fpoint_t p, const view_params_t *params) const
    {
        F(x, y, p, params);
    }
};
// The one-lane kernel the exported transform runs over the installed
// functions, here over the model they are: the same expressions, so the
// same bits. Its outputs are already as dewarp_store gives them.
template <class V, class M, bool to_view> struct model_transform {
    explicit model_transform(view_transform_t)
    {}
    void operator()(float *x, float *y, fpoint_t p, const view_params_t *params) const
    {
        float ox = 0.0f, oy = 0.0f;
        if (to_view)
            V::template to_view<M, 1>(&p.x, &p.y, &ox, &oy, params);
        else
            V::template to_fisheye<M, 1>(&p.x, &p.y, &ox, &oy, params);
        if (x)
            *x = ox;
        if (y)
            *y = oy;
    }
};

// One step of the search from the view u of its midpoint: true when the
// search ends there, with its result.
inline bool search_ends(float u, float mid, float target_u, float min_x, float max_x, float *lo, float *hi,
                        float *result)
{
    const float diff = u - target_u;
    // NaN counts as close, as the tolerant comparison has it.
    if (!(fabsf(diff) > kCloseEnough)) {
        *result = mid;
        return true;
    }
    const bool above = diff > 0.0f;
    // Far from the lens centre floats are coarser than the 0.001 stop: an
    // interval of two neighbouring floats cannot shrink any more (its
    // midpoint is one of its ends), and that is as narrow as the search gets.
    if (*hi - *lo < kNarrowEnough || (above ? mid == *hi : mid == *lo)) {
        *result = above ? min_x : max_x;
        return true;
    }
    if (above)
        *hi = mid;
    else
        *lo = mid;
    return false;
}

// path, when given, holds the previous search of the row on entry (when
// shared is set) and this one's on return: the midpoints the two share
// stay where they are, and only those after the first that differs are
// written.
template <typename Transform>
float bisect_row_with(const view_params_t *params, Transform to_view, float target_u, float y, float min_x,
                      float max_x, bool shared, search_path *path)
{
    search_path scratch;
    search_path *rec = path ? path : &scratch;
    float lo = min_x;
    float hi = max_x;
    float result = 0.0f;
    int depth = 0;
    if (path && shared && path->depth > 0) {
        const int n = path->depth;
        int d = 0;
        while (d + 1 < n) {
            const float diff = path->u[d] - target_u;
            if (!(fabsf(diff) > kCloseEnough) || (diff > 0.0f) != path->above[d])
                break;
            ++d;
        }
        // Depth d: the previous search's interval, midpoint and view u.
        lo = path->lo[d];
        hi = path->hi[d];
        const float u = path->u[d];
        path->above[d] = u - target_u > 0.0f;
        depth = d + 1;
        if (search_ends(u, path->mid[d], target_u, min_x, max_x, &lo, &hi, &result)) {
            path->depth = depth;
            return result;
        }
    }
    for (;;) {
        const float mid = (lo + hi) * 0.5f;
        float u = 0.0f;
        fpoint_t p = {mid, y};
        to_view(&u, nullptr, p, params);
        if (depth < search_path::kDepth) {
            rec->mid[depth] = mid;
            rec->u[depth] = u;
            rec->lo[depth] = lo;
            rec->hi[depth] = hi;
            rec->above[depth] = u - target_u > 0.0f;
        }
        ++depth;
        if (search_ends(u, mid, target_u, min_x, max_x, &lo, &hi, &result))
            break;
    }
    rec->depth = depth < search_path::kDepth ? depth : search_path::kDepth;
    return result;
}

float bisect_row(const view_params_t *params, view_transform_t to_view, float target_u, float y, float min_x,
                 float max_x, bool shared, search_path *path)
{
    if (to_view == fisheye_to_wallnor)
        return bisect_row_with(params, known_transform<fisheye_to_wallnor>(to_view), target_u, y, min_x,
                               max_x, shared, path);
    if (to_view == fisheye_to_wallpanor)
        return bisect_row_with(params, known_transform<fisheye_to_wallpanor>(to_view), target_u, y, min_x,
                               max_x, shared, path);
    if (to_view == fisheye_to_wallsub)
        return bisect_row_with(params, known_transform<fisheye_to_wallsub>(to_view), target_u, y, min_x,
                               max_x, shared, path);
    if (to_view == fisheye_to_ceilnor)
        return bisect_row_with(params, known_transform<fisheye_to_ceilnor>(to_view), target_u, y, min_x,
                               max_x, shared, path);
    if (to_view == fisheye_to_ceilsub)
        return bisect_row_with(params, known_transform<fisheye_to_ceilsub>(to_view), target_u, y, min_x,
                               max_x, shared, path);
    return bisect_row_with(params, any_transform(to_view), target_u, y, min_x, max_x, shared, path);
}

// A grid row's loops, one per transform: the horizontal table's searches
// (sharing their path along the row) and the vertical table's sources.
template <class T> struct hor_row {
    static void run(const view_params_t *params, view_transform_t fn, const float *target, int32_t cols,
                    float y, float lo, float hi, float *row)
    {
        const T t(fn);
        search_path path;
        for (int32_t c = 0; c < cols; ++c)
            row[c] = bisect_row_with(params, t, target[c], y, lo, hi, c > 0, &path);
    }
};
template <class T> struct ver_row {
    static void run(const view_params_t *params, view_transform_t fn, const float *across, int32_t cols,
                    float v, float, float, float *row)
    {
        const T t(fn);
        fpoint_t q;
        q.y = v;
        for (int32_t c = 0; c < cols; ++c) {
            q.x = across[c];
            float fy = 0.0f;
            t(nullptr, &fy, q, params);
            row[c] = fy;
        }
    }
};
using row_loop = decltype(&hor_row<any_transform>::run);

template <template <class> class Loop, class V, bool to_view> row_loop loop_for_lens(lens::kind kind)
{
    switch (kind) {
    case lens::KIND_EQUIDISTANT:
        return Loop<model_transform<V, lens::equidistant, to_view>>::run;
    case lens::KIND_STEREOGRAPHIC:
        return Loop<model_transform<V, lens::stereographic, to_view>>::run;
    case lens::KIND_TABLE:
        return Loop<model_transform<V, lens::table, to_view>>::run;
    default:
        return Loop<any_transform>::run;
    }
}

// The loop for the record's transform t (one of that direction's exported
// transforms) over the installed lens model, resolved once per table: the
// grid's thousands of evaluations then make no call through the record's
// or the lens's pointers. Lens functions a host installed itself, and
// transforms of its own, are called as they are.
template <template <class> class Loop, bool to_view> row_loop loop_for(view_transform_t t)
{
    const lens::kind kind = lens::installed_kind();
    if (t == (to_view ? fisheye_to_wallnor : wallnor_to_fisheye))
        return loop_for_lens<Loop, view::wall_normal, to_view>(kind);
    if (t == (to_view ? fisheye_to_wallpanor : wallpanor_to_fisheye))
        return loop_for_lens<Loop, view::wall_panorama, to_view>(kind);
    if (t == (to_view ? fisheye_to_wallsub : wallsub_to_fisheye))
        return loop_for_lens<Loop, view::wall_sub, to_view>(kind);
    if (t == (to_view ? fisheye_to_ceilnor : ceilnor_to_fisheye))
        return loop_for_lens<Loop, view::ceiling_normal, to_view>(kind);
    if (t == (to_view ? fisheye_to_ceilsub : ceilsub_to_fisheye))
        return loop_for_lens<Loop, view::ceiling_sub, to_view>(kind);
    return Loop<any_transform>::run;
}

float default_solve_x(const view_params_t *params, view_transform_t to_view, float target_u, float y,
                      float min_x, float max_x)
{
    return bisect_row(params, to_view, target_u, y, min_x, max_x, false, nullptr);
}

// A search across the whole input rectangle stays where the lens curve is
// given: beyond it the view coordinate can fold back, and a bisection that
// strays there settles on a false root or gives up hundreds of pixels from
// the real one. Columns whose source lies beyond get the edge value of that
// range, as any column without a source inside the bounds does. (Modes with
// a range of their own already keep to the 90 degree circle.)
void keep_inside_lens_curve(float *lo, float *hi, float y, float limit)
{
    if (limit == FLT_MAX)
        return;
    const float d = limit * limit - y * y;
    const float s = d > 0.0f ? sqrtf(d) : 0.0f;
    const float nlo = *lo > -s ? *lo : -s;
    const float nhi = *hi < s ? *hi : s;
    if (nlo <= nhi) {
        *lo = nlo;
        *hi = nhi;
    } else if (*lo > s) {
        *hi = *lo; // the whole row lies right of the range: its near edge
    } else {
        *lo = *hi;
    }
}

int32_t clamp_count(int32_t v, int32_t max)
{
    return v < 0 ? 0 : (v > max ? max : v);
}

// Entries are input pixels with 4 fraction bits, truncated toward zero.
// Displacements beyond the format's reach saturate instead of wrapping into
// a displacement of the opposite sign; NaN becomes no displacement. Written
// as selects, so that a whole grid row converts in a few vector steps.
inline int16_t to_entry(float pixels)
{
    float v = pixels * 16.0f;
    v = v == v ? v : 0.0f;
    v = v < 32767.0f ? v : 32767.0f;
    v = v > -32768.0f ? v : -32768.0f;
    return (int16_t)(int32_t)v;
}

// One grid row of the engine's table from its displacements in pixels: all
// 32 entries of the row, those past the used columns zero. The engine reads
// little-endian entries whatever the host's byte order.
void put_row(int16_t *table, int32_t row, int32_t cols, const float *pixels)
{
    int16_t e[WARP_MAP_MAX_COLS];
#if defined(__SSE2__)
    // Eight entries a step, by the same steps as to_entry: the truncation
    // of a value already inside the int16 range, so the pack's saturation
    // never changes it.
    const __m128 sixteen = _mm_set1_ps(16.0f);
    const __m128 top = _mm_set1_ps(32767.0f);
    const __m128 bottom = _mm_set1_ps(-32768.0f);
    for (int32_t c = 0; c < WARP_MAP_MAX_COLS; c += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(pixels + c), sixteen);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(pixels + c + 4), sixteen);
        a = _mm_max_ps(_mm_min_ps(_mm_and_ps(a, _mm_cmpord_ps(a, a)), top), bottom);
        b = _mm_max_ps(_mm_min_ps(_mm_and_ps(b, _mm_cmpord_ps(b, b)), top), bottom);
        _mm_storeu_si128((__m128i *)(e + c), _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b)));
    }
#else
    for (int32_t c = 0; c < WARP_MAP_MAX_COLS; ++c)
        e[c] = to_entry(pixels[c]);
#endif
    for (int32_t c = cols; c < WARP_MAP_MAX_COLS; ++c)
        e[c] = 0;
    uint8_t *p = (uint8_t *)table + 2 * row * WARP_MAP_MAX_COLS;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(p, e, sizeof e);
#else
    for (int32_t c = 0; c < WARP_MAP_MAX_COLS; ++c) {
        const uint16_t u = (uint16_t)e[c];
        p[2 * c] = (uint8_t)(u & 0xff);
        p[2 * c + 1] = (uint8_t)(u >> 8);
    }
#endif
}

// The rows past the used ones, cleared.
void clear_rows_after(int16_t *table, int32_t rows)
{
    memset((uint8_t *)table + 2 * rows * WARP_MAP_MAX_COLS, 0,
           (size_t)(WARP_MAP_MAX_ROWS - rows) * WARP_MAP_MAX_COLS * 2);
}

int32_t add_wrapping(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

// Fisheye x of the source of every horizontal grid point: on each fisheye
// row of the first pass, the x whose view u is the column's target.
void solve_hor_table(warp_config_t *cfg)
{
    static const char tag[] = "calc_fisheye_unwarp";
    float min_x = cfg->input_upper_left.x;
    float max_x = min_x + (float)cfg->input_width;
    log_debug(tag, "min_x %f, max_x %f\n", min_x, max_x);
    const int32_t rows = clamp_count(cfg->hor_grid.rows, WARP_MAP_MAX_ROWS);
    const int32_t cols = clamp_count(cfg->hor_grid.cols, WARP_MAP_MAX_COLS);
    // The target of a column is the same on every row.
    float target[WARP_MAP_MAX_COLS];
    for (int32_t c = 0; c < cols; ++c)
        target[c] =
            dewarp_scale(&cfg->hor_zoom,
                         cfg->hor_output_upper_left.x + (float)(c * cfg->hor_grid.col_spacing), cfg->roi.x);
    // A panorama's closed form is a column's factor times the row: one
    // tangent per column rather than one per grid point.
    const bool by_column = cfg->solve_x == ceilpanor_solve_x;
    const float curve_limit = lens_curve_radius_limit();
    const row_loop search =
        !by_column && cfg->solve_x == default_solve_x ? loop_for<hor_row, true>(cfg->to_view) : nullptr;
    if (by_column)
        for (int32_t c = 0; c < cols; ++c)
            target[c] = ceilpanor_column_factor(&cfg->params, target[c]);
    for (int32_t r = 0; r < rows; ++r) {
        const float y =
            dewarp_scale(&cfg->ver_downscale,
                         cfg->hor_output_upper_left.y + (float)(r * cfg->hor_grid.row_spacing), cfg->roi.y);
        // The search bounds depend on the row only.
        if (cfg->x_range)
            cfg->x_range(&min_x, &max_x, y);
        float lo = min_x, hi = max_x;
        if (!cfg->x_range)
            keep_inside_lens_curve(&lo, &hi, y, curve_limit);
        float *row = cfg->hor_table[r];
        if (by_column) {
            for (int32_t c = 0; c < cols; ++c)
                row[c] = target[c] * y;
        } else if (search) {
            search(&cfg->params, cfg->to_view, target, cols, y, lo, hi, row);
        } else {
            for (int32_t c = 0; c < cols; ++c)
                row[c] = cfg->solve_x(&cfg->params, cfg->to_view, target[c], y, lo, hi);
        }
    }
}

// Fisheye y of the source of every vertical grid point, straight from the
// view's inverse transform.
void solve_ver_table(warp_config_t *cfg)
{
    const int32_t rows = clamp_count(cfg->ver_grid.rows, WARP_MAP_MAX_ROWS);
    const int32_t cols = clamp_count(cfg->ver_grid.cols, WARP_MAP_MAX_COLS);
    const view_transform_t to_fisheye = cfg->to_fisheye;
    float across[WARP_MAP_MAX_COLS];
    for (int32_t c = 0; c < cols; ++c)
        across[c] =
            dewarp_scale(&cfg->hor_zoom,
                         cfg->ver_output_upper_left.x + (float)(c * cfg->ver_grid.col_spacing), cfg->roi.x);
    // A panorama's source y is the radius of its row times the cosine of
    // its column's azimuth: one radius per row and one cosine per column
    // rather than both per grid point, by the very arithmetic of
    // ceilpanor_to_fisheye.
    if (to_fisheye == ceilpanor_to_fisheye && fisheye_radius_func && fisheye_to_world_func) {
        const float f = g_focal_length;
        const angle_math_t &t = cfg->params.tilt;
        float cos_phi[WARP_MAP_MAX_COLS];
        for (int32_t c = 0; c < cols; ++c)
            cos_phi[c] = cosf((across[c] / f) / t.sin);
        for (int32_t r = 0; r < rows; ++r) {
            const float v = dewarp_scale(
                &cfg->ver_zoom, cfg->ver_output_upper_left.y + (float)(r * cfg->ver_grid.row_spacing),
                cfg->roi.y);
            const float radius = fisheye_radius_func(t.radian - (cfg->params.anchor.y - v) / f);
            float *row = cfg->ver_table[r];
            // The centre row of the view (no radius) is the lens centre.
            if (dewarp_cmp(radius, 0.0f) == 0) {
                for (int32_t c = 0; c < cols; ++c)
                    row[c] = 0.0f;
                continue;
            }
            for (int32_t c = 0; c < cols; ++c)
                row[c] = dewarp_stored(radius * cos_phi[c]);
        }
        return;
    }
    const row_loop sources = loop_for<ver_row, false>(to_fisheye);
    for (int32_t r = 0; r < rows; ++r) {
        const float v =
            dewarp_scale(&cfg->ver_zoom,
                         cfg->ver_output_upper_left.y + (float)(r * cfg->ver_grid.row_spacing), cfg->roi.y);
        sources(&cfg->params, to_fisheye, across, cols, v, 0.0f, 0.0f, cfg->ver_table[r]);
    }
}

// One area of the view as the warp engine reads it: the computed area's
// tables, mirrored across (b) and/or down (a) for the other areas of a split
// view, and the corners and shifts that place them.
struct area_frame {
    bool across, down;      // mirrored left to right, top to bottom
    float hx, vy;           // grid origins of the two tables
    float ix, iy;           // input rectangle's corner
    float shift_x, shift_y; // input axis base minus output axis base
};

area_frame frame_of_area(const warp_config_t *cfg, int32_t a, int32_t b)
{
    area_frame f;
    f.across = b == 1;
    f.down = a == 1;
    f.hx = cfg->hor_output_upper_left.x;
    f.vy = cfg->ver_output_upper_left.y;
    f.ix = cfg->input_upper_left.x;
    f.iy = cfg->input_upper_left.y;
    float rx = cfg->roi_to_left_ratio;
    float ry = cfg->roi_to_upper_ratio;
    if (f.across) {
        f.hx = -f.hx - (float)cfg->output_width;
        f.ix = -f.ix - (float)cfg->input_width;
        rx = 0.0f;
    }
    if (f.down) {
        f.vy = -f.vy - (float)cfg->output_height;
        f.iy = -f.iy - (float)cfg->input_height;
        ry = 0.0f;
    }
    const float in_base_x = cfg->roi.x - rx * (float)cfg->input_width;
    const float in_base_y = cfg->roi.y - ry * (float)cfg->input_height;
    f.shift_x = in_base_x - f.ix;
    f.shift_y = in_base_y - f.iy;
    log_debug("calc_fisheye_vector",
              "output_axis_base (%f, %f), input_axis_base (%f, %f) => "
              "axis_shift_x %f, axis_shift_y %f\n",
              f.ix, f.iy, in_base_x, in_base_y, f.shift_x, f.shift_y);
    return f;
}

// The horizontal map: each source x relative to the input's corner, minus
// where a linear resize would read. Mirrored areas read the computed area's
// table backwards rather than through a scratch copy: the view may run on a
// small stack.
void write_hor_map(int16_t *map, const warp_config_t *cfg, const area_frame &f)
{
    const int32_t rows = clamp_count(cfg->hor_grid.rows, WARP_MAP_MAX_ROWS);
    const int32_t cols = clamp_count(cfg->hor_grid.cols, WARP_MAP_MAX_COLS);
    // The straight-through displacement of a column is the same on every row.
    float linear[WARP_MAP_MAX_COLS] = {0.0f};
    for (int32_t c = 0; c < cols; ++c)
        linear[c] = dewarp_scale(&cfg->hor_scale, f.hx + (float)(c * cfg->hor_grid.col_spacing), cfg->roi.x);
    float h[WARP_MAP_MAX_COLS] = {0.0f};
    float px[WARP_MAP_MAX_COLS];
    for (int32_t r = 0; r < rows; ++r) {
        const float *src = cfg->hor_table[f.down ? rows - 1 - r : r];
        if (f.across) {
            for (int32_t c = 0; c < cols; ++c)
                h[c] = -src[cols - 1 - c];
        } else {
            for (int32_t c = 0; c < cols; ++c)
                h[c] = src[c];
        }
        for (int32_t c = 0; c < WARP_MAP_MAX_COLS; ++c)
            px[c] = f.shift_x + h[c] - linear[c];
        put_row(map, r, cols, px);
    }
    clear_rows_after(map, rows);
}

// The vertical map, in rows of the first pass's intermediate image. A source
// outside the input rectangle reads its edge row.
void write_ver_map(int16_t *map, const warp_config_t *cfg, const area_frame &f)
{
    const int32_t rows = clamp_count(cfg->ver_grid.rows, WARP_MAP_MAX_ROWS);
    const int32_t cols = clamp_count(cfg->ver_grid.cols, WARP_MAP_MAX_COLS);
    const float input_upper = f.iy;
    const float input_lower = f.iy + (float)cfg->input_height;
    log_debug("calc_fisheye_vector", "input_upper %f, input_lower %f\n", input_upper, input_lower);
    // The tolerance bands of the two edges, as dewarp_cmp forms them.
    pipeline_bound upper_edge, lower_edge;
    upper_edge.set(input_upper);
    lower_edge.set(input_lower);
    const float below = upper_edge.below, above = lower_edge.above;
    const float shift = f.shift_y, centre = cfg->roi.y;
    const float num = cfg->ver_downscale.second, den = cfg->ver_downscale.first;
    float v[WARP_MAP_MAX_COLS] = {0.0f};
    float px[WARP_MAP_MAX_COLS];
    for (int32_t r = 0; r < rows; ++r) {
        const float *src = cfg->ver_table[f.down ? rows - 1 - r : r];
        const float base =
            dewarp_scale(&cfg->ver_upscale, f.vy + (float)(r * cfg->ver_grid.row_spacing), cfg->roi.y);
        for (int32_t c = 0; c < cols; ++c)
            v[c] = src[f.across ? cols - 1 - c : c];
        for (int32_t c = 0; c < WARP_MAP_MAX_COLS; ++c) {
            float s = f.down ? -v[c] : v[c];
            s = s < below ? input_upper : s;
            s = s > above ? input_lower : s;
            // descale(ver_downscale, shift + s, roi.y), term by term.
            const float row = (shift + s - centre) * num / den + centre;
            px[c] = row - base;
        }
        put_row(map, r, cols, px);
    }
    clear_rows_after(map, rows);
}

// Everything of the element but its tables. Its input rectangle is in the
// fisheye's own orientation (the engine turns it on reading).
void fill_record(warp_vector_t *e, const warp_config_t *cfg, int32_t a, int32_t b, const area_frame &f)
{
    e->output_width = cfg->output_width;
    e->output_height = cfg->output_height;
    e->output_offset_x = add_wrapping(cfg->output_width * b, cfg->output_offset_x);
    e->output_offset_y = add_wrapping(cfg->output_height * a, cfg->output_offset_y);
    e->rotate_flip = cfg->rotate_flip;
    e->ver_map.cols = cfg->ver_grid.cols;
    e->ver_map.rows = cfg->ver_grid.rows;
    e->ver_map.col_spacing = cfg->ver_grid.col_spacing;
    e->ver_map.row_spacing = cfg->ver_grid.row_spacing;
    e->hor_map.cols = cfg->hor_grid.cols;
    e->hor_map.rows = cfg->hor_grid.rows;
    e->hor_map.col_spacing = cfg->hor_grid.col_spacing;
    e->hor_map.row_spacing = cfg->hor_grid.row_spacing;

    const float w = (float)cfg->input_width;
    const float h = (float)cfg->input_height;
    float ox = f.ix, oy = f.iy;
    if (cfg->rotate_flip & ROTATE_HFLIP)
        ox = -ox - w;
    if (cfg->rotate_flip & ROTATE_VFLIP)
        oy = -oy - h;
    if (cfg->rotate_flip & ROTATE_90) {
        const float t = ox;
        ox = oy;
        oy = -t - w;
        e->input_width = cfg->input_height;
        e->input_height = cfg->input_width;
    } else {
        e->input_width = cfg->input_width;
        e->input_height = cfg->input_height;
    }
    e->input_offset_x = fisheye_to_main_offset_x(ox);
    e->input_offset_y = fisheye_to_main_offset_y(oy);
}

} // namespace

extern "C" {

DEWARP_API void calc_fisheye_unwarp(warp_config_t *cfg)
{
    static const char tag[] = "calc_fisheye_unwarp";
    const angle_math_t *t = &cfg->params.tilt;
    const angle_math_t *p = &cfg->params.pan;
    log_debug(tag, "tilt %.1f degree (radian = %f, sin = %f, cos = %f, tan = %f)\n", t->degree, t->radian,
              t->sin, t->cos, t->tan);
    log_debug(tag, "pan %.1f degree (radian = %f, sin = %f, cos = %f, tan = %f)\n", p->degree, p->radian,
              p->sin, p->cos, p->tan);
    log_debug(tag, "hor_zoom %.0f / %.0f, ver_zoom %.0f / %.0f\n", cfg->hor_zoom.first, cfg->hor_zoom.second,
              cfg->ver_zoom.first, cfg->ver_zoom.second);

    memset(cfg->hor_table, 0, sizeof(cfg->hor_table));
    memset(cfg->ver_table, 0, sizeof(cfg->ver_table));
    if (!cfg->solve_x)
        cfg->solve_x = default_solve_x;
    if (cfg->to_view)
        solve_hor_table(cfg);
    if (cfg->to_fisheye)
        solve_ver_table(cfg);
}

DEWARP_API int32_t create_fisheye_vector(warp_vector_t *vector, warp_config_t *cfg)
{
    const int32_t area_rows = clamp_count(cfg->area_rows, 2);
    const int32_t area_cols = clamp_count(cfg->area_cols, 2);
    const int32_t areas = area_rows * area_cols;

    // The view call checks only the first record; the others are the
    // caller's too, and a missing table must not become a write through null.
    for (int32_t i = 0; i < areas; ++i) {
        if (!vector || !vector[i].hor_map.addr || !vector[i].ver_map.addr) {
            log_error("create_fisheye_vector", "The address of vector map No.%d is NULL.\n", (int)i);
            return -1;
        }
    }

    calc_fisheye_unwarp(cfg);

    const int32_t hrows = clamp_count(cfg->hor_grid.rows, WARP_MAP_MAX_ROWS);
    const int32_t hcols = clamp_count(cfg->hor_grid.cols, WARP_MAP_MAX_COLS);
    const int32_t vrows = clamp_count(cfg->ver_grid.rows, WARP_MAP_MAX_ROWS);
    const int32_t vcols = clamp_count(cfg->ver_grid.cols, WARP_MAP_MAX_COLS);

    // Split edges lie on the axis of symmetry, where the source is the
    // lens centre's column (or row) exactly.
    if (area_cols == 2 && hcols > 0)
        for (int32_t r = 0; r < hrows; ++r)
            cfg->hor_table[r][hcols - 1] = 0.0f;
    if (area_rows == 2 && vrows > 0)
        for (int32_t c = 0; c < vcols; ++c)
            cfg->ver_table[vrows - 1][c] = 0.0f;

    int32_t idx = 0;
    for (int32_t a = 0; a < area_rows; ++a) {
        for (int32_t b = 0; b < area_cols; ++b, ++idx) {
            warp_vector_t *e = &vector[idx];
            const area_frame f = frame_of_area(cfg, a, b);
            write_hor_map(e->hor_map.addr, cfg, f);
            write_ver_map(e->ver_map.addr, cfg, f);
            fill_record(e, cfg, a, b, f);
        }
    }
    return areas;
}

} // extern "C"
