// The limiter's block routine against the plain per-frame loop (level, knee,
// release, attack, gain one frame at a time), bit for bit: outputs and both
// states, over loud and quiet material, silent and subnormal tails, chunk
// boundaries and block splits, under both constructors and at both
// threshold classes.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "dynamics/det_math.h"
#include "dynamics/dynamics.h"
#include "dynamics/dynamics_fused.h"
#include "support/signals.h"

namespace {

// The plain form: one frame at a time, both transcendentals on every frame.
void plain_limiter(DrcLimiter* d, float* left, float* right, int32_t count) {
    if (count <= 0) return;
    const float threshold = d->threshold;
    const float knee = d->knee_width;
    const float base = threshold - 0.5f * knee;
    const float inverse = 1.0f / (knee + knee);
    float release = d->release_state;
    float attack = d->attack_state;
    for (int32_t i = 0; i < count; ++i) {
        const float a = fabsf(left[i]);
        const float b = fabsf(right[i]);
        const float peak = (a > b ? a : b) + 2.2250739e-38f;
        const float level =
            static_cast<float>(sur::sur_log10(static_cast<double>(peak)) - 4.515449934959718);
        const float over = level - threshold;
        float g;
        if (2.0f * over < -knee) {
            g = 0.0f;
        } else if (2.0f * over <= knee) {
            const float k = level - base;
            g = (k * k) * inverse;
        } else {
            g = over;
        }
        if (g > release)
            release = g;
        else
            release = g + (release - g) * d->release_coefficient;
        attack = release + (attack - release) * d->attack_coefficient;
        const float gain = static_cast<float>(sur::sur_exp10(-static_cast<double>(attack)));
        left[i] = left[i] * gain;
        right[i] = right[i] * gain;
    }
    d->release_state = release;
    d->attack_state = attack;
}

struct Exit {
    void operator()(DrcLimiter* d) const { drc_exit(d); }
};
using Limiter = std::unique_ptr<DrcLimiter, Exit>;

// Material: noise of the given amplitude with bursts, and a silent tail.
struct Material {
    std::vector<float> l, r;
};
Material material(size_t n, uint64_t seed, float amplitude, bool tail) {
    Material m{testsig::noise(n, seed, amplitude), testsig::noise(n, seed + 99, amplitude)};
    for (size_t i = 0; i < n; ++i) {
        // Bursts well above full scale every 700 frames.
        if (i % 700 < 40) {
            m.l[i] *= 3.0f;
            m.r[i] *= 2.5f;
        }
        if (tail && i > n / 2) m.l[i] = m.r[i] = 0.0f;
    }
    return m;
}

void compare(DrcLimiter* (*init)(DrcLimiter*, float, int32_t),
             void (*routine)(DrcLimiter*, float*, float*, int32_t), int32_t rate,
             const Material& m, int32_t block, const char* what) {
    Limiter want(init(nullptr, -0.5f, rate)), got(init(nullptr, -0.5f, rate));
    ASSERT_TRUE(want && got);
    std::vector<float> wl = m.l, wr = m.r, gl = m.l, gr = m.r;
    const size_t n = m.l.size();
    for (size_t start = 0; start < n; start += static_cast<size_t>(block)) {
        const int32_t c = static_cast<int32_t>(n - start < static_cast<size_t>(block) ? n - start
                                                                                      : block);
        plain_limiter(want.get(), wl.data() + start, wr.data() + start, c);
        routine(got.get(), gl.data() + start, gr.data() + start, c);
        ASSERT_EQ(0, memcmp(&want->release_state, &got->release_state, sizeof(float)))
            << what << ", " << rate << " Hz, block " << block << " at " << start;
        ASSERT_EQ(0, memcmp(&want->attack_state, &got->attack_state, sizeof(float)))
            << what << ", " << rate << " Hz, block " << block << " at " << start;
    }
    EXPECT_EQ(0, memcmp(wl.data(), gl.data(), n * sizeof(float)))
        << what << ", " << rate << " Hz, block " << block;
    EXPECT_EQ(0, memcmp(wr.data(), gr.data(), n * sizeof(float)))
        << what << ", " << rate << " Hz, block " << block;
}

const int32_t kBlocks[] = {1, 2, 7, 255, 256, 257, 480, 1024, 5000};

TEST(LimiterFast, MatchesPlainLoopOnLoudAndQuietMaterial) {
    for (int32_t rate : {44100, 48000, 88199, 88200, 96000})
        for (float amplitude : {500.0f, 17000.0f, 30000.0f, 60000.0f})
            for (bool tail : {false, true})
                for (int32_t block : kBlocks) {
                    const Material m = material(9000, rate + static_cast<uint64_t>(amplitude),
                                                amplitude, tail);
                    compare(drc_limiter_init, drc_limiter, rate, m, block, "headphone knee");
                    compare(spk_drc_limiter_init, spk_drc_limiter, rate, m, block,
                            "speaker knee");
                    compare(drc_limiter_init, sur::limit_two_frames_at_a_time, rate, m, block,
                            "two frames at a time");
                }
}

// Around the knee's lower end, where the quiet shortcut stops applying.
TEST(LimiterFast, MatchesPlainLoopAtTheKneeEdge) {
    for (int32_t rate : {48000, 96000}) {
        Material m{std::vector<float>(6000), std::vector<float>(6000)};
        testsig::Rng rng(rate);
        for (size_t i = 0; i < m.l.size(); ++i) {
            // Magnitudes from 15000 to 19500 in fine steps, both signs.
            const float v = 15000.0f + 0.75f * static_cast<float>(i);
            m.l[i] = (rng.next() & 1) ? v : -v;
            m.r[i] = m.l[i] * 0.5f;
        }
        for (int32_t block : {1, 256, 6000}) {
            compare(drc_limiter_init, drc_limiter, rate, m, block, "knee edge");
            compare(spk_drc_limiter_init, spk_drc_limiter, rate, m, block, "knee edge");
        }
    }
}

// Subnormal, zero and tiny inputs after a loud start: the states decay and
// the gains approach 1 through the range where the unity shortcut begins.
TEST(LimiterFast, MatchesPlainLoopOnSubnormalAndDecayingInput) {
    for (int32_t rate : {48000, 192000}) {
        Material m = material(200000, rate, 40000.0f, false);
        for (size_t i = 300; i < m.l.size(); ++i) {
            m.l[i] = (i % 5 == 0) ? -0.0f : m.l[i] * 1e-43f;
            m.r[i] = (i % 7 == 0) ? 1e-45f : m.r[i] * 1e-30f;
        }
        for (int32_t block : {256, 4096, 200000}) {
            compare(spk_drc_limiter_init, spk_drc_limiter, rate, m, block, "decaying");
            compare(spk_drc_limiter_init, sur::limit_two_frames_at_a_time, rate, m, block,
                    "decaying, two frames at a time");
        }
    }
}

// The unity shortcut: every attack state below the bound gives the gain 1.
TEST(LimiterFast, UnityBoundGivesGainOne) {
    testsig::Rng rng(7);
    for (int i = 0; i < 1000000; ++i) {
        const float a = 4e-9f * static_cast<float>(rng.next() % 1000001) / 1000000.0f;
        ASSERT_EQ(1.0f, static_cast<float>(sur::sur_exp10(-static_cast<double>(a)))) << a;
        ASSERT_EQ(1.0f, static_cast<float>(sur::sur_exp10(static_cast<double>(a)))) << a;
    }
    float a = 4e-9f;
    for (int i = 0; i < 100000; ++i) {
        a = nextafterf(a, 0.0f);
        ASSERT_EQ(1.0f, static_cast<float>(sur::sur_exp10(-static_cast<double>(a)))) << a;
    }
}

}  // namespace
