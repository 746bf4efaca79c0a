// FNV-1a over the bytes a call wrote, for the tests that hold results bit
// for bit.
#ifndef DEWARP_TEST_DIGEST_H
#define DEWARP_TEST_DIGEST_H

#include <cstdint>
#include <cstring>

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
    void i32(int32_t v) { u32((uint32_t)v); }
    void f32(float v)
    {
        uint32_t u;
        memcpy(&u, &v, sizeof u);
        u32(u);
    }
};

#endif
