/*
 * libdewarp: fisheye dewarp warp grids and point mapping.
 *
 * The one public header of the library. It is plain C so that C hosts can
 * include it; the record layouts below are an ABI shared with the host and
 * the SoC warp engine, which is why their sizes and offsets are asserted at
 * the end of the file.
 *
 * Units: the view, point-mapping and configuration calls take angles in
 * degrees; the lens projection pointers and the transforms work in radians.
 * Points are float pixels (fisheye coordinates are relative to the lens
 * centre, x to the right, y downwards).
 */
#ifndef DEWARP_H
#define DEWARP_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define DEWARP_API __attribute__((visibility("default")))
#define DEWARP_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define DEWARP_API
#define DEWARP_PRINTF(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Records and enumerations                                            */
/* ------------------------------------------------------------------ */

typedef enum projection_mode_e {
    PROJECTION_EQUIDISTANT = 0,   /* r = f * theta */
    PROJECTION_STEREOGRAPHIC = 1, /* r = 2 f tan(theta / 2) */
    PROJECTION_LOOKUP_TABLE = 2   /* r from the caller's radius table */
} projection_mode_t;

/* Argument of dewarp_init. */
typedef struct dewarp_init_s {
    uint32_t projection_mode; /* projection_mode_t */
    float max_fov;            /* full field of view, degrees */
    int32_t max_radius;       /* image-circle radius at max_fov / 2 */
    int32_t pre_main_width;
    int32_t pre_main_height;
    int32_t lens_center_x;
    int32_t lens_center_y;
    int32_t focal_length; /* look-up-table model only */
    /* Radius per whole degree 0 .. max_fov / 2 (look-up-table model only).
     * The library keeps this pointer: the table must stay valid and
     * unchanged until dewarp_deinit or the next dewarp_init. */
    const int32_t *radius_lut;
} dewarp_init_t;

/* The pre-main buffer, in main-buffer and in fisheye coordinates. */
typedef struct max_input_s {
    int32_t width;
    int32_t height;
    int32_t lens_center_x;
    int32_t lens_center_y;
    float left;  /* -lens_center_x */
    float upper; /* -lens_center_y */
    float right; /* width - lens_center_x */
    float lower; /* height - lens_center_y */
} max_input_t;

/* Into how many warp areas one view of each mode may be split. */
typedef struct fisheye_config_s {
    int32_t wall_normal;       /* 1 .. 4, default 4 */
    int32_t wall_panorama;     /* 1 .. 2, default 2 */
    int32_t ceiling_normal;    /* 1 .. 2, default 2 */
    int32_t ceiling_panorama;  /* 1 .. 2, default 1 */
    int32_t ceiling_subregion; /* 1 .. 2, default 2 */
    int32_t desktop_normal;    /* 1 .. 2, default 2 */
    int32_t desktop_panorama;  /* 1 .. 2, default 1 */
    int32_t desktop_subregion; /* 1 .. 2, default 2 */
} fisheye_config_t;

#define DEWARP_VERSION_DESCRIPTION_LEN 64

typedef struct version_s {
    int32_t major;
    int32_t minor;
    int32_t patch;
    uint32_t mod_time;                                /* date as hex digits 0xyyyymmdd */
    char description[DEWARP_VERSION_DESCRIPTION_LEN]; /* zero-padded */
} version_t;

/* Zoom factor num / denom; views accept only factors >= 1. */
typedef struct fraction_s {
    int32_t num;
    int32_t denom;
} fraction_t;

typedef struct fpoint_s {
    float x;
    float y;
} fpoint_t;

typedef struct pantilt_angle_s {
    float pan;  /* degrees */
    float tilt; /* degrees */
} pantilt_angle_t;

/* Rectangle of the pre-main buffer in main-buffer pixels. */
typedef struct roi_rect_s {
    int32_t width;
    int32_t height;
    int32_t offset_x;
    int32_t offset_y;
} roi_rect_t;

typedef struct warp_region_s {
    int32_t output_width;
    int32_t output_height;
    int32_t output_offset_x;
    int32_t output_offset_y;
    fraction_t zoom;
} warp_region_t;

/* Warp map table memory as the warp engine reads it: signed 16-bit
 * little-endian entries, 32 per grid row whatever the column count, at most
 * 48 rows; entries are input-pixel displacements with 4 fraction bits. */
#define WARP_MAP_MAX_COLS 32
#define WARP_MAP_MAX_ROWS 48
#define WARP_MAP_TABLE_BYTES (WARP_MAP_MAX_COLS * WARP_MAP_MAX_ROWS * 2)

typedef struct warp_map_s {
    int32_t cols;
    int32_t rows;
    int32_t col_spacing; /* power of two, 16 .. 512 */
    int32_t row_spacing; /* power of two, 16 .. 512 */
    int16_t *addr;       /* caller's table of WARP_MAP_TABLE_BYTES */
} warp_map_t;

/* One warp area as the warp engine needs it. */
typedef struct warp_vector_s {
    int32_t input_width;
    int32_t input_height;
    int32_t input_offset_x;
    int32_t input_offset_y;
    int32_t output_width;
    int32_t output_height;
    int32_t output_offset_x;
    int32_t output_offset_y;
    uint32_t rotate_flip; /* ROTATE_* bits */
    warp_map_t ver_map;
    warp_map_t hor_map;
} warp_vector_t;

/* Compass directions in the fisheye image (north is up, -y). Kept as a
 * plain 32-bit integer so that out-of-range values from a host are well
 * defined and can be refused. */
typedef int32_t orientation_t;
enum { ORIENT_EAST = 0, ORIENT_NORTH = 1, ORIENT_WEST = 2, ORIENT_SOUTH = 3 };

/* rotate_flip bits; a quarter turn moves (x, y) to (-y, x) before the
 * mirrors. Only 0, 3, 4 and 7 are produced. */
enum { ROTATE_HFLIP = 1, ROTATE_VFLIP = 2, ROTATE_90 = 4 };

/* One angle with its trigonometric values (cos before sin). */
typedef struct angle_math_s {
    float degree;
    float radian;
    float cos;
    float sin;
    float tan;
} angle_math_t;

/* A ratio (first, second) used by scale and descale. */
typedef struct scale_pair_s {
    float first;
    float second;
} scale_pair_t;

/* Parameters every view transform receives. */
typedef struct view_params_s {
    angle_math_t tilt;
    angle_math_t pan;
    fpoint_t anchor; /* view-coordinate offset added to the result */
} view_params_t;

/* A view transform: point in, optional outputs (null = not written). */
typedef void (*view_transform_t)(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
/* Bounds of the fisheye x search on fisheye row y. */
typedef void (*x_range_func_t)(float *out_min, float *out_max, float y);
/* Fisheye x on row y whose view u equals target_u. */
typedef float (*solve_x_func_t)(const view_params_t *params, view_transform_t to_view, float target_u,
                                float y, float min_x, float max_x);

/* Geometry of one warp grid. */
typedef struct warp_grid_s {
    int32_t cols;
    int32_t rows;
    int32_t col_spacing;
    int32_t row_spacing;
} warp_grid_t;

/* Working record of one view; lives on the view call's stack. */
typedef struct warp_config_s {
    view_transform_t to_view;    /* fisheye -> view */
    view_transform_t to_fisheye; /* view -> fisheye */
    x_range_func_t x_range;      /* null: input rectangle's x extent */
    solve_x_func_t solve_x;      /* null: default bisection */
    view_params_t params;
    int32_t input_width;
    int32_t input_height;
    int32_t output_width;
    int32_t output_height;
    int32_t output_offset_x;
    int32_t output_offset_y;
    int32_t area_rows;
    int32_t area_cols;
    uint32_t rotate_flip;
    float roi_to_left_ratio;
    float roi_to_upper_ratio;
    fpoint_t roi;
    fpoint_t input_upper_left;
    fpoint_t output_upper_left;
    scale_pair_t hor_zoom;      /* (denominator, numerator) */
    scale_pair_t ver_zoom;      /* (denominator, numerator) */
    scale_pair_t hor_scale;     /* (input width, output width) */
    scale_pair_t ver_downscale; /* (input height, output height) or (1, 1) */
    scale_pair_t ver_upscale;   /* (input height, output height) or (1, 1) */
    fpoint_t ver_output_upper_left;
    float ver_table[WARP_MAP_MAX_ROWS][WARP_MAP_MAX_COLS];
    warp_grid_t ver_grid;
    fpoint_t hor_output_upper_left;
    float hor_table[WARP_MAP_MAX_ROWS][WARP_MAP_MAX_COLS];
    warp_grid_t hor_grid;
} warp_config_t;

/* Lens projection function pointer types. */
typedef float (*fisheye_radius_func_t)(float theta);
typedef float (*fisheye_incident_angle_func_t)(float radius);
typedef float (*fisheye_focal_length_func_t)(float image_radius, float fov_radian);
typedef void (*fisheye_to_perspective_func_t)(float *out_x, float *out_y, float *out_radius, fpoint_t in);
typedef void (*perspective_to_fisheye_func_t)(float *out_x, float *out_y, float *out_radius, fpoint_t in);
typedef void (*fisheye_to_world_func_t)(float *out_x, float *out_y, float *out_sphere_radius,
                                        float *out_incident_angle, fpoint_t in);
typedef void (*world_to_fisheye_func_t)(float *out_x, float *out_y, float *out_radius, fpoint_t in,
                                        int back_hemisphere);

/* ------------------------------------------------------------------ */
/* Exported state                                                      */
/* ------------------------------------------------------------------ */

DEWARP_API extern max_input_t g_max_input;
DEWARP_API extern float g_focal_length;
DEWARP_API extern float g_radius_pi_div_2; /* image radius at 90 degrees */
DEWARP_API extern fisheye_config_t fisheye_config;
DEWARP_API extern version_t dewarp_version;

DEWARP_API extern fisheye_radius_func_t fisheye_radius_func;
DEWARP_API extern fisheye_incident_angle_func_t fisheye_incident_angle_func;
DEWARP_API extern fisheye_focal_length_func_t fisheye_focal_length_func;
DEWARP_API extern fisheye_to_perspective_func_t fisheye_to_perspective_func;
DEWARP_API extern perspective_to_fisheye_func_t perspective_to_fisheye_func;
DEWARP_API extern fisheye_to_world_func_t fisheye_to_world_func;
DEWARP_API extern world_to_fisheye_func_t world_to_fisheye_func;

/* ------------------------------------------------------------------ */
/* Logging: provided by the host, resolved when the library is loaded  */
/* ------------------------------------------------------------------ */

DEWARP_API void log_error(const char *tag, const char *fmt, ...) DEWARP_PRINTF(2, 3);
DEWARP_API void log_info(const char *tag, const char *fmt, ...) DEWARP_PRINTF(2, 3);
DEWARP_API void log_debug(const char *tag, const char *fmt, ...) DEWARP_PRINTF(2, 3);
DEWARP_API void log_trace(const char *tag, const char *fmt, ...) DEWARP_PRINTF(2, 3);

/* ------------------------------------------------------------------ */
/* Initialisation and configuration                                    */
/* ------------------------------------------------------------------ */

DEWARP_API int32_t dewarp_init(const dewarp_init_t *init);
DEWARP_API int32_t dewarp_deinit(void);
DEWARP_API int32_t fisheye_set_config(const fisheye_config_t *config);
DEWARP_API int32_t fisheye_get_config(fisheye_config_t *config);
DEWARP_API int32_t dewarp_get_version(version_t *version);

/* ------------------------------------------------------------------ */
/* Lens projection                                                     */
/* ------------------------------------------------------------------ */

DEWARP_API int32_t map_lens_projection(int32_t mode, int32_t focal_length, const int32_t *radius_lut,
                                       float max_fov);
DEWARP_API int32_t unmap_lens_projection(void);
DEWARP_API float perspective_radius(float theta);
DEWARP_API float perspective_incident_angle(float radius);

/* ------------------------------------------------------------------ */
/* Numeric and geometry helpers                                        */
/* ------------------------------------------------------------------ */

DEWARP_API float degree_to_radian(float degree);
DEWARP_API float radian_to_degree(float radian);
DEWARP_API float get_angle_math_by_degree(angle_math_t *angle, float degree);
DEWARP_API float get_angle_math_by_radian(angle_math_t *angle, float radian);
DEWARP_API int32_t abs_int(int32_t a);
DEWARP_API float abs_float(float x);
DEWARP_API int32_t cmp_float(float a, float b);
DEWARP_API float round_int(float x);
DEWARP_API int32_t round_down(int32_t a, int32_t n);
DEWARP_API int32_t round_up(int32_t a, int32_t n);
DEWARP_API float scale(const scale_pair_t *pair, float a, float b);
DEWARP_API float descale(const scale_pair_t *pair, float a, float b);
DEWARP_API float get_2d_radius(float x, float y);
DEWARP_API float get_2d_x(float a, float b, float c);
DEWARP_API float get_2d_y(float a, float b, float c);
DEWARP_API float get_left_x(float w, float x, float ratio);
DEWARP_API float get_upper_y(float h, float y, float ratio);
DEWARP_API int32_t fisheye_to_main_offset_x(float x);
DEWARP_API int32_t fisheye_to_main_offset_y(float y);
DEWARP_API float main_offset_to_fisheye_x(int32_t i);
DEWARP_API float main_offset_to_fisheye_y(int32_t j);
DEWARP_API void update_rect_boundary(float *upper, float *lower, float *left, float *right,
                                     const fpoint_t *point);
DEWARP_API void rotate_rect_boundary(int32_t *out_upper, int32_t *out_lower, int32_t *out_left,
                                     int32_t *out_right, int32_t upper, int32_t lower, int32_t left,
                                     int32_t right, uint32_t flags);
DEWARP_API void unrotate_rect_boundary(int32_t *out_upper, int32_t *out_lower, int32_t *out_left,
                                       int32_t *out_right, int32_t upper, int32_t lower, int32_t left,
                                       int32_t right, uint32_t flags);

/* ------------------------------------------------------------------ */
/* View coordinate transforms                                          */
/* ------------------------------------------------------------------ */

DEWARP_API void fisheye_to_wallnor(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
DEWARP_API void wallnor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
DEWARP_API void fisheye_to_wallpanor(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
DEWARP_API void wallpanor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
DEWARP_API void fisheye_to_wallsub(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
DEWARP_API void wallsub_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
DEWARP_API void fisheye_to_ceilnor(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
DEWARP_API void ceilnor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
DEWARP_API void fisheye_to_ceilsub(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
DEWARP_API void ceilsub_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
DEWARP_API void fisheye_to_ceilpanor(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);
DEWARP_API void ceilpanor_to_fisheye(float *out_x, float *out_y, fpoint_t in, const view_params_t *params);

/* ------------------------------------------------------------------ */
/* Warp grid geometry                                                  */
/* ------------------------------------------------------------------ */

/* Note the order: vertical zoom before horizontal zoom; either may be null. */
DEWARP_API void config_output(warp_config_t *cfg, const warp_region_t *region, const fraction_t *ver_zoom,
                              const fraction_t *hor_zoom);
DEWARP_API void config_fisheye_vectors(warp_config_t *cfg);
DEWARP_API void config_input(warp_config_t *cfg);
DEWARP_API int32_t config_fisheye_grid(warp_config_t *cfg);
DEWARP_API int32_t calc_grid_spacing(int32_t *spacing, int32_t *count, int32_t *aligned_size, int32_t size,
                                     int32_t max_count, const int32_t *exponents, int32_t exponent_count);
DEWARP_API int32_t find_grid_spacing(int32_t size, int32_t max_count, const int32_t *exponents,
                                     int32_t exponent_count);
/* Entry points of the unsupported lens-distortion mode. */
DEWARP_API void config_lens_padding(void);
DEWARP_API int32_t config_lens_grid(void);
DEWARP_API int32_t create_lens_vector(void);

/* ------------------------------------------------------------------ */
/* Warp vector generation                                              */
/* ------------------------------------------------------------------ */

DEWARP_API void calc_fisheye_unwarp(warp_config_t *cfg);
DEWARP_API int32_t create_fisheye_vector(warp_vector_t *vector, warp_config_t *cfg);

/* ------------------------------------------------------------------ */
/* View mode configurations                                            */
/* ------------------------------------------------------------------ */

DEWARP_API void config_wallnor(warp_config_t *cfg);
DEWARP_API void config_wallpanor(warp_config_t *cfg, float hor_range);
DEWARP_API void config_wallsub_roi2angle(const fpoint_t *center, pantilt_angle_t *angle);
DEWARP_API void config_wallsub_angle2roi(const pantilt_angle_t *angle, fpoint_t *center);
DEWARP_API void config_wallsub_rotate(warp_config_t *cfg, const fpoint_t *center);
DEWARP_API void config_wallsub(warp_config_t *cfg, const fpoint_t *center, const pantilt_angle_t *angle);
DEWARP_API void config_ceil_rotate(warp_config_t *cfg, orientation_t orientation);
DEWARP_API void config_desk_rotate(warp_config_t *cfg, orientation_t orientation);
DEWARP_API void config_ceilnor(warp_config_t *cfg, int32_t max_area, float max_angle);
DEWARP_API void config_desknor(warp_config_t *cfg, float max_angle);
DEWARP_API float config_ceilpanor(warp_config_t *cfg, int32_t max_area, float max_angle, float hor_range);
DEWARP_API float config_deskpanor(warp_config_t *cfg, float max_angle, float hor_range);
DEWARP_API void config_ceilsub_roi2angle(const fpoint_t *center, pantilt_angle_t *angle);
DEWARP_API void config_desksub_roi2angle(const fpoint_t *center, pantilt_angle_t *angle);
DEWARP_API void config_ceilsub_angle2roi(const pantilt_angle_t *angle, fpoint_t *center);
DEWARP_API void config_desksub_angle2roi(const pantilt_angle_t *angle, fpoint_t *center);
DEWARP_API void config_ceilsub_split(warp_config_t *cfg, const pantilt_angle_t *angle, int32_t is_ceiling);
/* Rewrites angle->pan to the pan in the rotated frame. */
DEWARP_API void config_ceilsub_rotate(warp_config_t *cfg, pantilt_angle_t *angle, int32_t is_ceiling);
DEWARP_API void config_ceilsub(warp_config_t *cfg, const pantilt_angle_t *angle);

/* ------------------------------------------------------------------ */
/* View calls: number of vector records written, or -1                 */
/* ------------------------------------------------------------------ */

DEWARP_API int32_t fisheye_no_transform(const warp_region_t *region, const roi_rect_t *roi,
                                        warp_vector_t *vector);
DEWARP_API int32_t fisheye_wall_normal(const warp_region_t *region, warp_vector_t *vector);
DEWARP_API int32_t fisheye_wall_panorama(const warp_region_t *region, warp_vector_t *vector, float hor_range);
DEWARP_API int32_t fisheye_wall_subregion_roi(const warp_region_t *region, const fpoint_t *roi,
                                              warp_vector_t *vector, pantilt_angle_t *angle_out);
DEWARP_API int32_t fisheye_wall_subregion_angle(const warp_region_t *region, const pantilt_angle_t *angle,
                                                warp_vector_t *vector, fpoint_t *roi_out);
DEWARP_API int32_t fisheye_ceiling_normal(const warp_region_t *region, orientation_t orientation,
                                          warp_vector_t *vector, float max_angle);
DEWARP_API int32_t fisheye_ceiling_panorama(const warp_region_t *region, orientation_t orientation,
                                            warp_vector_t *vector, float max_angle, float hor_range);
DEWARP_API int32_t fisheye_ceiling_subregion_roi(const warp_region_t *region, const fpoint_t *roi,
                                                 warp_vector_t *vector, pantilt_angle_t *angle_out);
DEWARP_API int32_t fisheye_ceiling_subregion_angle(const warp_region_t *region, const pantilt_angle_t *angle,
                                                   warp_vector_t *vector, fpoint_t *roi_out);
DEWARP_API int32_t fisheye_desktop_normal(const warp_region_t *region, orientation_t orientation,
                                          warp_vector_t *vector, float max_angle);
DEWARP_API int32_t fisheye_desktop_panorama(const warp_region_t *region, orientation_t orientation,
                                            warp_vector_t *vector, float max_angle, float hor_range);
DEWARP_API int32_t fisheye_desktop_subregion_roi(const warp_region_t *region, const fpoint_t *roi,
                                                 warp_vector_t *vector, pantilt_angle_t *angle_out);
DEWARP_API int32_t fisheye_desktop_subregion_angle(const warp_region_t *region, const pantilt_angle_t *angle,
                                                   warp_vector_t *vector, fpoint_t *roi_out);

/* ------------------------------------------------------------------ */
/* Point mapping: 0 or -1; input point before output point             */
/* ------------------------------------------------------------------ */

DEWARP_API int32_t point_mapping_wall_normal_to_fisheye(const warp_region_t *region, const fpoint_t *in,
                                                        fpoint_t *out);
DEWARP_API int32_t point_mapping_wall_panorama_to_fisheye(const warp_region_t *region, const fpoint_t *in,
                                                          fpoint_t *out, float hor_range);
DEWARP_API int32_t point_mapping_wall_subregion_to_fisheye(const warp_region_t *region, const fpoint_t *roi,
                                                           const fpoint_t *in, fpoint_t *out,
                                                           pantilt_angle_t *angle_out);
DEWARP_API int32_t point_mapping_ceiling_normal_to_fisheye(const warp_region_t *region,
                                                           orientation_t orientation, const fpoint_t *in,
                                                           fpoint_t *out, float max_angle);
DEWARP_API int32_t point_mapping_ceiling_panorama_to_fisheye(const warp_region_t *region,
                                                             orientation_t orientation, const fpoint_t *in,
                                                             fpoint_t *out, float max_angle, float hor_range);
DEWARP_API int32_t point_mapping_ceiling_subregion_to_fisheye(const warp_region_t *region,
                                                              const fpoint_t *roi, const fpoint_t *in,
                                                              fpoint_t *out, pantilt_angle_t *angle_out);
DEWARP_API int32_t point_mapping_desktop_normal_to_fisheye(const warp_region_t *region,
                                                           orientation_t orientation, const fpoint_t *in,
                                                           fpoint_t *out, float max_angle);
DEWARP_API int32_t point_mapping_desktop_panorama_to_fisheye(const warp_region_t *region,
                                                             orientation_t orientation, const fpoint_t *in,
                                                             fpoint_t *out, float max_angle, float hor_range);
DEWARP_API int32_t point_mapping_desktop_subregion_to_fisheye(const warp_region_t *region,
                                                              const fpoint_t *roi, const fpoint_t *in,
                                                              fpoint_t *out, pantilt_angle_t *angle_out);

DEWARP_API int32_t point_mapping_fisheye_to_wall_normal(const warp_region_t *region, const fpoint_t *in,
                                                        fpoint_t *out);
DEWARP_API int32_t point_mapping_fisheye_to_wall_panorama(const warp_region_t *region, const fpoint_t *in,
                                                          fpoint_t *out, float hor_range);
DEWARP_API int32_t point_mapping_fisheye_to_wall_subregion(const warp_region_t *region, const fpoint_t *roi,
                                                           const fpoint_t *in, fpoint_t *out);
DEWARP_API int32_t point_mapping_fisheye_to_ceiling_normal(const warp_region_t *region,
                                                           orientation_t orientation, const fpoint_t *in,
                                                           fpoint_t *out, float max_angle);
DEWARP_API int32_t point_mapping_fisheye_to_ceiling_panorama(const warp_region_t *region,
                                                             orientation_t orientation, const fpoint_t *in,
                                                             fpoint_t *out, float max_angle, float hor_range);
DEWARP_API int32_t point_mapping_fisheye_to_ceiling_subregion(const warp_region_t *region,
                                                              const fpoint_t *roi, const fpoint_t *in,
                                                              fpoint_t *out);
DEWARP_API int32_t point_mapping_fisheye_to_desktop_normal(const warp_region_t *region,
                                                           orientation_t orientation, const fpoint_t *in,
                                                           fpoint_t *out, float max_angle);
DEWARP_API int32_t point_mapping_fisheye_to_desktop_panorama(const warp_region_t *region,
                                                             orientation_t orientation, const fpoint_t *in,
                                                             fpoint_t *out, float max_angle, float hor_range);
DEWARP_API int32_t point_mapping_fisheye_to_desktop_subregion(const warp_region_t *region,
                                                              const fpoint_t *roi, const fpoint_t *in,
                                                              fpoint_t *out);

/* ------------------------------------------------------------------ */
/* Point mapping in batches                                            */
/* ------------------------------------------------------------------ */

/* Each point mapping above has a batch form, named like it with _batch
 * added: the same arguments, with in, out (and angle_out, where the single
 * call has it) arrays of count points, followed by count and status, an
 * array of count results. The view's checks and configuration run once for
 * the batch; each point is then checked and mapped exactly as the single
 * call maps it (the same result to the last bit): status[i] is 0 and out[i]
 * (and angle_out[i], when angle_out is not NULL) written, or status[i] is -1,
 * out[i] left as it was and the reason logged as the single call logs it.
 * Returns how many points were mapped, or -1 when the batch as a whole is
 * refused (the library not initialized, a NULL region, in, out or status,
 * an empty region, a negative count, or view parameters the single call
 * would refuse): then nothing is written but -1 into every status. */

DEWARP_API int32_t point_mapping_wall_normal_to_fisheye_batch(const warp_region_t *region, const fpoint_t *in,
                                                              fpoint_t *out, int32_t count, int32_t *status);
DEWARP_API int32_t point_mapping_wall_panorama_to_fisheye_batch(const warp_region_t *region,
                                                                const fpoint_t *in, fpoint_t *out,
                                                                float hor_range, int32_t count,
                                                                int32_t *status);
DEWARP_API int32_t point_mapping_wall_subregion_to_fisheye_batch(const warp_region_t *region,
                                                                 const fpoint_t *roi, const fpoint_t *in,
                                                                 fpoint_t *out, pantilt_angle_t *angle_out,
                                                                 int32_t count, int32_t *status);
DEWARP_API int32_t point_mapping_ceiling_normal_to_fisheye_batch(const warp_region_t *region,
                                                                 orientation_t orientation,
                                                                 const fpoint_t *in, fpoint_t *out,
                                                                 float max_angle, int32_t count,
                                                                 int32_t *status);
DEWARP_API int32_t point_mapping_ceiling_panorama_to_fisheye_batch(const warp_region_t *region,
                                                                   orientation_t orientation,
                                                                   const fpoint_t *in, fpoint_t *out,
                                                                   float max_angle, float hor_range,
                                                                   int32_t count, int32_t *status);
DEWARP_API int32_t point_mapping_ceiling_subregion_to_fisheye_batch(const warp_region_t *region,
                                                                    const fpoint_t *roi, const fpoint_t *in,
                                                                    fpoint_t *out, pantilt_angle_t *angle_out,
                                                                    int32_t count, int32_t *status);
DEWARP_API int32_t point_mapping_desktop_normal_to_fisheye_batch(const warp_region_t *region,
                                                                 orientation_t orientation,
                                                                 const fpoint_t *in, fpoint_t *out,
                                                                 float max_angle, int32_t count,
                                                                 int32_t *status);
DEWARP_API int32_t point_mapping_desktop_panorama_to_fisheye_batch(const warp_region_t *region,
                                                                   orientation_t orientation,
                                                                   const fpoint_t *in, fpoint_t *out,
                                                                   float max_angle, float hor_range,
                                                                   int32_t count, int32_t *status);
DEWARP_API int32_t point_mapping_desktop_subregion_to_fisheye_batch(const warp_region_t *region,
                                                                    const fpoint_t *roi, const fpoint_t *in,
                                                                    fpoint_t *out, pantilt_angle_t *angle_out,
                                                                    int32_t count, int32_t *status);
DEWARP_API int32_t point_mapping_fisheye_to_wall_normal_batch(const warp_region_t *region, const fpoint_t *in,
                                                              fpoint_t *out, int32_t count, int32_t *status);
DEWARP_API int32_t point_mapping_fisheye_to_wall_panorama_batch(const warp_region_t *region,
                                                                const fpoint_t *in, fpoint_t *out,
                                                                float hor_range, int32_t count,
                                                                int32_t *status);
DEWARP_API int32_t point_mapping_fisheye_to_wall_subregion_batch(const warp_region_t *region,
                                                                 const fpoint_t *roi, const fpoint_t *in,
                                                                 fpoint_t *out, int32_t count,
                                                                 int32_t *status);
DEWARP_API int32_t point_mapping_fisheye_to_ceiling_normal_batch(const warp_region_t *region,
                                                                 orientation_t orientation,
                                                                 const fpoint_t *in, fpoint_t *out,
                                                                 float max_angle, int32_t count,
                                                                 int32_t *status);
DEWARP_API int32_t point_mapping_fisheye_to_ceiling_panorama_batch(const warp_region_t *region,
                                                                   orientation_t orientation,
                                                                   const fpoint_t *in, fpoint_t *out,
                                                                   float max_angle, float hor_range,
                                                                   int32_t count, int32_t *status);
DEWARP_API int32_t point_mapping_fisheye_to_ceiling_subregion_batch(const warp_region_t *region,
                                                                    const fpoint_t *roi, const fpoint_t *in,
                                                                    fpoint_t *out, int32_t count,
                                                                    int32_t *status);
DEWARP_API int32_t point_mapping_fisheye_to_desktop_normal_batch(const warp_region_t *region,
                                                                 orientation_t orientation,
                                                                 const fpoint_t *in, fpoint_t *out,
                                                                 float max_angle, int32_t count,
                                                                 int32_t *status);
DEWARP_API int32_t point_mapping_fisheye_to_desktop_panorama_batch(const warp_region_t *region,
                                                                   orientation_t orientation,
                                                                   const fpoint_t *in, fpoint_t *out,
                                                                   float max_angle, float hor_range,
                                                                   int32_t count, int32_t *status);
DEWARP_API int32_t point_mapping_fisheye_to_desktop_subregion_batch(const warp_region_t *region,
                                                                    const fpoint_t *roi, const fpoint_t *in,
                                                                    fpoint_t *out, int32_t count,
                                                                    int32_t *status);

#ifdef __cplusplus
}
#endif

/* ------------------------------------------------------------------ */
/* Layout checks: the host and the warp engine rely on these           */
/* ------------------------------------------------------------------ */

/* Before C11 and C++11 there is no static assertion: a typedef of an array
 * whose size is negative when the check fails stands in for it, so the
 * checks hold for every host and each line stays a declaration (an empty
 * expansion would leave a bare ';' that pedantic C refuses). */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define DEWARP_STATIC_ASSERT(c, m) static_assert(c, m)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define DEWARP_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
#define DEWARP_ASSERT_NAME_(line) dewarp_layout_check_##line
#define DEWARP_ASSERT_NAME(line) DEWARP_ASSERT_NAME_(line)
#define DEWARP_STATIC_ASSERT(c, m) typedef char DEWARP_ASSERT_NAME(__LINE__)[(c) ? 1 : -1]
#endif

/* Pointer-holding records are laid out by the platform's pointer size. */
#define DEWARP_PTR_ALIGN(n) ((((n) + sizeof(void *) - 1) / sizeof(void *)) * sizeof(void *))

DEWARP_STATIC_ASSERT(sizeof(float) == 4, "float must be IEEE single");
DEWARP_STATIC_ASSERT(offsetof(dewarp_init_t, max_fov) == 4, "dewarp_init_t layout");
DEWARP_STATIC_ASSERT(offsetof(dewarp_init_t, focal_length) == 28, "dewarp_init_t layout");
DEWARP_STATIC_ASSERT(offsetof(dewarp_init_t, radius_lut) == DEWARP_PTR_ALIGN(32), "dewarp_init_t layout");
DEWARP_STATIC_ASSERT(sizeof(max_input_t) == 32, "max_input_t layout");
DEWARP_STATIC_ASSERT(offsetof(max_input_t, left) == 16, "max_input_t layout");
DEWARP_STATIC_ASSERT(sizeof(fisheye_config_t) == 32, "fisheye_config_t layout");
DEWARP_STATIC_ASSERT(offsetof(fisheye_config_t, desktop_subregion) == 28, "fisheye_config_t layout");
DEWARP_STATIC_ASSERT(sizeof(version_t) == 80, "version_t layout");
DEWARP_STATIC_ASSERT(offsetof(version_t, mod_time) == 12, "version_t layout");
DEWARP_STATIC_ASSERT(offsetof(version_t, description) == 16, "version_t layout");
DEWARP_STATIC_ASSERT(sizeof(fraction_t) == 8, "fraction_t layout");
DEWARP_STATIC_ASSERT(sizeof(fpoint_t) == 8, "fpoint_t layout");
DEWARP_STATIC_ASSERT(sizeof(pantilt_angle_t) == 8, "pantilt_angle_t layout");
DEWARP_STATIC_ASSERT(sizeof(roi_rect_t) == 16, "roi_rect_t layout");
DEWARP_STATIC_ASSERT(sizeof(warp_region_t) == 24, "warp_region_t layout");
DEWARP_STATIC_ASSERT(offsetof(warp_region_t, zoom) == 16, "warp_region_t layout");
DEWARP_STATIC_ASSERT(offsetof(warp_map_t, addr) == 16, "warp_map_t layout");
DEWARP_STATIC_ASSERT(sizeof(warp_map_t) == DEWARP_PTR_ALIGN(16 + sizeof(void *)), "warp_map_t layout");
DEWARP_STATIC_ASSERT(offsetof(warp_vector_t, rotate_flip) == 32, "warp_vector_t layout");
DEWARP_STATIC_ASSERT(offsetof(warp_vector_t, ver_map) == DEWARP_PTR_ALIGN(36), "warp_vector_t layout");
DEWARP_STATIC_ASSERT(offsetof(warp_vector_t, hor_map) == DEWARP_PTR_ALIGN(36) + sizeof(warp_map_t),
                     "warp_vector_t layout");
DEWARP_STATIC_ASSERT(sizeof(warp_vector_t) == DEWARP_PTR_ALIGN(36) + 2 * sizeof(warp_map_t),
                     "warp_vector_t layout");
DEWARP_STATIC_ASSERT(WARP_MAP_TABLE_BYTES == 3072, "warp map table size");
DEWARP_STATIC_ASSERT(sizeof(angle_math_t) == 20, "angle_math_t layout");
DEWARP_STATIC_ASSERT(sizeof(view_params_t) == 48, "view_params_t layout");
DEWARP_STATIC_ASSERT(sizeof(orientation_t) == 4, "orientation_t size");

#endif /* DEWARP_H */
