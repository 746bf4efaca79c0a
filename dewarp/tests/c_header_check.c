/* A C host compiles against the public header: records, constants and the
 * calls a host makes, with the header's layout checks active. */
#include "dewarp.h"

int dewarp_c_host_example(void);

int dewarp_c_host_example(void)
{
    static int16_t ver[WARP_MAP_TABLE_BYTES / 2], hor[WARP_MAP_TABLE_BYTES / 2];
    static const int32_t lut[] = {0, 10, 20};
    dewarp_init_t init = {PROJECTION_EQUIDISTANT, 185.0f, 1000, 2048, 2048, 1024, 1024, 0, lut};
    warp_region_t region = {1920, 1080, 0, 0, {1, 1}};
    warp_vector_t vector[4];
    version_t version;
    orientation_t orientation = ORIENT_NORTH;
    vector[0].ver_map.addr = ver;
    vector[0].hor_map.addr = hor;
    if (dewarp_init(&init) != 0 || dewarp_get_version(&version) != 0)
        return -1;
    (void)orientation;
    return fisheye_wall_normal(&region, vector) + (int)g_focal_length;
}
