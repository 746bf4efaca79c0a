// View coordinate transforms: for each kind of view, fisheye coordinates to
// the view's plane or cylinder and back, built on the installed projection.
// The arithmetic is view_kernels.h's; these are its one-lane instances over
// the installed lens functions.
#include <cmath>

#include "dewarp_internal.h"
#include "view_kernels.h"
#include "view_pipeline.h"

namespace {

// Stands in for the parameters of the transforms that take none.
const view_params_t kNoParams = {};

// A transform used before any projection is installed, or without the
// parameters it needs, yields the centre instead of calling through a null
// pointer.
inline bool no_projection(float *out_x, float *out_y, const view_params_t *params)
{
    if (fisheye_to_world_func != nullptr && params != nullptr)
        return false;
    dewarp_store(out_x, 0.0f);
    dewarp_store(out_y, 0.0f);
    return true;
}

// The kernel writes its results (already as dewarp_store gives them) straight
// to the caller's outputs: where its last step is the lens's conversion,
// those as they are (it takes null ones itself), else the wanted ones and
// aside the others.
template <class V> void one_to_view(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    if (no_projection(out_x, out_y, V::takes_params ? params : &kNoParams))
        return;
    float unused_x, unused_y;
    if (!V::forwards_to_view) {
        out_x = out_x ? out_x : &unused_x;
        out_y = out_y ? out_y : &unused_y;
    }
    V::template to_view<lens::installed, 1>(&in.x, &in.y, out_x, out_y, params);
}

template <class V> void one_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    if (no_projection(out_x, out_y, V::takes_params ? params : &kNoParams))
        return;
    float unused_x, unused_y;
    if (!V::forwards_to_fisheye) {
        out_x = out_x ? out_x : &unused_x;
        out_y = out_y ? out_y : &unused_y;
    }
    V::template to_fisheye<lens::installed, 1>(&in.x, &in.y, out_x, out_y, params);
}

} // namespace

extern "C" {

void fisheye_to_wallnor(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_view<view::wall_normal>(out_x, out_y, in, params);
}

void wallnor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_fisheye<view::wall_normal>(out_x, out_y, in, params);
}

void fisheye_to_wallpanor(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_view<view::wall_panorama>(out_x, out_y, in, params);
}

void wallpanor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_fisheye<view::wall_panorama>(out_x, out_y, in, params);
}

void fisheye_to_wallsub(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_view<view::wall_sub>(out_x, out_y, in, params);
}

void wallsub_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_fisheye<view::wall_sub>(out_x, out_y, in, params);
}

void fisheye_to_ceilnor(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_view<view::ceiling_normal>(out_x, out_y, in, params);
}

void ceilnor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_fisheye<view::ceiling_normal>(out_x, out_y, in, params);
}

void fisheye_to_ceilsub(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_view<view::ceiling_sub>(out_x, out_y, in, params);
}

void ceilsub_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_fisheye<view::ceiling_sub>(out_x, out_y, in, params);
}

void fisheye_to_ceilpanor(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_view<view::ceiling_panorama>(out_x, out_y, in, params);
}

void ceilpanor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params)
{
    one_to_fisheye<view::ceiling_panorama>(out_x, out_y, in, params);
}

} // extern "C"

void wallsub_view_of_world(float *out_x, float *out_y, const world_point &w, const view_params_t *params)
{
    float x = 0.0f, y = 0.0f;
    view::wallsub_of_world(&x, &y, w.x, w.y, w.sphere, w.angle, params);
    dewarp_store(out_x, x);
    dewarp_store(out_y, y);
}
