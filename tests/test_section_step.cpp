// The lane-generic section step against the recurrence written out on
// scalars: every lane of every lane type (float, f32x2, v4 and, where the
// processor has it, the eight-lane f32x8) gives the scalar bits, output and
// delay values, for order 2 and for the stage form of higher orders; and
// the four-lane helpers the split takes place each lane where it says.
#include <gtest/gtest.h>
#include <string.h>

#include "base/cpu_dispatch.h"
#include "base/float_mode.h"
#include "kernels/section_step.h"
#include "support/signals.h"

namespace {

uint32_t bits(float x) {
    uint32_t u;
    memcpy(&u, &x, sizeof u);
    return u;
}

// Coefficients and delay values of one section; the signal is noise at
// `level` (normal values throughout, so every lane type's mode agrees).
struct Case {
    const char* name;
    uint32_t seed;
    float radius, cosine, level;
};
const Case kCases[] = {
    {"lowpass-like", 1u, 0.95f, 0.99f, 1.0f},
    {"resonant", 2u, 0.999f, 0.3f, 0.25f},
    {"damped", 3u, 0.2f, -0.7f, 4.0f},
    {"loud", 4u, 0.7f, 0.0f, 30000.0f},
};

constexpr int kLanes = 8;
constexpr int kSteps = 300;

// Per lane: b0, b1, b2, a1, a2, s0, s1 and the input sequence.
struct Lanes {
    float c[7][kLanes];
    float x[kSteps][kLanes];
    explicit Lanes(const Case& k) {
        testsig::Rng r(k.seed);
        for (int l = 0; l < kLanes; ++l) {
            const float radius = k.radius * (1.0f - 0.01f * static_cast<float>(l));
            c[0][l] = r.uniform(1.5f);
            c[1][l] = r.uniform(1.5f);
            c[2][l] = r.uniform(1.5f);
            c[3][l] = -2.0f * radius * k.cosine;
            c[4][l] = radius * radius;
            c[5][l] = r.uniform(0.5f);
            c[6][l] = r.uniform(0.5f);
        }
        for (auto& row : x)
            for (float& v : row) v = r.uniform(k.level);
    }
};

// The recurrence as iir_filter has it, on one lane: y[t] and the final
// delay values.
void reference(const Lanes& d, int l, float* y, float* s) {
    float s0 = d.c[5][l], s1 = d.c[6][l];
    const float b0 = d.c[0][l], b1 = d.c[1][l], b2 = d.c[2][l], a1 = d.c[3][l], a2 = d.c[4][l];
    for (int t = 0; t < kSteps; ++t) {
        const float x = d.x[t][l];
        const float out = s0 + b0 * x;
        s0 = (b1 * x - a1 * out) + s1;
        s1 = b2 * x - a2 * out;
        y[t] = out;
    }
    s[0] = s0;
    s[1] = s1;
}

// Each lane type's result in the same layout: y[t][lane], s[2][lane].
struct Result {
    float y[kSteps][kLanes];
    float s[2][kLanes];
};

void expect_lanes(const Lanes& d, const Result& got, int lanes, const char* what) {
    for (int l = 0; l < lanes; ++l) {
        float y[kSteps], s[2];
        reference(d, l, y, s);
        for (int t = 0; t < kSteps; ++t)
            ASSERT_EQ(bits(got.y[t][l]), bits(y[t])) << what << " lane " << l << " step " << t;
        EXPECT_EQ(bits(got.s[0][l]), bits(s[0])) << what << " lane " << l;
        EXPECT_EQ(bits(got.s[1][l]), bits(s[1])) << what << " lane " << l;
    }
}

void run_scalar(const Lanes& d, Result& r) {
    for (int l = 0; l < kLanes; ++l) {
        float s0 = d.c[5][l], s1 = d.c[6][l];
        for (int t = 0; t < kSteps; ++t)
            r.y[t][l] = sur::section_step(d.x[t][l], d.c[0][l], d.c[1][l], d.c[2][l], d.c[3][l],
                                          d.c[4][l], s0, s1);
        r.s[0][l] = s0;
        r.s[1][l] = s1;
    }
}

void run_pair(const Lanes& d, Result& r) {
    using namespace sur;
    for (int l = 0; l < kLanes; l += 2) {
        f32x2 k[7];
        for (int i = 0; i < 7; ++i) k[i] = lanes_load(d.c[i] + l);
        for (int t = 0; t < kSteps; ++t)
            lanes_store(r.y[t] + l, section_step(lanes_load(d.x[t] + l), k[0], k[1], k[2], k[3],
                                                 k[4], k[5], k[6]));
        lanes_store(r.s[0] + l, k[5]);
        lanes_store(r.s[1] + l, k[6]);
    }
}

void run_quad(const Lanes& d, Result& r) {
    using namespace sur;
    for (int l = 0; l < kLanes; l += 4) {
        v4 k[7];
        for (int i = 0; i < 7; ++i) k[i] = v4_load(d.c[i] + l);
        for (int t = 0; t < kSteps; ++t) {
            // Through section_next into other variables on odd steps.
            if (t & 1) {
                v4 n0, n1;
                v4_store(r.y[t] + l, section_next(v4_load(d.x[t] + l), k[0], k[1], k[2], k[3], k[4],
                                                  k[5], k[6], n0, n1));
                k[5] = n0;
                k[6] = n1;
            } else {
                v4_store(r.y[t] + l, section_step(v4_load(d.x[t] + l), k[0], k[1], k[2], k[3], k[4],
                                                  k[5], k[6]));
            }
        }
        v4_store(r.s[0] + l, k[5]);
        v4_store(r.s[1] + l, k[6]);
    }
}

#if SUR_WIDE_LANES
SUR_WIDE_TARGET void run_octet(const Lanes& d, Result& r) {
    using namespace sur;
    f32x8 k[7];
    for (int i = 0; i < 7; ++i) k[i] = f32x8{_mm256_loadu_ps(d.c[i])};
    for (int t = 0; t < kSteps; ++t)
        _mm256_storeu_ps(r.y[t], section_step(f32x8{_mm256_loadu_ps(d.x[t])}, k[0], k[1], k[2],
                                              k[3], k[4], k[5], k[6])
                                     .v);
    _mm256_storeu_ps(r.s[0], k[5].v);
    _mm256_storeu_ps(r.s[1], k[6].v);
}
#endif

class SectionStep : public ::testing::TestWithParam<Case> {};

TEST_P(SectionStep, EveryLaneTypeGivesTheScalarBits) {
    const Lanes d(GetParam());
    // The vector lane types flush subnormals on ARM; the block mode makes
    // the scalar reference do the same (the data stay normal anyway).
    sur::FlushSubnormals flush;
    Result r;
    run_scalar(d, r);
    expect_lanes(d, r, kLanes, "float");
    run_pair(d, r);
    expect_lanes(d, r, kLanes, "f32x2");
    run_quad(d, r);
    expect_lanes(d, r, kLanes, "v4");
#if SUR_WIDE_LANES
    if (sur::wide_lanes()) {
        run_octet(d, r);
        expect_lanes(d, r, kLanes, "f32x8");
    }
#endif
}

// Order 4 in stage form (as the split runs its bands) against the written-
// out recurrence, on four lanes.
TEST_P(SectionStep, StageFormOfOrderFour) {
    using namespace sur;
    const Lanes d(GetParam());
    FlushSubnormals flush;
    // Order 4 from two lanes' coefficients: b0..b4 and a1..a4.
    float b[5][4], a[5][4], s[4][4];
    for (int l = 0; l < 4; ++l) {
        for (int i = 0; i < 5; ++i) b[i][l] = 0.5f * d.c[i % 3][l + (i / 3) * 4];
        a[1][l] = d.c[3][l] * 0.5f;
        a[2][l] = d.c[4][l] * 0.25f;
        a[3][l] = d.c[3][l + 4] * 0.125f;
        a[4][l] = d.c[4][l + 4] * 0.0625f;
        for (int i = 0; i < 4; ++i) s[i][l] = d.c[5 + (i & 1)][l + (i / 2) * 4];
    }
    v4 vb[5], va[5], vs[4];
    for (int i = 0; i < 5; ++i) vb[i] = v4_load(b[i]);
    for (int i = 1; i < 5; ++i) va[i] = v4_load(a[i]);
    for (int i = 0; i < 4; ++i) vs[i] = v4_load(s[i]);
    for (int t = 0; t < kSteps; ++t) {
        const v4 x = v4_load(d.x[t]);
        const v4 y = section_out(vs[0], vb[0], x);
        vs[0] = section_stage(vb[1], x, va[1], y, vs[1]);
        vs[1] = section_stage(vb[2], x, va[2], y, vs[2]);
        vs[2] = section_stage(vb[3], x, va[3], y, vs[3]);
        vs[3] = section_last(vb[4], x, va[4], y);
        float got[4];
        v4_store(got, y);
        for (int l = 0; l < 4; ++l) {
            const float xl = d.x[t][l];
            const float yl = s[0][l] + b[0][l] * xl;
            for (int i = 1; i < 4; ++i) s[i - 1][l] = (b[i][l] * xl - a[i][l] * yl) + s[i][l];
            s[3][l] = b[4][l] * xl - a[4][l] * yl;
            ASSERT_EQ(bits(got[l]), bits(yl)) << "lane " << l << " step " << t;
        }
    }
    for (int i = 0; i < 4; ++i) {
        float got[4];
        v4_store(got, vs[i]);
        for (int l = 0; l < 4; ++l) EXPECT_EQ(bits(got[l]), bits(s[i][l])) << i << " lane " << l;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SectionStep, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// The four-lane helpers, lane by lane (each lane type: NEON, SSE and both
// portable forms).
TEST(V4Lanes, EveryHelperLaneByLane) {
    using namespace sur;
    const float l = 1.5f, r = -2.25f;
    struct Row {
        const char* what;
        v4 v;
        float want[4];
    };
    const v4 a = v4_set(1.0f, 2.0f, 3.0f, 4.0f);
    const v4 b = v4_set(5.0f, 6.0f, 7.0f, 8.0f);
    const float cd[8] = {9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f};
    const uint32_t odd_from_b[4] = {0xffffffffu, 0u, 0xffffffffu, 0u};
    v4 t0 = a, t1 = b, t2 = v4_load(cd), t3 = v4_load(cd + 4);
    v4_transpose(t0, t1, t2, t3);
    const Row rows[] = {
        {"set", a, {1.0f, 2.0f, 3.0f, 4.0f}},
        {"load", v4_load(cd + 4), {13.0f, 14.0f, 15.0f, 16.0f}},
        {"dup", v4_dup(r), {r, r, r, r}},
        {"pair_twice", v4_pair_twice(&l, &r), {l, r, l, r}},
        {"low_twice", v4_low_twice(b), {5.0f, 6.0f, 5.0f, 6.0f}},
        {"shift2", v4_shift2(a, b), {3.0f, 4.0f, 5.0f, 6.0f}},
        {"join", v4_join(l, r, b), {l, r, 5.0f, 6.0f}},
        {"front", v4_front(l, r, a), {3.0f, l, l, r}},
        {"select", v4_select(v4_mask(odd_from_b), a, b), {1.0f, 6.0f, 3.0f, 8.0f}},
        {"add", v4_add(a, b), {6.0f, 8.0f, 10.0f, 12.0f}},
        {"sub", v4_sub(a, b), {-4.0f, -4.0f, -4.0f, -4.0f}},
        {"mul", v4_mul(a, b), {5.0f, 12.0f, 21.0f, 32.0f}},
        {"transpose, row 0", t0, {1.0f, 5.0f, 9.0f, 13.0f}},
        {"transpose, row 1", t1, {2.0f, 6.0f, 10.0f, 14.0f}},
        {"transpose, row 2", t2, {3.0f, 7.0f, 11.0f, 15.0f}},
        {"transpose, row 3", t3, {4.0f, 8.0f, 12.0f, 16.0f}},
    };
    for (const Row& row : rows) {
        float got[4];
        v4_store(got, row.v);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], row.want[k]) << row.what << " lane " << k;
        const float lanes[4] = {v4_lane<0>(row.v), v4_lane<1>(row.v), v4_lane<2>(row.v),
                                v4_lane<3>(row.v)};
        float stored[4] = {};
        v4_store_lane<0>(stored + 0, row.v);
        v4_store_lane<1>(stored + 1, row.v);
        v4_store_lane<2>(stored + 2, row.v);
        v4_store_lane<3>(stored + 3, row.v);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(lanes[k], row.want[k]) << row.what << " v4_lane " << k;
            EXPECT_EQ(stored[k], row.want[k]) << row.what << " v4_store_lane " << k;
            EXPECT_EQ(v4_get(row.v, k), row.want[k]) << row.what << " v4_get " << k;
        }
    }
}

}  // namespace
