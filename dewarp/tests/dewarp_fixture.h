// Lens set-ups shared by the dewarp tests.
#ifndef DEWARP_TEST_FIXTURE_H
#define DEWARP_TEST_FIXTURE_H

#include <cmath>
#include <string>
#include <vector>

#include "default_lens.h"
#include "dewarp.h"

struct lens_case {
    const char *name;
    uint32_t mode;
};

// expect_digests_per_lens reads its expected rows in this order, so moving an entry breaks every
// stored digest table.
inline const lens_case kLensCases[] = {
    {"equidistant", PROJECTION_EQUIDISTANT},
    {"stereographic", PROJECTION_STEREOGRAPHIC},
    {"lookup_table", PROJECTION_LOOKUP_TABLE},
};

inline int init_lens(uint32_t mode)
{
    dewarp_init_t init = lens_init(mode);
    // lens_init leaves the table null, and dewarp_init refuses the table model without one.
    if (mode == PROJECTION_LOOKUP_TABLE)
        init.radius_lut = sample_radius_lut();
    return dewarp_init(&init);
}

inline std::string lens_case_name(const testing::TestParamInfo<lens_case> &info)
{
    return info.param.name;
}

#endif
