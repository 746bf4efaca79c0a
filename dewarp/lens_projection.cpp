// Lens projection models: how incidence angle and image radius relate for
// the equidistant, stereographic and table-driven lenses, and the derived
// perspective-plane and world-sphere conversions every view builds on.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "dewarp_internal.h"
#include "lens_models.h"

namespace {

// Largest image radius a look-up table may reach. The angle table holds one
// entry per pixel of radius, so this bounds its allocation (4 MiB) far above
// any sensor the library drives.
const int64_t kMaxLutRadius = 1 << 20;

// The installed functions: one-lane instances of the models of
// lens_models.h, the same arithmetic a batch of point mappings inlines. The
// models write their results (already as dewarp_store gives them) straight
// to the caller's outputs, or aside where the caller wants none. Each is
// flattened into one body: the grid steps call them for every grid point, and
// left to itself the compiler keeps the model's one-lane form a call apart.

template <class M> float radius_of(float theta)
{
    return M::radius(theta);
}

template <class M> float angle_of(float radius)
{
    return M::incident_angle(radius);
}

float equidistant_focal_length(float image_radius, float fov_radian)
{
    return (image_radius + image_radius) / fov_radian;
}

float stereographic_focal_length(float image_radius, float fov_radian)
{
    return image_radius * 0.5f / tanf(fov_radian * 0.25f);
}

float lut_focal_length(float, float)
{
    // The table model takes its focal length from the init record.
    return g_focal_length;
}

template <class M>
__attribute__((flatten)) void to_perspective(float *out_x, float *out_y, float *out_radius, fpoint_t p)
{
    float unused_x, unused_y;
    M::template to_perspective<1>(&p.x, &p.y, out_x ? out_x : &unused_x, out_y ? out_y : &unused_y,
                                  out_radius);
}

template <class M>
__attribute__((flatten)) void from_perspective(float *out_x, float *out_y, float *out_radius, fpoint_t p)
{
    float unused_x, unused_y;
    M::template from_perspective<1>(&p.x, &p.y, out_x ? out_x : &unused_x, out_y ? out_y : &unused_y,
                                    out_radius);
}

template <class M>
__attribute__((flatten)) void to_world(float *out_x, float *out_y, float *out_sphere, float *out_angle,
                                       fpoint_t p)
{
    float unused_x, unused_y;
    M::template to_world<1>(&p.x, &p.y, out_x ? out_x : &unused_x, out_y ? out_y : &unused_y, out_sphere,
                            out_angle);
}

template <class M>
__attribute__((flatten)) void from_world(float *out_x, float *out_y, float *out_radius, fpoint_t p,
                                         int back_hemisphere)
{
    float unused_x, unused_y;
    M::template from_world<1>(&p.x, &p.y, &back_hemisphere, out_x ? out_x : &unused_x,
                              out_y ? out_y : &unused_y, out_radius);
}

// --- table building ----------------------------------------------------

void free_lut_arrays()
{
    free(lut_radius.degree);
    free(lut_angle.angle);
    lut_radius.degree = nullptr;
    lut_angle.angle = nullptr;
}

// Builds the degree and angle tables of the table model. The new tables are
// built aside and replace the current ones only once complete, so a refused
// table leaves an earlier initialisation fully usable instead of pointing
// its projection at freed memory.
int create_lut(int32_t mode, int32_t focal_length, const int32_t *table, float max_fov)
{
    if (focal_length == 0) {
        log_error("map_lens_projection", "Focal length cannot be zero in projection mode [%d].\n", mode);
        return -1;
    }
    if (table == nullptr) {
        log_error("map_lens_projection", "Invalid radius look up table in projection mode [%d].\n", mode);
        return -1;
    }
    if (!(max_fov > 0.0f && max_fov <= DEWARP_MAX_FOV)) {
        log_error("map_lens_projection",
                  "Max FOV [%f] is out of the range (0, %.0f] in projection mode [%d].\n", (double)max_fov,
                  (double)DEWARP_MAX_FOV, mode);
        return -1;
    }
    if (table[0] != 0) {
        log_error("create_lut", "The radius of degree 0 must be 0 in look up table.\n");
        return -1;
    }

    const int radius_total = (int)(1.0f + max_fov * 0.5f);
    const int64_t angle_total64 = (int64_t)table[radius_total - 1] + 1;
    const int angle_total = angle_total64 > kMaxLutRadius + 1 ? (int)(kMaxLutRadius + 1) : (int)angle_total64;
    log_debug("create_lut", "lut_radius.total = %d, lut_angle.total = %d\n", radius_total,
              (int)angle_total64);

    // The order of the radii is checked before anything is allocated: the
    // angle table's size comes from the last radius, which is only
    // trustworthy in a strictly increasing table.
    for (int i = 1; i < radius_total; ++i) {
        if ((int64_t)table[i] - table[i - 1] <= 0) {
            log_error("create_lut",
                      "Radius look up table No.%d [%d] cannot be less than No.%d [%d].  "
                      "The relationship between degree and radius must be monotonic increasing.\n",
                      i, table[i], i - 1, table[i - 1]);
            return -1;
        }
    }
    if (angle_total64 > kMaxLutRadius + 1) {
        log_error("create_lut",
                  "Radius look up table No.%d [%d] exceeds the largest supported radius [%d].\n",
                  radius_total - 1, table[radius_total - 1], (int)kMaxLutRadius);
        return -1;
    }

    float *degree = (float *)malloc(sizeof(float) * (size_t)radius_total);
    float *angle = (float *)malloc(sizeof(float) * (size_t)angle_total);
    if (degree == nullptr || angle == nullptr) {
        if (degree == nullptr)
            log_error("create_lut", "malloc radius");
        if (angle == nullptr)
            log_error("create_lut", "malloc angle");
        free(degree);
        free(angle);
        return -1;
    }

    degree[0] = 0.0f;
    angle[0] = 0.0f;
    const float step = degree_to_radian(1.0f);
    for (int i = 1; i < radius_total; ++i) {
        const int32_t d = table[i] - table[i - 1];
        degree[i] = degree_to_radian((float)i);
        // The angle grows linearly across the pixels between two table
        // degrees, accumulated entry by entry.
        for (int32_t j = table[i - 1] + 1; j <= table[i]; ++j)
            angle[j] = angle[j - 1] + step / (float)d;
    }

    free_lut_arrays();
    lut_radius.total = radius_total;
    lut_radius.radius_lut = table;
    lut_radius.degree = degree;
    lut_angle.total = angle_total;
    lut_angle.angle = angle;
    return 0;
}

void install(fisheye_radius_func_t radius, fisheye_incident_angle_func_t angle,
             fisheye_focal_length_func_t focal, fisheye_to_perspective_func_t to_persp,
             perspective_to_fisheye_func_t from_persp, fisheye_to_world_func_t to_sphere,
             world_to_fisheye_func_t from_sphere)
{
    fisheye_radius_func = radius;
    fisheye_incident_angle_func = angle;
    fisheye_focal_length_func = focal;
    fisheye_to_perspective_func = to_persp;
    perspective_to_fisheye_func = from_persp;
    fisheye_to_world_func = to_sphere;
    world_to_fisheye_func = from_sphere;
}

template <class M> void install_model(fisheye_focal_length_func_t focal)
{
    install(radius_of<M>, angle_of<M>, focal, to_perspective<M>, from_perspective<M>, to_world<M>,
            from_world<M>);
}

// True when every installed function is model M's.
template <class M> bool installed_is()
{
    return fisheye_radius_func == radius_of<M> && fisheye_incident_angle_func == angle_of<M> &&
           fisheye_to_perspective_func == to_perspective<M> &&
           perspective_to_fisheye_func == from_perspective<M> && fisheye_to_world_func == to_world<M> &&
           world_to_fisheye_func == from_world<M>;
}

void release_lut()
{
    free_lut_arrays();
    lut_radius.radius_lut = nullptr;
    lut_radius.total = 0;
    lut_angle.total = 0;
}

} // namespace

// Past its last entry the table lens is only extrapolated (a pixel per
// degree, about a degree per pixel), and views no longer grow steadily with
// the radius there; the closed-form lenses hold everywhere.
float lens_curve_radius_limit()
{
    if (fisheye_incident_angle_func != angle_of<lens::table> || lut_angle.total <= 0)
        return FLT_MAX;
    return (float)(lut_angle.total - 1);
}

lens::kind lens::installed_kind()
{
    if (installed_is<equidistant>())
        return KIND_EQUIDISTANT;
    if (installed_is<stereographic>())
        return KIND_STEREOGRAPHIC;
    if (installed_is<table>())
        return KIND_TABLE;
    return KIND_OTHER;
}

extern "C" {

int32_t map_lens_projection(int32_t mode, int32_t focal_length, const int32_t *radius_lut, float max_fov)
{
    switch (mode) {
    case PROJECTION_EQUIDISTANT:
        install_model<lens::equidistant>(equidistant_focal_length);
        // Tables of an earlier table-model initialisation are no longer used.
        release_lut();
        return 0;
    case PROJECTION_STEREOGRAPHIC:
        install_model<lens::stereographic>(stereographic_focal_length);
        release_lut();
        return 0;
    case PROJECTION_LOOKUP_TABLE:
        if (create_lut(mode, focal_length, radius_lut, max_fov) != 0)
            return -1;
        g_focal_length = (float)focal_length;
        install_model<lens::table>(lut_focal_length);
        return 0;
    default:
        return -1;
    }
}

int32_t unmap_lens_projection(void)
{
    install(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    release_lut();
    return 0;
}

float perspective_radius(float theta)
{
    return tanf(theta) * g_focal_length;
}

float perspective_incident_angle(float radius)
{
    return atanf(radius / g_focal_length);
}

} // extern "C"
