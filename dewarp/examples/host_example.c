/* A host of libdewarp in plain C: the four log functions the library calls,
 * the lens handed over once, one PTZ view made into warp vectors ready for
 * the warp engine, a point mapped both ways, and a refused call read back
 * from the log. Built against the installed header and pkg-config file:
 *
 *   cc host_example.c $(pkg-config --cflags --libs dewarp) -o host_example
 */
#include <dewarp.h>

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* The library resolves these by name when it is loaded. A host files the
 * lines wherever it likes; this one prints errors and keeps the last, so it
 * can say why a call returned -1. */
static char last_error[512];

void log_error(const char *tag, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(last_error, sizeof last_error, fmt, ap);
    va_end(ap);
    fprintf(stderr, "dewarp error [%s] %s", tag, last_error);
}

void log_info(const char *tag, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    printf("dewarp info [%s] ", tag);
    vprintf(fmt, ap);
    va_end(ap);
}

void log_debug(const char *tag, const char *fmt, ...)
{
    (void)tag;
    (void)fmt;
}
void log_trace(const char *tag, const char *fmt, ...)
{
    (void)tag;
    (void)fmt;
}

/* Caller-owned memory of one view: up to four areas, two tables each. */
static int16_t tables[8][WARP_MAP_TABLE_BYTES / 2];
static warp_vector_t vectors[4];

static void give_tables(void)
{
    memset(vectors, 0, sizeof vectors);
    for (int i = 0; i < 4; ++i) {
        vectors[i].ver_map.addr = tables[2 * i];
        vectors[i].hor_map.addr = tables[2 * i + 1];
    }
}

int main(void)
{
    int failures = 0;

    version_t ver;
    dewarp_get_version(&ver);
    printf("library %d.%d.%d %s\n", ver.major, ver.minor, ver.patch, ver.description);

    /* The lens: a 185-degree equidistant fisheye whose 1000-pixel image
     * circle is centred in a 2048 x 2048 sensor picture. */
    dewarp_init_t init;
    memset(&init, 0, sizeof init);
    init.projection_mode = PROJECTION_EQUIDISTANT;
    init.max_fov = 185.0f;
    init.max_radius = 1000;
    init.pre_main_width = 2048;
    init.pre_main_height = 2048;
    init.lens_center_x = 1024;
    init.lens_center_y = 1024;
    if (dewarp_init(&init) != 0) {
        printf("dewarp_init refused: %s", last_error);
        return 1;
    }

    /* One 1280 x 720 PTZ view of a wall-mounted camera, 30 degrees right
     * and 10 up, zoom 1.5. */
    warp_region_t region = {1280, 720, 0, 0, {3, 2}};
    pantilt_angle_t angle = {30.0f, 10.0f};
    fpoint_t roi;
    give_tables();
    int n = fisheye_wall_subregion_angle(&region, &angle, vectors, &roi);
    if (n < 1) {
        printf("view refused: %s", last_error);
        return 1;
    }
    printf("view centred on fisheye point (%.1f, %.1f): %d area(s)\n", roi.x, roi.y, n);
    for (int i = 0; i < n; ++i) {
        const warp_vector_t *v = &vectors[i];
        /* What the warp engine is handed: the input rectangle, the output
         * rectangle, rotate_flip, and both grids with their tables. */
        printf("  area %d: input %dx%d+%d+%d output %dx%d+%d+%d rotate_flip %u\n", i, v->input_width,
               v->input_height, v->input_offset_x, v->input_offset_y, v->output_width, v->output_height,
               v->output_offset_x, v->output_offset_y, v->rotate_flip);
        printf("    hor_map %dx%d every %dx%d, ver_map %dx%d every %dx%d\n", v->hor_map.cols, v->hor_map.rows,
               v->hor_map.col_spacing, v->hor_map.row_spacing, v->ver_map.cols, v->ver_map.rows,
               v->ver_map.col_spacing, v->ver_map.row_spacing);
    }

    /* A detection box corner in the view, to the fisheye and back. */
    fpoint_t in = {200.0f, 150.0f}, fe, back;
    if (point_mapping_wall_subregion_to_fisheye(&region, &roi, &in, &fe, NULL) != 0 ||
        point_mapping_fisheye_to_wall_subregion(&region, &roi, &fe, &back) != 0) {
        printf("mapping refused: %s", last_error);
        return 1;
    }
    printf("view (%.1f, %.1f) -> fisheye (%.2f, %.2f) -> view (%.2f, %.2f)\n", in.x, in.y, fe.x, fe.y, back.x,
           back.y);
    if (fabsf(back.x - in.x) > 0.05f || fabsf(back.y - in.y) > 0.05f) {
        printf("the round trip moved the point\n");
        ++failures;
    }

    /* A refusal: -1, and the reason in the log. */
    pantilt_angle_t too_far = {120.0f, 0.0f};
    give_tables();
    last_error[0] = 0;
    if (fisheye_wall_subregion_angle(&region, &too_far, vectors, NULL) != -1 ||
        !strstr(last_error, "Pan degree")) {
        printf("a pan of 120 degrees was not refused\n");
        ++failures;
    } else {
        printf("refused as expected: %s", last_error);
    }

    dewarp_deinit();
    return failures ? 1 : 0;
}
