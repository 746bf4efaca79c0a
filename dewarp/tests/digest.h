// FNV-1a over the bytes a call wrote, for the tests that hold results bit
// for bit.
#ifndef DEWARP_TEST_DIGEST_H
#define DEWARP_TEST_DIGEST_H

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "dewarp.h"
#include "dewarp_fixture.h"

struct fnv1a {
    uint64_t h = 1469598103934665603ull;
    void byte(uint8_t b)
    {
        h ^= b;
        h *= 1099511628211ull;
    }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            byte((uint8_t)(v >> (8 * i)));
    }
    void i32(int32_t v)
    {
        u32((uint32_t)v);
    }
    void f32(float v)
    {
        uint32_t u;
        memcpy(&u, &v, sizeof u);
        u32(u);
    }
};

// Holds digest(i) for i in [0, count) to expected[lens][i] on each of the
// three lens models (expected holds 3 x count values, row by row); name(i)
// says what digest i is. On any difference the failure prints this build's
// table in the same layout, per_line values a line, to replace the old one
// where a change of result is meant.
inline void expect_digests_per_lens(int count, const uint64_t *expected, int per_line,
                                    const std::function<uint64_t(int)> &digest,
                                    const std::function<std::string(int)> &name)
{
    static_assert(sizeof kLensCases / sizeof kLensCases[0] == 3, "one row per lens model");
    std::string actual;
    bool all_same = true;
    for (int l = 0; l < 3; ++l) {
        ASSERT_EQ(init_lens(kLensCases[l].mode), 0) << kLensCases[l].name;
        actual += "    {";
        for (int i = 0; i < count; ++i) {
            const uint64_t h = digest(i);
            const uint64_t want = expected[l * count + i];
            EXPECT_EQ(h, want) << kLensCases[l].name << " " << name(i);
            all_same = all_same && h == want;
            char buf[32];
            snprintf(buf, sizeof buf, "0x%016" PRIx64 "ull,", h);
            actual += (i % per_line == 0 ? "\n     " : " ") + std::string(buf);
        }
        actual += "},\n";
        dewarp_deinit();
    }
    if (!all_same)
        ADD_FAILURE() << "digests of this build:\n" << actual;
}

#endif
