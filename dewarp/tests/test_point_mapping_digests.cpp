// Digests of what every point mapping returns and writes over a grid of
// points, both directions of each view mode on the three lens models.
//
// The mappings are tuned for speed (configuration taken once per call,
// shared trigonometry); none of that may move a single result bit, and the
// round-trip tests only hold results to a tolerance. Refused points count
// too: their return value and the untouched outputs are digested. Like the
// view digests these depend on the C library's single-precision float
// functions; the failure message prints the values of the build at hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dewarp.h"
#include "dewarp_fixture.h"
#include "digest.h"

namespace {

// Each value picks one pair of library mappings, through the switches in to_fisheye() and
// to_view(). A new value needs a case in both switches, since without one the digest would be
// built from their -2 fallback and no mapping would run.
enum mode_kind {
    WALL_NORMAL,
    WALL_PANORAMA,
    WALL_SUB,
    CEIL_NORMAL,
    CEIL_PANORAMA,
    CEIL_SUB,
    DESK_NORMAL,
    DESK_PANORAMA,
    DESK_SUB
};

// One row produces two digests, one for each direction, so adding or moving a row shifts two
// columns in each lens block of kExpected. Fields that a mode has no use for still need a value:
// the wall and sub-region rows carry ORIENT_EAST, but the orientation is passed on only for the
// ceiling and desktop normal and panorama modes.
struct mapping_case {
    const char *name;
    mode_kind kind;
    warp_region_t region;
    orientation_t orientation;
    // How the pair is read depends on kind. Sub-regions take (a, b) as a point, ceiling and
    // desktop panoramas take a as max angle and b as range, and the wall panorama and the ceiling
    // and desktop normal views use a alone. The wall normal view ignores both.
    float a, b; // roi point, or max angle and range
};

// An eighth of 1920 is 240 and an eighth of 1080 is 135, so the grid in digest_to_fisheye() falls
// on whole numbers for this region. The same holds for the zoomed one, with steps of 160 and 90.
const warp_region_t kHd = {1920, 1080, 0, 0, {1, 1}};
// Zoomed and placed off the origin.
const warp_region_t kZoomed = {1280, 720, 64, 32, {3, 2}};

// Every orientation of the oriented modes (each has its own rotate flags),
// and sub-region centres whose pans take different rotation branches.
const mapping_case kCases[] = {
    {"wall_normal", WALL_NORMAL, kHd, ORIENT_EAST, 0, 0},
    {"wall_normal_zoomed", WALL_NORMAL, kZoomed, ORIENT_EAST, 0, 0},
    {"wall_panorama", WALL_PANORAMA, kHd, ORIENT_EAST, 180.0f, 0},
    {"wall_panorama_zoomed", WALL_PANORAMA, kZoomed, ORIENT_EAST, 120.0f, 0},
    {"wall_sub", WALL_SUB, kHd, ORIENT_EAST, 250.0f, -150.0f},
    {"wall_sub_zoomed", WALL_SUB, kZoomed, ORIENT_EAST, -400.0f, 300.0f},
    {"ceiling_normal_north", CEIL_NORMAL, kHd, ORIENT_NORTH, 90.0f, 0},
    {"ceiling_normal_east", CEIL_NORMAL, kZoomed, ORIENT_EAST, 80.0f, 0},
    {"ceiling_normal_south", CEIL_NORMAL, kHd, ORIENT_SOUTH, 60.0f, 0},
    {"ceiling_normal_west", CEIL_NORMAL, kHd, ORIENT_WEST, 75.0f, 0},
    {"ceiling_panorama_north", CEIL_PANORAMA, kHd, ORIENT_NORTH, 90.0f, 180.0f},
    {"ceiling_panorama_west", CEIL_PANORAMA, kZoomed, ORIENT_WEST, 75.0f, 120.0f},
    {"ceiling_panorama_south", CEIL_PANORAMA, kHd, ORIENT_SOUTH, 60.0f, 90.0f},
    {"ceiling_panorama_east", CEIL_PANORAMA, kHd, ORIENT_EAST, 90.0f, 180.0f},
    {"ceiling_sub", CEIL_SUB, kHd, ORIENT_EAST, 300.0f, 200.0f},
    {"ceiling_sub_zoomed", CEIL_SUB, kZoomed, ORIENT_EAST, -350.0f, -100.0f},
    {"ceiling_sub_below", CEIL_SUB, kHd, ORIENT_EAST, 10.0f, -600.0f},
    {"ceiling_sub_left", CEIL_SUB, kHd, ORIENT_EAST, -500.0f, 20.0f},
    {"desktop_normal_north", DESK_NORMAL, kHd, ORIENT_NORTH, 90.0f, 0},
    {"desktop_normal_south", DESK_NORMAL, kZoomed, ORIENT_SOUTH, 85.0f, 0},
    {"desktop_normal_east", DESK_NORMAL, kHd, ORIENT_EAST, 70.0f, 0},
    {"desktop_normal_west", DESK_NORMAL, kHd, ORIENT_WEST, 80.0f, 0},
    {"desktop_panorama_north", DESK_PANORAMA, kHd, ORIENT_NORTH, 90.0f, 180.0f},
    {"desktop_panorama_east", DESK_PANORAMA, kZoomed, ORIENT_EAST, 70.0f, 150.0f},
    {"desktop_panorama_south", DESK_PANORAMA, kHd, ORIENT_SOUTH, 90.0f, 180.0f},
    {"desktop_panorama_west", DESK_PANORAMA, kHd, ORIENT_WEST, 60.0f, 90.0f},
    {"desktop_sub", DESK_SUB, kHd, ORIENT_EAST, -200.0f, 250.0f},
    {"desktop_sub_zoomed", DESK_SUB, kZoomed, ORIENT_EAST, 350.0f, -100.0f},
    {"desktop_sub_above", DESK_SUB, kHd, ORIENT_EAST, 0.0f, 600.0f},
    {"desktop_sub_right", DESK_SUB, kHd, ORIENT_EAST, 500.0f, -20.0f},
};
// The 30 rows give 60 columns per lens in kExpected. A row added without its digests still
// compiles, because the language fills the absent entries with zero, while a removed row leaves
// too many initialisers and stops the build.
constexpr int kCaseCount = sizeof kCases / sizeof kCases[0];

// Passes the mapping's return code through unchanged, so that the caller can digest refusals as
// well. Only the three sub-region mappings are given angle; for the other modes it keeps whatever
// the caller put there.
int to_fisheye(const mapping_case &c, const fpoint_t *in, fpoint_t *out, pantilt_angle_t *angle)
{
    const warp_region_t *r = &c.region;
    // Built for every kind but handed over only by the sub-region cases. For wall_sub it is the
    // point (250, -150); for a ceiling panorama the same two floats are angles, and this copy goes
    // unused.
    const fpoint_t roi = {c.a, c.b};
    switch (c.kind) {
    case WALL_NORMAL:
        return point_mapping_wall_normal_to_fisheye(r, in, out);
    case WALL_PANORAMA:
        return point_mapping_wall_panorama_to_fisheye(r, in, out, c.a);
    case WALL_SUB:
        return point_mapping_wall_subregion_to_fisheye(r, &roi, in, out, angle);
    case CEIL_NORMAL:
        return point_mapping_ceiling_normal_to_fisheye(r, c.orientation, in, out, c.a);
    case CEIL_PANORAMA:
        // For ceiling_panorama_west this passes a max angle of 75 and a range of 120. The two are
        // neighbouring floats, so the compiler would not notice if they were swapped, but the
        // digest would change.
        return point_mapping_ceiling_panorama_to_fisheye(r, c.orientation, in, out, c.a, c.b);
    case CEIL_SUB:
        return point_mapping_ceiling_subregion_to_fisheye(r, &roi, in, out, angle);
    case DESK_NORMAL:
        return point_mapping_desktop_normal_to_fisheye(r, c.orientation, in, out, c.a);
    case DESK_PANORAMA:
        return point_mapping_desktop_panorama_to_fisheye(r, c.orientation, in, out, c.a, c.b);
    case DESK_SUB:
        return point_mapping_desktop_subregion_to_fisheye(r, &roi, in, out, angle);
    }
    // Reached only when kind matches none of the cases. Leaving out a default label lets compilers
    // that check enum switches warn about an enumerator that was not handled.
    return -2;
}

// Takes the same case through the opposite mapping, with in now a fisheye point and out a view
// point. The sub-region mappings in this direction have no angle output, which is why
// digest_to_view() feeds three values per point and digest_to_fisheye() five.
int to_view(const mapping_case &c, const fpoint_t *in, fpoint_t *out)
{
    const warp_region_t *r = &c.region;
    const fpoint_t roi = {c.a, c.b};
    switch (c.kind) {
    case WALL_NORMAL:
        return point_mapping_fisheye_to_wall_normal(r, in, out);
    case WALL_PANORAMA:
        return point_mapping_fisheye_to_wall_panorama(r, in, out, c.a);
    case WALL_SUB:
        return point_mapping_fisheye_to_wall_subregion(r, &roi, in, out);
    case CEIL_NORMAL:
        return point_mapping_fisheye_to_ceiling_normal(r, c.orientation, in, out, c.a);
    case CEIL_PANORAMA:
        return point_mapping_fisheye_to_ceiling_panorama(r, c.orientation, in, out, c.a, c.b);
    case CEIL_SUB:
        return point_mapping_fisheye_to_ceiling_subregion(r, &roi, in, out);
    case DESK_NORMAL:
        return point_mapping_fisheye_to_desktop_normal(r, c.orientation, in, out, c.a);
    case DESK_PANORAMA:
        return point_mapping_fisheye_to_desktop_panorama(r, c.orientation, in, out, c.a, c.b);
    case DESK_SUB:
        return point_mapping_fisheye_to_desktop_subregion(r, &roi, in, out);
    }
    return -2;
}

// Feeds the return code and both coordinates whatever the code says, so a refused point that had
// its output written would show up. An FNV-1a hash depends on the order of its input: swapping
// these lines would change every expected value.
void add_result(fnv1a &d, int rc, const fpoint_t &out)
{
    d.i32(rc);
    d.f32(out.x);
    d.f32(out.y);
}

// Output points from beyond the left and upper edges (accepted) to beyond
// the right and lower ones (refused), in eighths of the region.
uint64_t digest_to_fisheye(const mapping_case &c)
{
    // Each case starts from a fresh hash, so a mapping that changes disturbs only the digests of
    // its own rows and the failing names point to it.
    fnv1a d;
    // Converted to float up front so that the grid arithmetic below stays in single precision.
    const float w = (float)c.region.output_width, h = (float)c.region.output_height;
    // Twelve steps each way make 144 points. For a 1920 by 1080 region x runs from -480 to 2160
    // and y from -270 to 1215, and index 8 falls exactly on the width or height, which probes the
    // edge itself. The nesting order is part of the digest.
    for (int j = -2; j <= 9; ++j)
        for (int i = -2; i <= 9; ++i) {
            // The product comes first and is a small whole number, such as 1920 * 9 = 17280, and
            // dividing by 8 is exact in binary. The inputs therefore carry no rounding of their
            // own into the digest.
            const fpoint_t in = {w * (float)i / 8.0f, h * (float)j / 8.0f};
            // Set again for each point, so an output that the mapping leaves alone is digested as
            // -7 and not as the result of the point before.
            fpoint_t out = {-7.0f, -7.0f};
            pantilt_angle_t angle = {-7.0f, -7.0f};
            add_result(d, to_fisheye(c, &in, &out, &angle), out);
            // Digested for all modes, including those that never receive angle. There the pair
            // adds a constant -7, -7 per point, which keeps one layout for every case.
            d.f32(angle.pan);
            d.f32(angle.tilt);
        }
    return d.h;
}

// Fisheye points across the whole image, past the 90-degree circle.
uint64_t digest_to_view(const mapping_case &c)
{
    fnv1a d;
    // Steps from -10 to 10 give 21 by 21, or 441, points for each case, the same set whatever the
    // region, because the input here is a position in the fisheye image and not in the output.
    for (int j = -10; j <= 10; ++j)
        for (int i = -10; i <= 10; ++i) {
            // The offsets keep both coordinates away from zero: the middle point is (7, -3), not
            // (0, 0). They also break the symmetry, since i = 1 and i = -1 give 107 and -93, so a
            // mix-up between mirrored points cannot cancel out.
            const fpoint_t in = {100.0f * (float)i + 7.0f, 100.0f * (float)j - 3.0f};
            fpoint_t out = {-7.0f, -7.0f};
            // Evaluating to_view() as an argument is fine here because add_result() takes out by
            // reference and so reads it after the mapping has written it.
            add_result(d, to_view(c, &in, &out), out);
        }
    return d.h;
}

// Per lens model, in the order of kCases: to fisheye, then to view.
const uint64_t kExpected[3][2 * kCaseCount] = {
    {
        0xce1372752dc94dffull, 0x38296886e7821c03ull, 0xccec62950b551c84ull, 0x410fdd655cf42e79ull,
        0x4d08bb155b2f2db6ull, 0x831fdc02e43a11d6ull, 0xdb8d0faf2ce30619ull, 0x3d9e38e6037bfd2cull,
        0x9cae08ce1f229e3cull, 0x76b1202760ef4fd6ull, 0xc956e21e055d5b53ull, 0x0b7614119c36c3bbull,
        0x856c42e5f216c764ull, 0x9552099a7f95bcd2ull, 0x9457e6aa55eed0b7ull, 0x31c300b71d1b5158ull,
        0xc8e0028f67c95e21ull, 0x194d17799ce8d6c1ull, 0xa5a1c951cacd58d6ull, 0x9aab551dd5faf7d8ull,
        0x27a437e8bf97d805ull, 0x4766a07e06d8dba7ull, 0x6c8bc1fc248401ecull, 0x2c61e44a6cdae3fcull,
        0x157a7aab05392462ull, 0x1c3b1b873f775ec4ull, 0xa344c62dec16bce1ull, 0x61bf76625445935bull,
        0x360d5785e8dbc096ull, 0x690942e3f01d02f5ull, 0xad0a964146799194ull, 0x4df1d51ea2a676b3ull,
        0x88a1163f9554cd8bull, 0xd1d6c915571e54aaull, 0x9439605d4bb55582ull, 0x1f5f32c6909d7767ull,
        0xef1f9b3cf0b4ca4aull, 0x3a439289f6ab9519ull, 0x68455af4c39561a4ull, 0x920ce237261d261full,
        0xde7d269da3c5b60cull, 0x50cbcb969a4bf8f9ull, 0x3f89a4092d6fd186ull, 0x8aec42b5035d76c8ull,
        0x32a342466bbe834dull, 0xef3e0d734fc886a2ull, 0x82ab40c10b299e85ull, 0x0b4c1a4a0b1dde45ull,
        0xda9d9ffbc8f2384dull, 0xe870fe105e363626ull, 0x7b7e50530e0a19dcull, 0x25d5cd19020f5137ull,
        0xe23dad3738861116ull, 0x1809cc3276cc5945ull, 0x7480bf82208e63ffull, 0x54f7277186313383ull,
        0x9c8fd5494b5d35d0ull, 0xb023957f9c8f5dd4ull, 0x8cbc4d06d212c8b6ull, 0x9c6f1d2cc308e486ull,
    },
    {
        0x3215a882fe4a2c33ull, 0xcf03616742ecf3deull, 0xf6b9c14f5be56b4cull, 0xb27bf324a92fa6b5ull,
        0x586c48c26c77e46bull, 0xecacc7e64ab9245aull, 0x8203b93bd2bead49ull, 0xaa544baa90d9f476ull,
        0x67ccfcde38c86f7eull, 0x3f119e733d0eac60ull, 0x8525313471110c8eull, 0xccab419f7c23f222ull,
        0xb0f1e604f6e22aaeull, 0x928ee46856ec2fedull, 0xac7c35f3fc17de30ull, 0x50831a775b5a5a9aull,
        0x54a3ff4936fb7463ull, 0xdfb2b988200ea411ull, 0xc9f9bb85a0d5cca4ull, 0xa8b8a6cfb4f183fbull,
        0xcce89cd79bc79325ull, 0x431f484ddb85b579ull, 0xbaae2b3f9b5e7df5ull, 0x046de912a398931dull,
        0xdddae089b210250aull, 0x909aea934676a54cull, 0x08d98b914cb3ff8dull, 0xe9d6d2d27d7fde1full,
        0x2a5f79448d80a0f0ull, 0xc14bd8f5484dc281ull, 0xe4956356e19eceafull, 0x0c1d1e1fa927fee3ull,
        0x2e9467d1c9267c3bull, 0x010f14ae65a275cfull, 0x027d71054698de16ull, 0xa4e2d300d12e6b37ull,
        0x84b63b553ab07c76ull, 0x92d0adcc9931dfb7ull, 0xbfa7a8390cd6f8afull, 0xd3f26cea28378e7eull,
        0xf7c87d895b6d7909ull, 0x4818463117474a38ull, 0xe9113fc9f8734495ull, 0x4368b40746ce8f15ull,
        0x1e696b7c5aab8fb9ull, 0x54262cb3b6113b56ull, 0xf226cab9b0a28475ull, 0x9811df99008b5976ull,
        0xb8f62327bfc9e6b9ull, 0xe980d85066ccabadull, 0xfeb05f2c9e6365b3ull, 0x729ba85ef25fd742ull,
        0x9deb7eafdc338e7cull, 0xe9e240bc9bf64838ull, 0x631876f0a0dc434full, 0xbdecfa745a1c19baull,
        0xf051cca8ab5842b8ull, 0xe9617f34fa362331ull, 0x01ca03dd7badcbd4ull, 0x9678d6061fa01e67ull,
    },
    {
        0xd394d21d60b2ac33ull, 0xa98d80339ae4b5c3ull, 0x38d476c52e9ba379ull, 0x3e5a005569fedea5ull,
        0x02ee5ec2c0450c79ull, 0xcba701f67c9bdda3ull, 0xe6ecb166ecf73e3eull, 0x39b23f7399a9b9f3ull,
        0xfd846bbd5e651b76ull, 0x1211158032bff3a0ull, 0x50b38c3ef0e984e4ull, 0x00b5a85fad9ef54cull,
        0x97df3aa818d600a3ull, 0xe545ec99d952af05ull, 0xe6c6b25f911ec969ull, 0x5f26073d880dd4c3ull,
        0x5ce561e8009655adull, 0x42d8f4d0278ba8b7ull, 0xf35c4be6fe0a9a37ull, 0xb3b10d68645c24e0ull,
        0x4e6b7341a98fc72dull, 0x6479dad93b7d37c2ull, 0xd7db9d0d848a8ad1ull, 0x246591d4f77f8f61ull,
        0x43404d8cf362d48bull, 0x0da899ec26dce769ull, 0xfd644ab6825ab50dull, 0x00e5a51b5172d21aull,
        0xf526cd9316df0c7dull, 0x32ae8532b93078deull, 0x9a4e39f0d37bc835ull, 0x2053e911ab131653ull,
        0x67117756a99ee629ull, 0xe96d498f58fee26cull, 0x3d435752ab4e8843ull, 0xcceea80abffa0f5eull,
        0xdd3f8ca396ac8d5cull, 0xc0cdaa6696d27bf8ull, 0xe3e51257a33403d7ull, 0x98861864e5391fadull,
        0x893482c57d7b1e3aull, 0xdac35901ea7bec11ull, 0x03149e0a5248b933ull, 0xf1abe5c440dbd811ull,
        0x7e3ca0f9aa3fc49full, 0x3f988443496f1441ull, 0xfa1a1122b1402defull, 0xba544bb7f8bdda33ull,
        0xef4b90151e85c59full, 0x0f74ab973cb805d7ull, 0x87f3e55410cf05e4ull, 0x8c937740013fe8b1ull,
        0xc5e60ee2db2930b5ull, 0x6be5126da7834533ull, 0xa37a920a62312244ull, 0x95cb409a39861fa0ull,
        0x6af2201911cff143ull, 0x65b930ca95512679ull, 0xcb26f7c23175a064ull, 0x152ee4779d624f94ull,
    },
};

} // namespace

// Hands the helper a flat run of digests per lens and two callbacks that must agree on what an
// index means: one computes the digest, the other names it for the failure message.
TEST(PointMappingDigests, EveryMappingReturnsTheSameBits)
{
    // The two-dimensional table is passed as a pointer to its first element. Its rows lie one
    // after another in memory, so the column count given here has to equal the declared row length
    // of kExpected.
    expect_digests_per_lens(
        2 * kCaseCount, &kExpected[0][0], 2,
        [](int i) {
            // Two consecutive indices share a case. Index 12 is ceiling_normal_north to fisheye,
            // and index 13 halves to the same row 6 but is odd, so it goes to view.
            const mapping_case &c = kCases[i / 2];
            return i % 2 ? digest_to_view(c) : digest_to_fisheye(c);
        },
        [](int i) { return std::string(kCases[i / 2].name) + (i % 2 ? " to view" : " to fisheye"); });
}
