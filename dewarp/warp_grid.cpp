// Warp grid geometry: the working record of one view, its split into
// mirror-symmetric areas, the input rectangle it reads and the spacing of its
// two displacement grids.
#include "dewarp.h"
#include "view_pipeline.h"

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

const int32_t g_grid_full_set[6] = {0, 1, 2, 3, 4, 5};
const int32_t g_grid_reduced_set[5] = {1, 2, 3, 4, 5};

namespace {

// Spacings are 16 .. 512; anything else in a caller's exponent table would
// be a spacing the warp engine cannot take (and a shift out of range).
bool spacing_of(int32_t exponent, int32_t *spacing)
{
    if (exponent < 0 || exponent > 5)
        return false;
    *spacing = 1 << (exponent + 4);
    return true;
}

// Sampled bounds can be anything the view transforms return, NaN included.
// Keep them finite and far inside int range before they become integers, so
// the alignment and size arithmetic that follows cannot overflow; the clamp
// to the pre-main buffer then brings them to real values.
int32_t bound_to_int(float v)
{
    const float limit = 16777216.0f; // 2^24
    if (v != v)
        v = 0.0f;
    else if (v > limit)
        v = limit;
    else if (v < -limit)
        v = -limit;
    return (int32_t)round_int(v);
}

int32_t frame_to_int(float v)
{
    const float limit = 16777216.0f;
    if (v != v)
        return 0;
    if (v > limit)
        return (int32_t)limit;
    if (v < -limit)
        return -(int32_t)limit;
    return (int32_t)v;
}

struct int_rect {
    int32_t upper, lower, left, right;
};

// One edge of the area's border, sampled through the view's inverse
// transform. Along an edge one view coordinate stays put: it is scaled once,
// and the record's fields are read once rather than after every call
// through the transform pointer. The scaling of the moving coordinate is
// the same float arithmetic as everywhere else in the pipeline.
struct border_edge {
    view_transform_t to_fisheye;
    const view_params_t *params;
    scale_pair_t zoom; // of the moving coordinate
    float centre;      // of the moving coordinate's zoom
};

void walk_row(const border_edge &e, pipeline_rect *rect, float ux, float fixed_y, int64_t w, int64_t step)
{
    fpoint_t view;
    view.y = fixed_y;
    for (int64_t i = 0; i < w; i += step) {
        view.x = dewarp_scale(&e.zoom, ux + (float)i, e.centre);
        fpoint_t src = {0.0f, 0.0f};
        e.to_fisheye(&src.x, &src.y, view, e.params);
        rect->grow(src);
    }
}

void walk_column(const border_edge &e, pipeline_rect *rect, float fixed_x, float uy, int64_t h, int64_t step)
{
    fpoint_t view;
    view.x = fixed_x;
    for (int64_t j = 0; j < h; j += step) {
        view.y = dewarp_scale(&e.zoom, uy + (float)j, e.centre);
        fpoint_t src = {0.0f, 0.0f};
        e.to_fisheye(&src.x, &src.y, view, e.params);
        rect->grow(src);
    }
}

// The source of one border pixel: the k-th of a row (the moving coordinate
// is x) or of a column, by the same arithmetic as the walks above.
struct border_line {
    const border_edge *e;
    float base;  // the moving coordinate's first pixel, before its zoom
    float fixed; // the other coordinate, zoomed
    bool row;
    // A bound beyond this (either way) lies outside the pre-main buffer
    // whatever the view's rotation, and the rectangle is cut to the buffer
    // there: how far beyond makes no difference to the view.
    float beyond;
    fpoint_t at(int64_t k) const
    {
        const float m = dewarp_scale(&e->zoom, base + (float)k, e->centre);
        fpoint_t view;
        view.x = row ? m : fixed;
        view.y = row ? fixed : m;
        fpoint_t src = {0.0f, 0.0f};
        e->to_fisheye(&src.x, &src.y, view, e->params);
        return src;
    }
};

void walk_edge(const border_line &l, pipeline_rect *rect, int64_t n)
{
    if (l.row)
        walk_row(*l.e, rect, l.base, l.fixed, n, 1);
    else
        walk_column(*l.e, rect, l.fixed, l.base, n, 1);
}

// An edge's sources are smooth in the pixel index away from the view's
// horizon (the 90 degree circle, where a sub-region's border passes from the
// front of the lens to the back and its sources jump within a pixel or two),
// so the pixel that sets each bound is found without visiting every pixel.
// The edge is sampled at 32 gaps. A gap is cut eightfold, and walked once
// it is at most 16 pixels wide, where the samples cannot vouch for what lies
// between them: its ends lie on different sides of the horizon or of the
// buffer's reach, the sources' path bends sharply at them, or (a table lens)
// they lie in different degrees of the table near a bound. Every sample
// that could hold a bound (a local extreme of one coordinate among the
// samples, near the rectangle's bound) is then refined by a golden-section
// search between its neighbours, which narrows the extreme to a few pixels
// in a dozen evaluations whatever the edge's length. The search may miss the
// extreme pixel by the float noise of the transform's results; only where
// that noise could change the bound's rounding is the extreme's
// neighbourhood walked pixel by pixel, so the rounded rectangle is always
// the full walk's.
const int kCoarseGaps = 32;
const int kFineGaps = 8;
const int64_t kWalkedGap = 16;
const int kMaxSamples = 256;

// Edges longer than the walk limit of calc_input_rect (65536 pixels) are
// stepped, never searched, so a pixel index fits 16 bits; a sample takes 12
// bytes, and the search's two lists of them stay small on the view's stack.
struct edge_sample {
    uint16_t k;
    int8_t side; // edge_search::side_of
    uint8_t flags;
    fpoint_t p;
    static const uint8_t kBeyond = 1; // a coordinate beyond the buffer's reach
    bool beyond() const
    {
        return (flags & kBeyond) != 0;
    }
};

class edge_search {
  public:
    edge_search(const border_line &l, pipeline_rect *rect, int64_t n, float horizon, float curve_limit)
        : l_(l), rect_(rect), n_(n), horizon_lo_(horizon - 0.5f), horizon_hi_(horizon + 0.5f),
          curve_limit_(curve_limit - 1.0f), table_lens_(curve_limit != FLT_MAX)
    {}

    // False when the edge has to be walked pixel by pixel instead (sources
    // that leave the finite floats, or more samples or extremes than the
    // search keeps).
    bool run();

  private:
    const border_line &l_;
    pipeline_rect *rect_;
    int64_t n_;
    float horizon_lo_, horizon_hi_;
    float curve_limit_;
    bool table_lens_;
    edge_sample s_[kMaxSamples];
    // A pass leaves s_ as it is and gathers its new samples in added_, each
    // with the index of the sample it follows in at_; the merge lists where
    // they went, in order, in fresh_at_.
    edge_sample added_[kMaxSamples];
    uint16_t at_[kMaxSamples];
    uint16_t fresh_at_[kMaxSamples];
    int m_ = 0;
    int fresh_ = 0; // samples the last pass added
    bool overflow_ = false;

    fpoint_t eval(int64_t k)
    {
        const fpoint_t p = l_.at(k);
        rect_->grow(p);
        return p;
    }
    bool beyond(const fpoint_t &p) const
    {
        return !(abs_float(p.x) <= l_.beyond && abs_float(p.y) <= l_.beyond);
    }
    // 0 inside the horizon, 1 on it (within half a pixel), 2 beyond it, 3
    // past the end of a table lens's curve, where the lens is extrapolated a
    // whole pixel per degree and its sources jump by a pixel at every step.
    int side_of(const fpoint_t &p) const
    {
        const float r2 = p.x * p.x + p.y * p.y;
        if (r2 >= curve_limit_ * curve_limit_)
            return 3;
        return r2 < horizon_lo_ * horizon_lo_ ? 0 : (r2 <= horizon_hi_ * horizon_hi_ ? 1 : 2);
    }
    bool rough(const edge_sample &a, const edge_sample &b) const
    {
        return a.beyond() != b.beyond() || a.side != b.side || a.side == 3;
    }
    void set(edge_sample *e, int64_t k, const fpoint_t &p) const
    {
        e->k = (uint16_t)k;
        e->p = p;
        e->side = (int8_t)side_of(p);
        e->flags = (uint8_t)(beyond(p) ? edge_sample::kBeyond : 0);
    }
    bool turns(int i) const;
    int piece(const fpoint_t &p) const;
    bool near_bound(const fpoint_t &a, const fpoint_t &b) const;
    bool resolve();
    void merge(int added);
    void refine(int dir);
    int64_t golden(int dir, int64_t lo, int64_t c, float gc, int64_t hi, float *best_value, float *noise);
    void walk_around(int dir, int64_t k, float threshold);
};

// The coordinate a bound follows, signed so that the bound is its maximum:
// 0 right (x), 1 left (-x), 2 lower (y), 3 upper (-y).
float along(int dir, const fpoint_t &p)
{
    switch (dir) {
    case 0:
        return p.x;
    case 1:
        return -p.x;
    case 2:
        return p.y;
    default:
        return -p.y;
    }
}

float bound_along(int dir, const pipeline_rect &r)
{
    switch (dir) {
    case 0:
        return r.right.value;
    case 1:
        return -r.left.value;
    case 2:
        return r.lower.value;
    default:
        return -r.upper.value;
    }
}

// Whether a bound anywhere in [v, v + allowance] (in the bound's own sign)
// rounds to the same whole pixel.
bool same_rounding(int dir, float v, float allowance)
{
    if (dir & 1)
        return round_int(-v) == round_int(-(v + allowance));
    return round_int(v) == round_int(v + allowance);
}

// Whether the path of the sources bends sharply at sample i: the chords to
// its neighbours turn by more than 45 degrees. Where the path bends that
// fast the samples are too sparse to tell how often a coordinate turns
// between them (a much zoomed panorama's sources circle many times along
// one edge). Chords shorter than a hundredth of a pixel (a source that
// stays put) have no direction.
bool edge_search::turns(int i) const
{
    if (i <= 0 || i + 1 >= m_)
        return false;
    const float ax = s_[i].p.x - s_[i - 1].p.x, ay = s_[i].p.y - s_[i - 1].p.y;
    const float bx = s_[i + 1].p.x - s_[i].p.x, by = s_[i + 1].p.y - s_[i].p.y;
    const float la = ax * ax + ay * ay, lb = bx * bx + by * by;
    if (la < 1e-4f || lb < 1e-4f)
        return false;
    const float dot = ax * bx + ay * by;
    return !(dot > 0.0f && dot * dot > 0.5f * la * lb);
}

// A table lens's radius bends at every whole degree of its table, and
// near a bound the sources' small turns there (tenths of a pixel) make
// several local extremes a few pixels apart: the whole degree a source
// lies in tells the smooth pieces apart.
int edge_search::piece(const fpoint_t &p) const
{
    const float theta = fisheye_incident_angle_func(sqrtf(p.x * p.x + p.y * p.y));
    return (int)(theta * (180.0f / 3.14159f));
}

// Whether a gap's sources come within two pixels of one of the rectangle's
// bounds, as far as its ends tell (the turns at a table's degrees move a
// source by less than that).
bool edge_search::near_bound(const fpoint_t &a, const fpoint_t &b) const
{
    for (int dir = 0; dir < 4; ++dir) {
        const float ga = along(dir, a), gb = along(dir, b);
        if ((ga > gb ? ga : gb) >= bound_along(dir, *rect_) - 2.0f)
            return true;
    }
    return false;
}

// One pass over the samples: every gap that crosses the horizon, leaves or
// enters the buffer's reach, or lies next to a sharp bend is cut eightfold,
// or walked once it is at most 16 pixels wide. True when no gap was cut
// (walked ones aside).
//
// A gap whose ends and their neighbours were all judged before is judged
// the same again, so a pass looks only at the gaps within two samples of
// the last pass's new ones, in the order of the edge (the rectangle a gap's
// judgement reads grows with every evaluation, in that order). The list
// keeps more than kMaxSamples samples never: the walk takes over from the
// pass that would go beyond, after the same evaluations as a pass that
// copied every sample would have made.
bool edge_search::resolve()
{
    int added = 0;
    bool cut_nothing = true;
    // Neighbouring gaps share a sample: its bend, judged for one, holds for
    // the next.
    int turn_index = -1;
    bool turn_value = false;
    auto turn_at = [&](int j) {
        if (j != turn_index) {
            turn_index = j;
            turn_value = turns(j);
        }
        return turn_value;
    };
    int next_gap = 0;
    for (int f = 0; f < fresh_; ++f) {
        const int fresh = fresh_at_[f];
        const int first = fresh - 2 > next_gap ? fresh - 2 : next_gap;
        const int last = fresh + 1 < m_ - 2 ? fresh + 1 : m_ - 2;
        for (int i = first; i <= last; ++i) {
            // Sample i goes to i + added in the merged list.
            if (i + added >= kMaxSamples) {
                overflow_ = true;
                return false;
            }
            const int64_t a = s_[i].k, b = s_[i + 1].k;
            if (b - a <= 1)
                continue;
            const edge_sample &ea = s_[i], &eb = s_[i + 1];
            if (!(rough(ea, eb) || turn_at(i) || turn_at(i + 1) ||
                  (table_lens_ && piece(ea.p) != piece(eb.p) && near_bound(ea.p, eb.p))))
                continue;
            const int64_t step = b - a <= kWalkedGap ? 1 : (b - a + kFineGaps - 1) / kFineGaps;
            cut_nothing = cut_nothing && step == 1;
            for (int64_t k = a + step; k < b; k += step) {
                if (i + 1 + added >= kMaxSamples) {
                    overflow_ = true;
                    return false;
                }
                at_[added] = (uint16_t)i;
                set(&added_[added++], k, eval(k));
            }
        }
        if (last + 1 > next_gap)
            next_gap = last + 1;
    }
    if (m_ + added > kMaxSamples) {
        overflow_ = true;
        return false;
    }
    merge(added);
    return cut_nothing;
}

// Moves each run of old samples up once, from the end, past the new ones
// that go before it.
void edge_search::merge(int added)
{
    int to = m_ + added; // one past the last slot not yet filled
    int from = m_;       // one past the last old sample not yet moved
    for (int t = added; t-- > 0;) {
        const int after = at_[t];
        const int run = from - (after + 1);
        to -= run;
        from -= run;
        if (run > 0 && to != from)
            memmove(&s_[to], &s_[from], (size_t)run * sizeof(edge_sample));
        s_[--to] = added_[t];
        fresh_at_[t] = (uint16_t)to;
    }
    m_ += added;
    fresh_ = added;
}

// The largest value of a coordinate between lo and hi (exclusive), given an
// inner pixel c that is at least as high as both ends: the bracket shrinks
// by the golden ratio per evaluation down to a few pixels, which are then
// walked with three on either side of the best. The walked run's second
// differences give the noise of the values there.
int64_t edge_search::golden(int dir, int64_t lo, int64_t c, float gc, int64_t hi, float *best_value,
                            float *noise)
{
    while (hi - lo > 4) {
        int64_t x;
        if (c - lo > hi - c)
            x = c - (int64_t)((float)(c - lo) * 0.381966f + 0.5f);
        else
            x = c + (int64_t)((float)(hi - c) * 0.381966f + 0.5f);
        if (x <= lo || x >= hi || x == c)
            break;
        const float gx = along(dir, eval(x));
        if (gx > gc) {
            if (x < c)
                hi = c;
            else
                lo = c;
            c = x;
            gc = gx;
        } else if (x < c) {
            lo = x;
        } else {
            hi = x;
        }
    }
    const int64_t from = c - 3 > 0 ? c - 3 : 0;
    const int64_t to = c + 3 < n_ - 1 ? c + 3 : n_ - 1;
    float g[7];
    int64_t best = c;
    float gbest = gc;
    int w = 0;
    for (int64_t i = from; i <= to; ++i, ++w) {
        g[w] = i == c ? gc : along(dir, eval(i));
        if (g[w] > gbest) {
            gbest = g[w];
            best = i;
        }
    }
    float d2 = 0.0f;
    for (int i = 1; i + 1 < w; ++i) {
        const float d = abs_float(g[i + 1] - 2.0f * g[i] + g[i - 1]);
        d2 = d > d2 ? d : d2;
    }
    *noise = d2;
    *best_value = gbest;
    return best;
}

// Every pixel outwards from k while the coordinate stays within reach of
// the threshold, until four in a row fall short of it.
void edge_search::walk_around(int dir, int64_t k, float threshold)
{
    for (int sense = -1; sense <= 1; sense += 2) {
        int below = 0;
        for (int64_t i = k + sense; i >= 0 && i < n_ && below < 4; i += sense)
            below = along(dir, eval(i)) < threshold ? below + 1 : 0;
    }
}

void edge_search::refine(int dir)
{
    // A bound beyond the buffer's reach is cut to the buffer whatever its
    // value.
    if (bound_along(dir, *rect_) > l_.beyond)
        return;
    int64_t found[kCoarseGaps * 2];
    float value[kCoarseGaps * 2];
    float allowance[kCoarseGaps * 2];
    int nfound = 0;
    bool constant = true;
    for (int j = 1; j < m_ && constant; ++j)
        constant = along(dir, s_[j].p) == along(dir, s_[0].p);
    // Each sample's coordinate is formed once and handed on to its
    // neighbours.
    float gl = along(dir, s_[0].p), gj = gl, gr = gj;
    for (int j = 0; j < m_; ++j, gl = gj, gj = gr) {
        gr = j + 1 < m_ ? along(dir, s_[j + 1].p) : gj;
        if (gj < gl || gj < gr)
            continue;
        const int64_t lo = j > 0 ? s_[j - 1].k : s_[j].k;
        const int64_t hi = j + 1 < m_ ? s_[j + 1].k : s_[j].k;
        if (s_[j].k - lo <= 1 && hi - s_[j].k <= 1)
            continue;
        // Between two samples a smooth source bulges past the higher one
        // by less than its step to the lower one.
        const float step = (gj - gl) > (gj - gr) ? gj - gl : gj - gr;
        if (gj + 2.0f * step < bound_along(dir, *rect_) - 1.0f)
            continue;
        // A run of equal samples (a source that stays put) is one candidate.
        if (j > 0 && gj == gl && s_[j].k - lo > 1)
            continue;
        if (nfound == kCoarseGaps * 2) {
            overflow_ = true; // more turns than the search follows
            return;
        }
        float noise = 0.0f;
        found[nfound] =
            golden(dir, lo - (j > 0 ? 0 : 1), s_[j].k, gj, hi + (j + 1 < m_ ? 0 : 1), &value[nfound], &noise);
        // Eight times the largest second difference around the extreme and
        // a few steps of the float's own grain; none for a coordinate that
        // stays put all along the edge.
        allowance[nfound] = constant ? 0.0f : 8.0f * noise + 4.0f * (abs_float(value[nfound]) * FLT_EPSILON);
        ++nfound;
    }
    const float b = bound_along(dir, *rect_);
    if (b > l_.beyond)
        return;
    for (int i = 0; i < nfound; ++i) {
        const float a = allowance[i];
        const float v = value[i];
        if (v + a >= b && !same_rounding(dir, b, a))
            walk_around(dir, found[i], v - a);
    }
}

bool edge_search::run()
{
    const int64_t step = (n_ + kCoarseGaps - 1) / kCoarseGaps;
    for (int64_t i = 0;; i += step) {
        const int64_t k = i < n_ - 1 ? i : n_ - 1;
        const fpoint_t p = eval(k);
        if (!(abs_float(p.x) <= FLT_MAX && abs_float(p.y) <= FLT_MAX))
            return false;
        fresh_at_[m_] = (uint16_t)m_;
        set(&s_[m_++], k, p);
        if (k == n_ - 1)
            break;
    }
    fresh_ = m_;
    // A pass that walks some gaps may leave sharp bends at their new
    // samples, which the next pass looks at; passes end when one cuts
    // nothing.
    for (;;) {
        const int before = m_;
        const bool cut_nothing = resolve();
        if (overflow_)
            return false;
        if (cut_nothing && m_ == before)
            break;
    }
    for (int dir = 0; dir < 4; ++dir)
        refine(dir);
    return !overflow_;
}

// The bounds of pixels 0 .. n - 1 of one edge. Short edges are walked pixel
// by pixel.
void sample_edge(const border_line &l, pipeline_rect *rect, int64_t n)
{
    if (n <= 2 * kCoarseGaps) {
        walk_edge(l, rect, n);
        return;
    }
    const pipeline_rect before = *rect;
    edge_search search(l, rect, n, g_radius_pi_div_2, lens_curve_radius_limit());
    if (!search.run()) {
        *rect = before;
        walk_edge(l, rect, n);
        return;
    }
    // Near the lens centre a bound's tolerance band is wider than the
    // float's own step, and which of two sources a hair apart the bound
    // keeps depends on the order they come in: the walk's bound and this
    // one may differ by that tolerance. Only where it decides the rounded
    // bound (a half pixel inside the band) is the edge walked in the walk's
    // order.
    if (!(rect->upper.settled() && rect->lower.settled() && rect->left.settled() && rect->right.settled())) {
        *rect = before;
        walk_edge(l, rect, n);
    }
}

// One edge: sampled, or for an area that only a refusal awaits, stepped.
void bound_edge(const border_edge &e, pipeline_rect *rect, bool row, float base, float fixed, int64_t n,
                int64_t step)
{
    if (step > 1) {
        if (row)
            walk_row(e, rect, base, fixed, n, step);
        else
            walk_column(e, rect, fixed, base, n, step);
        return;
    }
    const float edges[4] = {g_max_input.left, g_max_input.right, g_max_input.upper, g_max_input.lower};
    float far = 0.0f;
    for (float v : edges)
        far = far > abs_float(v) ? far : abs_float(v);
    const border_line l = {&e, base, fixed, row, far + 8.0f};
    sample_edge(l, rect, n);
}

// Bound the border of the area through the view's inverse transform: the
// sources of the border pixels bound the input the area needs, since the
// transforms are continuous and the interior maps inside the border's image.
int_rect calc_input_rect(const warp_config_t *cfg)
{
    static const char tag[] = "calc_input_rect";
    const float ux = cfg->output_upper_left.x;
    const float uy = cfg->output_upper_left.y;
    const int32_t w = cfg->output_width;
    const int32_t h = cfg->output_height;
    // Every pixel of the border is visited for any area the grid can take
    // (at most 31 x 512 across, 47 x 512 down). A host may still pass an
    // output of two billion pixels, which config_fisheye_grid refuses
    // whatever its input; its border is sampled sparsely, so that the
    // refusal comes at once instead of after minutes of transforms.
    const int64_t walk_limit = 65536;
    const int64_t step_w = w > walk_limit ? w / walk_limit + 1 : 1;
    const int64_t step_h = h > walk_limit ? h / walk_limit + 1 : 1;

    const border_edge across = {cfg->to_fisheye, &cfg->params, cfg->hor_zoom, cfg->roi.x};
    const border_edge down = {cfg->to_fisheye, &cfg->params, cfg->ver_zoom, cfg->roi.y};
    const float top = dewarp_scale(&cfg->ver_zoom, uy, cfg->roi.y);
    const float bottom = dewarp_scale(&cfg->ver_zoom, uy + (float)h, cfg->roi.y);
    const float left_x = dewarp_scale(&cfg->hor_zoom, ux, cfg->roi.x);
    const float right_x = dewarp_scale(&cfg->hor_zoom, ux + (float)w, cfg->roi.x);

    fpoint_t first = {0.0f, 0.0f};
    cfg->to_fisheye(&first.x, &first.y, fpoint_t{left_x, top}, &cfg->params);
    pipeline_rect rect(first);
    log_trace(tag, "reset => upper %f, lower %f, left %f, right %f\n", rect.upper.value, rect.lower.value,
              rect.left.value, rect.right.value);

    bound_edge(across, &rect, true, ux, top, w, step_w);
    log_trace(tag, "output upper edge %f => upper %f, lower %f, left %f, right %f\n", top, rect.upper.value,
              rect.lower.value, rect.left.value, rect.right.value);

    bound_edge(across, &rect, true, ux, bottom, w, step_w);
    log_trace(tag, "output lower edge %f => upper %f, lower %f, left %f, right %f\n", bottom,
              rect.upper.value, rect.lower.value, rect.left.value, rect.right.value);

    bound_edge(down, &rect, false, uy, left_x, h, step_h);
    log_trace(tag, "output left edge %f => upper %f, lower %f, left %f, right %f\n", left_x, rect.upper.value,
              rect.lower.value, rect.left.value, rect.right.value);

    bound_edge(down, &rect, false, uy, right_x, h, step_h);
    log_trace(tag, "output right edge %f => upper %f, lower %f, left %f, right %f\n", right_x,
              rect.upper.value, rect.lower.value, rect.left.value, rect.right.value);

    int_rect r;
    r.upper = bound_to_int(rect.upper.value);
    r.lower = bound_to_int(rect.lower.value);
    r.left = bound_to_int(rect.left.value);
    r.right = bound_to_int(rect.right.value);
    log_trace(tag, "round int => upper %d, lower %d, left %d, right %d\n", r.upper, r.lower, r.left, r.right);
    log_debug(tag, "ideal input %dx%d\n", r.right - r.left, r.lower - r.upper);
    return r;
}

// The buffer's edges are in the fisheye's own orientation, the sampled
// rectangle in the view's rotated one: undo the rotation, align and clamp,
// then rotate back.
int_rect adjust_rect_inside_max_input(const warp_config_t *cfg, int_rect r)
{
    static const char tag[] = "adjust_rect_inside_max_input";
    const uint32_t flags = cfg->rotate_flip;
    int_rect f;
    unrotate_rect_boundary(&f.upper, &f.lower, &f.left, &f.right, r.upper, r.lower, r.left, r.right, flags);
    log_trace(tag, "undo rotate %d => upper %d, lower %d, left %d, right %d\n", (int)flags, f.upper, f.lower,
              f.left, f.right);

    // The warp engine reads the input in 4-pixel steps.
    f.upper = round_down(f.upper, 4);
    f.left = round_down(f.left, 4);
    f.lower = round_up(f.lower, 4);
    f.right = round_up(f.right, 4);
    log_trace(tag, "align to %d => upper %d, lower %d, left %d, right %d\n", 4, f.upper, f.lower, f.left,
              f.right);

    if (dewarp_cmp((float)f.lower, g_max_input.lower) > 0)
        f.lower = round_down(frame_to_int(g_max_input.lower), 4);
    if (dewarp_cmp((float)f.upper, g_max_input.upper) < 0)
        f.upper = round_up(frame_to_int(g_max_input.upper), 4);
    if (dewarp_cmp((float)f.left, g_max_input.left) < 0)
        f.left = round_up(frame_to_int(g_max_input.left), 4);
    if (dewarp_cmp((float)f.right, g_max_input.right) > 0)
        f.right = round_down(frame_to_int(g_max_input.right), 4);
    log_trace(tag, "inside max input => upper %d, lower %d, left %d, right %d\n", f.upper, f.lower, f.left,
              f.right);

    int_rect out;
    rotate_rect_boundary(&out.upper, &out.lower, &out.left, &out.right, f.upper, f.lower, f.left, f.right,
                         flags);
    log_trace(tag, "rotate %d => upper %d, lower %d, left %d, right %d\n", (int)flags, out.upper, out.lower,
              out.left, out.right);
    log_debug(tag, "aligned input %dx%d\n", out.right - out.left, out.lower - out.upper);
    return out;
}

// Whether the input rectangle, grown upwards (in the view's frame) by `rows`,
// still lies inside the pre-main buffer. The test is made in the fisheye's own
// orientation: for a rotated view the view's upper edge is another edge of the
// buffer.
bool extension_stays_inside(const warp_config_t *cfg, int32_t rows)
{
    const int32_t left = frame_to_int(cfg->input_upper_left.x);
    const int32_t upper = frame_to_int(cfg->input_upper_left.y) - rows;
    const int32_t right = left + cfg->input_width;
    const int32_t lower = frame_to_int(cfg->input_upper_left.y) + cfg->input_height;
    int_rect f;
    unrotate_rect_boundary(&f.upper, &f.lower, &f.left, &f.right, upper, lower, left, right,
                           cfg->rotate_flip);
    return dewarp_cmp((float)f.upper, g_max_input.upper) >= 0 &&
           dewarp_cmp((float)f.lower, g_max_input.lower) <= 0 &&
           dewarp_cmp((float)f.left, g_max_input.left) >= 0 &&
           dewarp_cmp((float)f.right, g_max_input.right) <= 0;
}

// One axis of one grid: its spacing and point count for `size` pixels, with
// the step's failure message (naming the size) or its debug line (the size,
// the aligned size, the spacing and the count). The vertical table's columns
// take the reduced spacing set.
int32_t grid_axis(int32_t *spacing, int32_t *count, int32_t *aligned, int32_t size, int32_t max_count,
                  bool reduced_set, const char *failure, const char *report)
{
    static const char tag[] = "config_fisheye_grid";
    if (calc_grid_spacing(spacing, count, aligned, size, max_count,
                          reduced_set ? g_grid_reduced_set : g_grid_full_set,
                          reduced_set ? GRID_REDUCED_SET_LEN : GRID_FULL_SET_LEN) < 0) {
        log_error(tag, failure, size);
        return -1;
    }
    log_debug(tag, report, size, *aligned, *spacing, *count);
    return 0;
}

// Reading whole grid rows is cheaper than padding them: take the extra rows
// from above when the buffer has them. The input may not grow taller than
// the output, though: the engine would then read the record as a vertical
// shrink, with an intermediate image as tall as the output, while the first
// pass's rows and the tables follow an intermediate image as tall as the
// input.
void grow_input_to_grid_rows(warp_config_t *cfg, int32_t aligned)
{
    const int32_t extra = aligned - cfg->input_height;
    if (extra > 0 && aligned <= cfg->output_height && extension_stays_inside(cfg, extra)) {
        cfg->input_upper_left.y -= (float)extra;
        cfg->input_height = aligned;
        log_debug("config_fisheye_grid", "Adjust input y %f, height %d\n", cfg->input_upper_left.y,
                  cfg->input_height);
    }
}

} // namespace

extern "C" {

DEWARP_API void config_output(warp_config_t *cfg, const warp_region_t *region, const fraction_t *ver_zoom,
                              const fraction_t *hor_zoom)
{
    start_record(cfg, region, ver_zoom, hor_zoom, true);
}

} // extern "C"

namespace {

// What a point mapping's record holds: every field before the tables,
// cleared one by one. The compiler merges these into a few vector stores; a
// block clear of the same bytes becomes a microcoded string store that costs
// as much as the rest of a mapping's set-up. A field added to the head of
// the record must be cleared here too, which the size check recalls.
void clear_head(warp_config_t *cfg)
{
    static_assert(offsetof(warp_config_t, ver_table) ==
                      2 * sizeof(view_transform_t) + sizeof(x_range_func_t) + sizeof(solve_x_func_t) +
                          sizeof(view_params_t) + 9 * sizeof(int32_t) + 2 * sizeof(float) +
                          4 * sizeof(fpoint_t) + 5 * sizeof(scale_pair_t),
                  "a new field in the head of warp_config_t must be cleared here");
    cfg->to_view = nullptr;
    cfg->to_fisheye = nullptr;
    cfg->x_range = nullptr;
    cfg->solve_x = nullptr;
    cfg->params = view_params_t{};
    cfg->input_width = cfg->input_height = 0;
    cfg->output_width = cfg->output_height = 0;
    cfg->output_offset_x = cfg->output_offset_y = 0;
    cfg->area_rows = cfg->area_cols = 0;
    cfg->rotate_flip = 0;
    cfg->roi_to_left_ratio = cfg->roi_to_upper_ratio = 0.0f;
    cfg->roi = fpoint_t{};
    cfg->input_upper_left = fpoint_t{};
    cfg->output_upper_left = fpoint_t{};
    cfg->hor_zoom = scale_pair_t{};
    cfg->ver_zoom = scale_pair_t{};
    cfg->hor_scale = scale_pair_t{};
    cfg->ver_downscale = scale_pair_t{};
    cfg->ver_upscale = scale_pair_t{};
    cfg->ver_output_upper_left = fpoint_t{};
}

} // namespace

void start_record(warp_config_t *cfg, const warp_region_t *region, const fraction_t *ver_zoom,
                  const fraction_t *hor_zoom, bool with_tables)
{
    static const char tag[] = "config_output";
    if (with_tables) {
        memset(cfg, 0, sizeof(*cfg));
    } else {
        clear_head(cfg);
    }
    cfg->output_width = cfg->input_width = region->output_width;
    cfg->output_height = cfg->input_height = region->output_height;
    cfg->output_offset_x = region->output_offset_x;
    cfg->output_offset_y = region->output_offset_y;
    log_trace(tag, "output %dx%d, input %dx%d, output_upper_left (%f, %f)\n", cfg->output_width,
              cfg->output_height, cfg->input_width, cfg->input_height, cfg->output_upper_left.x,
              cfg->output_upper_left.y);

    // A zoom with a zero term means "no zoom" rather than a division by zero.
    if (ver_zoom && ver_zoom->num != 0 && ver_zoom->denom != 0) {
        cfg->ver_zoom.first = (float)ver_zoom->denom;
        cfg->ver_zoom.second = (float)ver_zoom->num;
    } else {
        cfg->ver_zoom.first = cfg->ver_zoom.second = 1.0f;
    }
    if (hor_zoom && hor_zoom->num != 0 && hor_zoom->denom != 0) {
        cfg->hor_zoom.first = (float)hor_zoom->denom;
        cfg->hor_zoom.second = (float)hor_zoom->num;
    } else {
        cfg->hor_zoom.first = cfg->hor_zoom.second = 1.0f;
    }
    log_trace(tag, "hor_zoom %.0f / %.0f, ver_zoom %.0f / %.0f\n", cfg->hor_zoom.first, cfg->hor_zoom.second,
              cfg->ver_zoom.first, cfg->ver_zoom.second);
}

extern "C" {

DEWARP_API int32_t find_grid_spacing(int32_t size, int32_t max_count, const int32_t *exponents,
                                     int32_t exponent_count)
{
    // An empty area has no grid: halving a one-pixel side must not make a
    // zero-sized area.
    if (size <= 0 || !exponents)
        return -1;
    for (int32_t i = 0; i < exponent_count; ++i) {
        int32_t s;
        if (!spacing_of(exponents[i], &s))
            continue;
        if (size % s == 0 && size / s < max_count)
            return 0;
    }
    return -1;
}

DEWARP_API int32_t calc_grid_spacing(int32_t *spacing, int32_t *count, int32_t *aligned_size, int32_t size,
                                     int32_t max_count, const int32_t *exponents, int32_t exponent_count)
{
    static const char tag[] = "calc_grid_spacing";
    if (size <= 0) {
        log_error(tag, "grid size %d must be greater than zero.\n", size);
        return -1;
    }
    if (max_count < 2 || !exponents) {
        log_error(tag, "grid is too large.\n");
        return -1;
    }
    const int32_t n = max_count - 1;
    const int32_t c = size / n + (size % n != 0 ? 1 : 0);
    log_trace(tag, "max_grid_spacing %d = %d / %d\n", c, size, n);
    for (int32_t i = 0; i < exponent_count; ++i) {
        int32_t s;
        if (!spacing_of(exponents[i], &s) || s < c)
            continue;
        const int32_t aligned = round_up(size, s);
        *aligned_size = aligned;
        *count = aligned / s + 1;
        *spacing = s;
        return 0;
    }
    log_error(tag, "grid is too large.\n");
    return -1;
}

// Halves of an odd size would leave the last row or column of the output
// unwritten, so only even sizes are split.
DEWARP_API void config_fisheye_vectors(warp_config_t *cfg)
{
    if (cfg->area_rows == 2) {
        const int32_t h = cfg->output_height / 2;
        if (cfg->output_height % 2 == 0 &&
            find_grid_spacing(h, WARP_MAP_MAX_ROWS, g_grid_full_set, GRID_FULL_SET_LEN) == 0) {
            cfg->output_height = h;
            cfg->roi_to_upper_ratio = 1.0f;
        } else {
            cfg->area_rows = 1;
        }
    }
    if (cfg->area_cols == 2) {
        const int32_t w = cfg->output_width / 2;
        if (cfg->output_width % 2 == 0 && w >= 352 &&
            find_grid_spacing(w, WARP_MAP_MAX_COLS, g_grid_full_set, GRID_FULL_SET_LEN) == 0 &&
            find_grid_spacing(w, WARP_MAP_MAX_COLS, g_grid_reduced_set, GRID_REDUCED_SET_LEN) == 0) {
            cfg->output_width = w;
            cfg->roi_to_left_ratio = 1.0f;
        } else {
            cfg->area_cols = 1;
        }
    }
}

DEWARP_API void config_input(warp_config_t *cfg)
{
    static const char tag[] = "config_input";
    cfg->output_upper_left.x = cfg->roi.x - (float)cfg->output_width * cfg->roi_to_left_ratio;
    cfg->output_upper_left.y = cfg->roi.y - (float)cfg->output_height * cfg->roi_to_upper_ratio;
    log_debug(tag,
              "roi (%f, %f), roi_to_left_ratio %f, roi_to_upper_ratio %f => "
              "output_upper_left (%f, %f)\n",
              cfg->roi.x, cfg->roi.y, cfg->roi_to_left_ratio, cfg->roi_to_upper_ratio,
              cfg->output_upper_left.x, cfg->output_upper_left.y);

    if (!cfg->to_fisheye) {
        cfg->input_upper_left.x = cfg->roi.x - (float)cfg->input_width * cfg->roi_to_left_ratio;
    } else {
        int_rect r = adjust_rect_inside_max_input(cfg, calc_input_rect(cfg));
        cfg->input_width = r.right - r.left;
        cfg->input_height = r.lower - r.upper;
        cfg->input_upper_left.x = (float)r.left;
        cfg->input_upper_left.y = (float)r.upper;
    }
    log_debug(tag, "input %dx%d, input_upper_left (%f, %f)\n", cfg->input_width, cfg->input_height,
              cfg->input_upper_left.x, cfg->input_upper_left.y);
}

DEWARP_API int32_t config_fisheye_grid(warp_config_t *cfg)
{
    static const char tag[] = "config_fisheye_grid";
    int32_t aligned = 0;

    // A view that lies wholly outside the pre-main buffer clamps to an empty
    // (or inverted) input; the warp engine cannot read that.
    if (cfg->input_width <= 0 || cfg->input_height <= 0) {
        log_error(tag, "Input rectangle [%dx%d] is empty.\n", cfg->input_width, cfg->input_height);
        return -1;
    }

    if (grid_axis(&cfg->hor_grid.col_spacing, &cfg->hor_grid.cols, &aligned, cfg->output_width,
                  WARP_MAP_MAX_COLS, false, "Cannot find grid spacing for hor warp width [%d].\n",
                  "output_width %d => hor_width %d, spacing %d, cols %d\n") < 0)
        return -1;

    cfg->hor_scale.first = (float)cfg->input_width;
    cfg->hor_scale.second = (float)cfg->output_width;

    if (grid_axis(&cfg->ver_grid.col_spacing, &cfg->ver_grid.cols, &aligned, cfg->output_width,
                  WARP_MAP_MAX_COLS, true, "Cannot find grid spacing for ver warp width [%d].\n",
                  "output_width %d => ver_width %d, spacing %d, cols %d\n") < 0)
        return -1;

    // The horizontal pass writes an intermediate image as tall as the output
    // when the view shrinks vertically, else as tall as the input; its grid
    // rows follow that image.
    if (cfg->output_height < cfg->input_height) {
        if (grid_axis(&cfg->hor_grid.row_spacing, &cfg->hor_grid.rows, &aligned, cfg->output_height,
                      WARP_MAP_MAX_ROWS, false, "Cannot find grid spacing for hor warp height [%d].\n",
                      "output_height %d => hor_height %d, spacing %d, rows %d\n") < 0)
            return -1;
        cfg->ver_upscale.first = cfg->ver_upscale.second = 1.0f;
        cfg->ver_downscale.first = (float)cfg->input_height;
        cfg->ver_downscale.second = (float)cfg->output_height;
    } else {
        if (grid_axis(&cfg->hor_grid.row_spacing, &cfg->hor_grid.rows, &aligned, cfg->input_height,
                      WARP_MAP_MAX_ROWS, false, "Cannot find grid spacing for hor warp height [%d].\n",
                      "input_height %d => hor_output_height %d, spacing %d, rows %d\n") < 0)
            return -1;
        grow_input_to_grid_rows(cfg, aligned);
        cfg->ver_downscale.first = cfg->ver_downscale.second = 1.0f;
        cfg->ver_upscale.first = (float)cfg->input_height;
        cfg->ver_upscale.second = (float)cfg->output_height;
    }

    if (grid_axis(&cfg->ver_grid.row_spacing, &cfg->ver_grid.rows, &aligned, cfg->output_height,
                  WARP_MAP_MAX_ROWS, false, "Cannot find grid spacing for ver warp height [%d].\n",
                  "output_height %d => ver_height %d, spacing %d, rows %d\n") < 0)
        return -1;

    log_debug(tag,
              "hor_scale %.0f / %.0f, ver_downscale %.0f / %.0f, ver_upscale "
              "%.0f / %.0f\n",
              cfg->hor_scale.first, cfg->hor_scale.second, cfg->ver_downscale.first,
              cfg->ver_downscale.second, cfg->ver_upscale.first, cfg->ver_upscale.second);

    cfg->hor_output_upper_left.x = cfg->output_upper_left.x;
    cfg->hor_output_upper_left.y = dewarp_descale(&cfg->ver_downscale, cfg->input_upper_left.y, cfg->roi.y);
    cfg->ver_output_upper_left = cfg->output_upper_left;
    log_debug(tag, "hor_output_upper_left (%f, %f), ver_output_upper_left (%f, %f)\n",
              cfg->hor_output_upper_left.x, cfg->hor_output_upper_left.y, cfg->ver_output_upper_left.x,
              cfg->ver_output_upper_left.y);
    return 0;
}

DEWARP_API void config_lens_padding(void)
{
    log_error("config_lens_padding", "config_lens_padding is not supported.\n");
}

DEWARP_API int32_t config_lens_grid(void)
{
    log_error("config_lens_grid", "config_lens_grid is not supported.\n");
    return -1;
}

DEWARP_API int32_t create_lens_vector(void)
{
    log_error("create_lens_vector", "create_lens_vector is not supported.\n");
    return -1;
}

} // extern "C"
