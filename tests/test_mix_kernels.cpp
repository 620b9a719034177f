// Mixing kernels: every kernel against its per-sample formula for many
// counts (including which samples and planes it may touch), aliasing of
// outputs with inputs, subnormal flushing, and bit-identical output on every
// target.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <utility>
#include <vector>

#include "kernels/mix_kernels.h"
#include "support/signals.h"

namespace {

constexpr int kMaxPlanes = 8;

// A kernel call on planes p[0], p[1], ... in argument order (the planes of a
// group counted one by one), with gains g[0], g[1], ... in argument order.
// Grouped kernels only see p[0] (and the first plane of a second group):
// their planes must lie n samples apart.
typedef void (*MixCall)(float* const* p, int32_t n, const float* g);
// The kernel's formula for one sample index i, in double precision.
typedef void (*MixModel)(double* const* p, int32_t i, const double* g);

struct MixRow {
    const char* name;
    int planes;
    bool grouped;
    MixCall call;
    MixModel model;
    uint64_t digest;  // see NoiseDigestIsTheSameOnEveryTarget
};

const MixRow kMix[] = {
    {"headp_mul_neon", 4, false,
     [](float* const* p, int32_t n, const float* g) {
         headp_mul_neon(p[0], p[1], p[2], p[3], g[0], n);
     },
     [](double* const* p, int32_t i, const double* g) {
         p[1][i] = p[0][i] * g[0];
         p[3][i] = p[2][i] * g[0];
     },
     0x97e52a34ac254471ull},
    {"headp_add_neon", 4, false,
     [](float* const* p, int32_t n, const float*) { headp_add_neon(p[0], p[1], p[2], p[3], n); },
     [](double* const* p, int32_t i, const double*) {
         const double a = p[0][i], b = p[2][i];
         p[1][i] = a + b;
         p[3][i] = a - b;
     },
     0xfb0a607a63fb8d3bull},
    {"headp_mul_add_neon", 4, false,
     [](float* const* p, int32_t n, const float* g) {
         headp_mul_add_neon(p[0], p[1], p[2], p[3], g[0], g[1], n);
     },
     [](double* const* p, int32_t i, const double* g) {
         const double a = p[0][i] * g[0], b = p[2][i] * g[1];
         p[1][i] = a + b;
         p[3][i] = a - b;
     },
     0x8b3e880a186fc8ebull},
    {"headp_add3_neon", 6, false,
     [](float* const* p, int32_t n, const float*) {
         headp_add3_neon(p[0], p[1], p[2], p[3], p[4], p[5], n);
     },
     [](double* const* p, int32_t i, const double*) {
         p[4][i] += p[2][i];
         p[5][i] += p[3][i];
         p[0][i] += p[4][i];
         p[1][i] += p[5][i];
     },
     0x2e2233a577175e59ull},
    {"headp_mul_add2_neon", 4, false,
     [](float* const* p, int32_t n, const float* g) {
         headp_mul_add2_neon(p[0], p[1], p[2], p[3], g[0], n);
     },
     [](double* const* p, int32_t i, const double* g) {
         p[1][i] += p[0][i] * g[0];
         p[3][i] += p[2][i] * g[0];
     },
     0xb155d5f80ebcce41ull},
    {"headp_mul_add3_neon", 3, false,
     [](float* const* p, int32_t n, const float* g) {
         headp_mul_add3_neon(p[0], p[1], p[2], g[0], g[1], n);
     },
     [](double* const* p, int32_t i, const double* g) {
         const double m = p[2][i];
         p[0][i] = p[0][i] * g[0] + m * g[1];
         p[1][i] = p[1][i] * g[0] + m * g[1];
     },
     0xae4125cdc192ada0ull},
    {"headp_mul_add4_neon", 6, true,
     [](float* const* p, int32_t n, const float* g) {
         headp_mul_add4_neon(p[0], p[1], p[2], g[0], g[1], g[2], g[3], n);
     },
     [](double* const* p, int32_t i, const double* g) {
         const double t0 = p[2][i] * g[2] - p[4][i] * g[3];
         const double t1 = p[3][i] * g[2] - p[5][i] * g[3];
         p[0][i] += p[2][i] * g[0] + t0 * g[1];
         p[1][i] += p[3][i] * g[0] + t1 * g[1];
         p[4][i] = t0;
         p[5][i] = t1;
     },
     0x869c2c888b07956bull},
    {"spk_add_mul_neon", 4, true,
     [](float* const* p, int32_t n, const float* g) { spk_add_mul_neon(p[0], p[2], g[0], n); },
     [](double* const* p, int32_t i, const double* g) {
         const double a = p[0][i], b = p[1][i];
         p[2][i] = (a + b) * g[0];
         p[3][i] = (a - b) * g[0];
     },
     0x4640390bc8adef45ull},
    {"spk_add_mul2_neon", 3, true,
     [](float* const* p, int32_t n, const float* g) { spk_add_mul2_neon(p[0], p[1], g[0], n); },
     [](double* const* p, int32_t i, const double* g) { p[0][i] = (p[1][i] + p[2][i]) * g[0]; },
     0xbdd9af611c6eb6f0ull},
    {"spk_mul_add1_neon", 8, true,
     [](float* const* p, int32_t n, const float* g) { spk_mul_add1_neon(p[0], p[2], g[0], n); },
     [](double* const* p, int32_t i, const double* g) {
         const double s = p[6][i] + p[4][i], d = p[6][i] - p[4][i], w = p[7][i] * g[0];
         p[0][i] = s + w;
         p[1][i] = d - w;
         p[2][i] = s;
         p[3][i] = d;
     },
     0x481f69bb2f497a20ull},
    {"spk_add_neon", 4, true,
     [](float* const* p, int32_t n, const float*) { spk_add_neon(p[0], p[2], n); },
     [](double* const* p, int32_t i, const double*) {
         p[0][i] += p[2][i];
         p[1][i] += p[3][i];
     },
     0x304b4f06e4a6eb7dull},
    {"spk_add_mul3_neon", 6, true,
     [](float* const* p, int32_t n, const float* g) { spk_add_mul3_neon(p[0], g[0], n); },
     [](double* const* p, int32_t i, const double* g) {
         p[2][i] -= p[4][i];
         p[3][i] -= p[5][i];
         p[0][i] += p[2][i] * g[0];
         p[1][i] += p[3][i] * g[0];
     },
     0xa05b06dd0f96aa18ull},
    {"spk_mul_add2_neon", 3, false,
     [](float* const* p, int32_t n, const float* g) {
         spk_mul_add2_neon(p[0], p[1], p[2], g[0], g[1], n);
     },
     [](double* const* p, int32_t i, const double* g) {
         const double m = p[2][i];
         p[0][i] = p[0][i] * g[0] + m * g[1];
         p[1][i] = p[1][i] * g[0] + m * g[1];
     },
     0xae4125cdc192ada0ull},
};

// Planes in one buffer. Grouped kernels get planes exactly n apart; the
// others get a gap of kGap sentinel samples after every plane, so a write
// at index n or beyond shows. A guard of sentinels follows the last plane.
constexpr int kGap = 3;
constexpr float kSentinel = 12345.0f;

struct Arena {
    int32_t n, stride;
    std::vector<float> data;
    float* p[kMaxPlanes];
    Arena(const MixRow& row, int32_t count) : n(count), stride(row.grouped ? count : count + kGap) {
        data.assign(static_cast<size_t>(row.planes) * stride + kGap, kSentinel);
        for (int j = 0; j < kMaxPlanes; ++j)
            p[j] = data.data() + static_cast<size_t>(j < row.planes ? j : 0) * stride;
    }
};

// Every kernel against its formula in double precision. Inputs are small
// integers and the gains short binary fractions, so single precision is
// exact here and the results must match to the bit; whatever the formula
// does not write (other planes, indices n and up, the gaps) must keep its
// value.
TEST(MixKernels, MatchPerSampleFormulas) {
    const float gains[4] = {0.5f, -1.25f, 3.0f, 0.375f};
    const double gains_d[4] = {0.5, -1.25, 3.0, 0.375};
    for (const MixRow& row : kMix) {
        for (int32_t n : {1, 2, 3, 5, 16, 17, 33, 80, 257}) {
            Arena arena(row, n);
            testsig::Rng rng(static_cast<uint64_t>(n) * 131 + row.planes);
            for (int j = 0; j < row.planes; ++j)
                for (int32_t i = 0; i < n; ++i) arena.p[j][i] = static_cast<float>(rng.range(64));
            std::vector<double> model(arena.data.begin(), arena.data.end());
            double* mp[kMaxPlanes];
            for (int j = 0; j < kMaxPlanes; ++j)
                mp[j] = model.data() + (arena.p[j] - arena.data.data());
            for (int32_t i = 0; i < n; ++i) row.model(mp, i, gains_d);
            row.call(arena.p, n, gains);
            for (size_t k = 0; k < model.size(); ++k)
                ASSERT_EQ(arena.data[k], static_cast<float>(model[k]))
                    << row.name << " n=" << n << " plane " << k / arena.stride << " sample "
                    << k % arena.stride;
        }
    }
}

// An output that is the same array as an input gives what separate arrays
// give. Each pair names (output plane, input plane); the separate run's
// output starts as a copy of that input, which matters for planes that are
// read and updated.
struct AliasRow {
    const char* kernel;
    std::vector<std::pair<int, int>> alias;
};

const AliasRow kAliases[] = {
    {"headp_mul_neon", {{1, 0}, {3, 2}}},      {"headp_add_neon", {{1, 0}, {3, 2}}},
    {"headp_add_neon", {{1, 2}, {3, 0}}},      {"headp_mul_add_neon", {{1, 0}, {3, 2}}},
    {"headp_mul_add_neon", {{1, 2}, {3, 0}}},  {"headp_add3_neon", {{0, 2}, {1, 3}}},
    {"headp_mul_add2_neon", {{1, 0}, {3, 2}}}, {"headp_mul_add3_neon", {{0, 2}}},
    {"spk_add_mul_neon", {{2, 0}, {3, 1}}},    {"spk_add_mul2_neon", {{0, 1}}},
    {"spk_mul_add1_neon", {{0, 6}, {1, 7}}},   {"spk_add_neon", {{0, 2}, {1, 3}}},
};

const MixRow& mix_row(const char* name) {
    for (const MixRow& row : kMix)
        if (strcmp(row.name, name) == 0) return row;
    ADD_FAILURE() << "no kernel " << name;
    return kMix[0];
}

TEST(MixKernels, OutputAliasingAnInputMatchesSeparatePlanes) {
    const float gains[4] = {0.70710677f, -1.3f, 0.45f, 1.7f};
    for (const AliasRow& a : kAliases) {
        const MixRow& row = mix_row(a.kernel);
        for (int32_t n : {1, 7, 64}) {
            Arena separate(row, n), aliased(row, n);
            for (int j = 0; j < row.planes; ++j) {
                const std::vector<float> v = testsig::noise(n, 70 + j, 32768.0f);
                memcpy(separate.p[j], v.data(), sizeof(float) * n);
            }
            for (const auto& oi : a.alias)
                memcpy(separate.p[oi.first], separate.p[oi.second], sizeof(float) * n);
            aliased.data = separate.data;
            float* q[kMaxPlanes];
            for (int j = 0; j < kMaxPlanes; ++j)
                q[j] = aliased.data.data() + (separate.p[j] - separate.data.data());
            for (const auto& oi : a.alias) q[oi.first] = q[oi.second];
            row.call(separate.p, n, gains);
            row.call(q, n, gains);
            for (int j = 0; j < row.planes; ++j) {
                bool overwritten_input = false;
                for (const auto& oi : a.alias) overwritten_input |= oi.second == j;
                if (overwritten_input) continue;
                EXPECT_EQ(0, memcmp(q[j], separate.p[j], sizeof(float) * n))
                    << a.kernel << " n=" << n << " plane " << j;
            }
        }
    }
}

bool is_subnormal(float v) { return fpclassify(v) == FP_SUBNORMAL; }

// Subnormal inputs and results flush to zero, as on NEON, also for the last
// sample of an odd count; the caller's IEEE mode is back afterwards.
TEST(MixKernels, SubnormalsFlushToZero) {
    const float tiny = 1e-40f;
    ASSERT_TRUE(is_subnormal(tiny));
    const float in_a[3] = {tiny, 1e-20f, -tiny}, in_b[3] = {1.5e-38f, -tiny, 1.5e-38f};
    const float in_c[3] = {1.4e-38f, 0.0f, 1.4e-38f};
    float out_a[3], out_b[3];
    headp_mul_neon(in_a, out_a, in_b, out_b, 1.0f, 3);  // subnormal inputs
    EXPECT_EQ(out_a[0], 0.0f);
    EXPECT_EQ(out_a[2], 0.0f);
    EXPECT_EQ(out_b[1], 0.0f);
    headp_mul_neon(in_a, out_a, in_b, out_b, 1e-19f, 3);  // product underflows
    EXPECT_EQ(out_a[1], 0.0f);
    headp_add_neon(in_b, out_a, in_c, out_b, 3);  // difference underflows
    EXPECT_EQ(out_b[0], 0.0f);
    EXPECT_EQ(out_b[2], 0.0f);
    EXPECT_EQ(out_a[2], 1.5e-38f + 1.4e-38f);
    volatile float small = 1e-38f;
    EXPECT_TRUE(is_subnormal(small * 0.01f)) << "floating-point mode not restored";
}

TEST(MixKernels, SpeakerMidMixIsHeadphoneMidMix) {
    for (int32_t n : {1, 5, 256, 257}) {
        std::vector<float> p1 = testsig::noise(n, 81, 32768.0f),
                           q1 = testsig::noise(n, 82, 32768.0f);
        const std::vector<float> m = testsig::noise(n, 83, 32768.0f);
        std::vector<float> p2 = p1, q2 = q1;
        headp_mul_add3_neon(p1.data(), q1.data(), m.data(), 0.6f, -0.35f, n);
        spk_mul_add2_neon(p2.data(), q2.data(), m.data(), 0.6f, -0.35f, n);
        EXPECT_EQ(0, memcmp(p1.data(), p2.data(), sizeof(float) * n)) << n;
        EXPECT_EQ(0, memcmp(q1.data(), q2.data(), sizeof(float) * n)) << n;
    }
}

// Cross-target bit identity: eight contiguous planes of 257 samples (plane j
// is noise of seed 50 + j at full 16-bit scale), the kernel's planes taken
// from the start in argument order, gains {0.70710677, -1.3, 0.45, 1.7} in
// argument order; the digest covers all eight planes afterwards. The
// expected values come from an independent Python model that rounds every
// product, sum and difference to single precision in the kernels' own
// groupings; x86-64, ARMv7 NEON, ARMv7 VFP and AArch64 must reproduce them.
TEST(MixKernels, NoiseDigestIsTheSameOnEveryTarget) {
    constexpr int32_t kN = 257;
    const float gains[4] = {0.707106769f, -1.29999995f, 0.449999988f, 1.70000005f};
    for (const MixRow& row : kMix) {
        std::vector<float> data;
        for (int j = 0; j < kMaxPlanes; ++j) {
            const std::vector<float> v = testsig::noise(kN, 50 + j, 32768.0f);
            data.insert(data.end(), v.begin(), v.end());
        }
        float* p[kMaxPlanes];
        for (int j = 0; j < kMaxPlanes; ++j) p[j] = data.data() + static_cast<size_t>(j) * kN;
        row.call(p, kN, gains);
        const uint64_t h = testsig::digest(data);
        EXPECT_EQ(h, row.digest) << row.name << ": got 0x" << std::hex << h;
    }
}

}  // namespace
