// Output limiter and cubic soft clipper.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dynamics/dynamics.h"
#include "support/gtest_helpers.h"
#include "support/signals.h"

namespace {

using Plane = std::vector<float>;

struct LimiterDeleter {
    void operator()(DrcLimiter* d) const { drc_exit(d); }
};
using LimiterPtr = std::unique_ptr<DrcLimiter, LimiterDeleter>;

using LimiterInit = DrcLimiter* (*)(DrcLimiter*, float, int32_t);

// Runs `count` samples of constant magnitude on both channels and returns the
// last gain applied (output / input of the left channel).
float run_constant(DrcLimiter* d, float left, float right, int32_t count) {
    Plane l(count, left), r(count, right);
    drc_limiter(d, l.data(), r.data(), count);
    return l.back() / left;
}

// ---------------------------------------------------------------- construction

struct CoefficientCase {
    const char* name;
    LimiterInit init;
    int32_t rate;
    float knee, threshold, attack, release;
};
const CoefficientCase kCoefficients[] = {
    {"headphone 48 kHz", drc_limiter_init, 48000, 0.45f, -0.025f, 0.9010751f, 0.99965286f},
    {"speaker 48 kHz", spk_drc_limiter_init, 48000, 0.5f, -0.025f, 0.9010751f, 0.99965286f},
    {"headphone 96 kHz", drc_limiter_init, 96000, 0.45f, -0.065f, 0.9492497f, 0.99982643f},
    {"speaker 96 kHz", spk_drc_limiter_init, 96000, 0.5f, -0.065f, 0.9492497f, 0.99982643f},
    // exp(-5000/88199) and exp(-16.666668/88199), evaluated in double.
    {"88199 Hz keeps the threshold", drc_limiter_init, 88199, 0.45f, -0.025f, 0.94488698f,
     0.99981105f},
    {"88200 Hz lowers it 0.8 dB", spk_drc_limiter_init, 88200, 0.5f, -0.065f, 0.94488758f,
     0.99981105f},
};

TEST(LimiterInit, CoefficientsAndThresholdByRate) {
    for (const CoefficientCase& c : kCoefficients) {
        SCOPED_TRACE(c.name);
        LimiterPtr d(c.init(nullptr, -0.5f, c.rate));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->sample_rate, c.rate);
        EXPECT_EQ(d->knee_width, c.knee);
        EXPECT_NEAR(d->threshold, c.threshold, 1e-8);
        EXPECT_EQ(d->attack_time, 0.0002f);
        EXPECT_EQ(d->release_time, 0.06f);
        EXPECT_NEAR(d->attack_coefficient, c.attack, 1e-7);
        EXPECT_NEAR(d->release_coefficient, c.release, 1e-8);
        EXPECT_EQ(d->release_state, 0.0f);
        EXPECT_EQ(d->attack_state, 0.0f);
    }
}

TEST(LimiterInit, AllocationFailuresAndRelease) {
    for (LimiterInit init : {drc_limiter_init, spk_drc_limiter_init})
        EXPECT_EQ(sweep_allocation_failures([&] { return init(nullptr, -0.5f, 48000); }, drc_exit,
                                            report_alloc_failure),
                  1);
    EXPECT_EQ(sweep_allocation_failures([] { return drc_limiter_init(nullptr, -0.5f, 44100); },
                                        spk_drc_exit, report_alloc_failure),
              1);
    drc_exit(nullptr);
    spk_drc_exit(nullptr);
}

// ---------------------------------------------------------------- block routine

TEST(Limiter, SilenceStaysExactlyZeroWithUnityGain) {
    LimiterPtr d(drc_limiter_init(nullptr, -0.5f, 48000));
    Plane l(512, 0.0f), r(512, 0.0f);
    drc_limiter(d.get(), l.data(), r.data(), 512);
    EXPECT_TRUE(same_bits(l, Plane(512, 0.0f)));
    EXPECT_TRUE(same_bits(r, Plane(512, 0.0f)));
    EXPECT_EQ(d->release_state, 0.0f);
    EXPECT_EQ(d->attack_state, 0.0f);
    // The gain after silence is exactly 1.
    Plane a = testsig::noise(256, 1, 15000.0f), b = testsig::noise(256, 2, 15000.0f), a0 = a,
          b0 = b;
    drc_limiter(d.get(), a.data(), b.data(), 256);
    EXPECT_TRUE(same_bits(a, a0));
    EXPECT_TRUE(same_bits(b, b0));
}

struct KneeCase {
    const char* name;
    LimiterInit init;
    float last_untouched;  // largest magnitude with no gain reduction at all
};
const KneeCase kKnees[] = {
    {"knee 0.45 begins at 18426.8", drc_limiter_init, 18426.0f},
    {"knee 0.5 begins at 17396.02", spk_drc_limiter_init, 17396.0f},
};

TEST(Limiter, BelowTheKneePassesBitExact) {
    for (const KneeCase& c : kKnees) {
        SCOPED_TRACE(c.name);
        for (float m : {c.last_untouched, c.last_untouched - 1, 1.0f, 0.25f}) {
            LimiterPtr d(c.init(nullptr, -0.5f, 48000));
            Plane l(300, m), r(300, -m);
            spk_drc_limiter(d.get(), l.data(), r.data(), 300);
            EXPECT_TRUE(same_bits(l, Plane(300, m))) << m;
            EXPECT_TRUE(same_bits(r, Plane(300, -m))) << m;
            EXPECT_EQ(d->release_state, 0.0f) << m;
        }
        LimiterPtr d(c.init(nullptr, -0.5f, 48000));
        run_constant(d.get(), c.last_untouched + 1, 0.0f, 4);
        EXPECT_GT(d->release_state, 0.0f);
    }
}

struct SettleCase {
    const char* name;
    LimiterInit init;
    int32_t rate;
    float gain;
};
const SettleCase kSettled[] = {
    {"knee 0.45, 48 kHz (-1.39 dB)", drc_limiter_init, 48000, 0.8522f},
    {"knee 0.5, 48 kHz", spk_drc_limiter_init, 48000, 0.8402f},
    {"knee 0.45, 96 kHz", drc_limiter_init, 96000, 0.8064f},
    {"knee 0.5, 96 kHz", spk_drc_limiter_init, 96000, 0.7958f},
};

TEST(Limiter, FullScaleSettlesInsideTheKnee) {
    for (const SettleCase& c : kSettled) {
        SCOPED_TRACE(c.name);
        LimiterPtr d(c.init(nullptr, -0.5f, c.rate));
        EXPECT_NEAR(run_constant(d.get(), 32767.0f, -32767.0f, 4000), c.gain, 5e-5);
        // Either channel's magnitude drives the common gain.
        LimiterPtr e(c.init(nullptr, -0.5f, c.rate));
        Plane l(4000, 10.0f), r(4000, -32767.0f);
        drc_limiter(e.get(), l.data(), r.data(), 4000);
        EXPECT_NEAR(l.back() / 10.0f, c.gain, 5e-5);
    }
}

// A step from silence to 32767 on the left channel is reduced from its first
// sample; the right channel, at a level that alone would pass, gets the same
// gain.
TEST(Limiter, StepResponseIsStereoLinked) {
    LimiterPtr d(drc_limiter_init(nullptr, -0.5f, 48000));
    Plane l(64, 32767.0f), r(64, 1.0f);  // r then holds the applied gain
    drc_limiter(d.get(), l.data(), r.data(), 64);
    const float expect[] = {0.9843f, 0.9704f, 0.9580f};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], expect[i], 5e-5) << i;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(l[i], 32767.0f * r[i]) << i;
    for (int i = 1; i < 64; ++i) EXPECT_LE(r[i], r[i - 1]) << i;
    EXPECT_LT(r[63], 0.86f);
}

// Below the knee the peak hold releases by the release coefficient per
// sample: to 1/e after 60 ms (2880 samples at 48 kHz); the attack stage
// follows within a few dozen samples.
TEST(Limiter, ReleaseDecaysToOneOverE) {
    LimiterPtr d(drc_limiter_init(nullptr, -0.5f, 48000));
    run_constant(d.get(), 32767.0f, 32767.0f, 2000);
    const float held = d->release_state;
    ASSERT_GT(held, 0.0f);
    Plane l(2880, 0.0f), r(2880, 0.0f);
    drc_limiter(d.get(), l.data(), r.data(), 50);
    EXPECT_NEAR(d->attack_state / d->release_state, 1.0, 0.01);
    drc_limiter(d.get(), l.data() + 50, r.data() + 50, 2830);
    EXPECT_NEAR(d->release_state / held, std::exp(-1.0), 2e-4);
    EXPECT_NEAR(d->attack_state / d->release_state, 1.0, 0.01);
}

TEST(Limiter, EmptyOrNegativeCountTouchesNothing) {
    LimiterPtr d(drc_limiter_init(nullptr, -0.5f, 48000));
    run_constant(d.get(), 30000.0f, 30000.0f, 10);
    const DrcLimiter before = *d;
    Plane l(4, 32767.0f), r(4, 32767.0f);
    drc_limiter(d.get(), l.data(), r.data(), 0);
    spk_drc_limiter(d.get(), l.data(), r.data(), -4);
    EXPECT_EQ(memcmp(&before, d.get(), sizeof before), 0);
    EXPECT_TRUE(same_bits(l, Plane(4, 32767.0f)));
}

// Both names are one routine, and the states carry across blocks exactly.
TEST(Limiter, ConsecutiveBlocksMatchOneBlockUnderBothNames) {
    const int32_t n = 3000;
    const Plane l0 = testsig::noise(n, 5, 45000.0f), r0 = testsig::noise(n, 6, 45000.0f);
    LimiterPtr whole(spk_drc_limiter_init(nullptr, -0.5f, 44100)),
        split(spk_drc_limiter_init(nullptr, -0.5f, 44100));
    Plane l = l0, r = r0, sl = l0, sr = r0;
    spk_drc_limiter(whole.get(), l.data(), r.data(), n);
    int32_t at = 0;
    for (int32_t b : {1, 255, 256, 1000, 488, 1000}) {
        drc_limiter(split.get(), &sl[at], &sr[at], b);
        at += b;
    }
    ASSERT_EQ(at, n);
    EXPECT_TRUE(same_bits(l, sl));
    EXPECT_TRUE(same_bits(r, sr));
    EXPECT_EQ(memcmp(whole.get(), split.get(), sizeof(DrcLimiter)), 0);
}

// ---------------------------------------------------------------- soft clipper

const float kScaleIn = 2.4414063e-05f;  // nearest float to 1/40960
const float kScaleOut = 16384.0f;

struct ClipCase {
    float in, out, tolerance;
};
// 16384 x (3 - x^2), x = in/40960 clamped to +-1, evaluated in double.
const ClipCase kClips[] = {
    {0.0f, 0.0f, 0.0f},           {20480.0f, 22528.0f, 0.002f},   {-20480.0f, -22528.0f, 0.002f},
    {40960.0f, 32768.0f, 0.0f},   {50000.0f, 32768.0f, 0.0f},     {1e9f, 32768.0f, 0.0f},
    {-40960.0f, -32768.0f, 0.0f}, {-1e9f, -32768.0f, 0.0f},       {1000.0f, 1199.76158f, 1e-3f},
    {-1.0f, -1.2f, 1e-6f},        {10000.0f, 11761.5814f, 2e-3f}, {32767.0f, 30932.5600f, 4e-3f},
};

TEST(SoftClip, CubicCurveValues) {
    for (auto clip : {MP_enhance, spk_MP_enhance}) {
        // Every value once on each channel, in both orders.
        const int32_t n = sizeof kClips / sizeof kClips[0];
        Plane in(2 * n), out(2 * n);
        for (int32_t i = 0; i < n; ++i) {
            in[i] = kClips[i].in;
            in[n + i] = kClips[n - 1 - i].in;
        }
        clip(out.data(), in.data(), kScaleIn, kScaleOut, n);
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(out[i], kClips[i].out, kClips[i].tolerance) << kClips[i].in;
            EXPECT_NEAR(out[n + i], kClips[n - 1 - i].out, kClips[n - 1 - i].tolerance)
                << kClips[n - 1 - i].in;
        }
    }
}

// Each count, odd ones included, processes exactly `count` samples of each
// channel: the second channel is read at in + count and written at
// out + count, and nothing outside the two blocks is touched.
TEST(SoftClip, ExactlyCountSamplesPerChannel) {
    for (int32_t count : {1, 2, 3, 5, 8, 33}) {
        SCOPED_TRACE(count);
        const float guard = 777.0f;
        Plane in(2 * count + 2, 99999.0f), out(2 * count + 2, guard);
        for (int32_t i = 0; i < count; ++i) {
            in[1 + i] = 20480.0f;
            in[1 + count + i] = -40960.0f;
        }
        MP_enhance(out.data() + 1, in.data() + 1, kScaleIn, kScaleOut, count);
        EXPECT_EQ(out.front(), guard);
        EXPECT_EQ(out.back(), guard);
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_NEAR(out[1 + i], 22528.0f, 0.002f) << i;
            EXPECT_EQ(out[1 + count + i], -32768.0f) << i;
        }
    }
    Plane in(4, 1000.0f), out(4, 5.0f);
    MP_enhance(out.data(), in.data(), kScaleIn, kScaleOut, 0);
    spk_MP_enhance(out.data(), in.data(), kScaleIn, kScaleOut, -3);
    EXPECT_TRUE(same_bits(out, Plane(4, 5.0f)));
}

// Odd symmetry and monotonicity over a fine ramp through the whole range;
// in place equals separate buffers; the twin names agree.
TEST(SoftClip, OddMonotonicAndInPlace) {
    const int32_t n = 8191;  // odd: the tail path is included
    Plane in(2 * n);
    for (int32_t i = 0; i < n; ++i) {
        in[i] = -50000.0f + 100000.0f * i / (n - 1);
        in[n + i] = -in[i];
    }
    Plane out(2 * n), twin(2 * n), io = in;
    MP_enhance(out.data(), in.data(), kScaleIn, kScaleOut, n);
    spk_MP_enhance(twin.data(), in.data(), kScaleIn, kScaleOut, n);
    MP_enhance(io.data(), io.data(), kScaleIn, kScaleOut, n);
    EXPECT_TRUE(same_bits(out, twin));
    EXPECT_TRUE(same_bits(out, io));
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(out[n + i], -out[i]) << i;
    for (int32_t i = 1; i < n; ++i) ASSERT_GE(out[i], out[i - 1]) << i;
}

// A subnormal scaled sample is flushed to zero as on NEON; without the flush
// it would come out as about 4.9e-36.
TEST(SoftClip, SubnormalsFlushToZero) {
    Plane in = {1e-30f, -1e-30f, 1e-30f}, out(3, 1.0f);
    MP_enhance(out.data(), in.data(), 1e-10f, kScaleOut, 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 1.0f);
    volatile float tiny = 1e-38f;
    EXPECT_EQ(std::fpclassify(tiny * 0.5f), FP_SUBNORMAL);
}

// ---------------------------------------------------------------- cross-target bits

// Fixed pseudo-random input, the same digest on x86-64 (portable lanes),
// ARMv7 NEON and AArch64 NEON.

// The limiter then the clipper in 256-frame blocks, as an engine runs them
// (alternating a 48 kHz headphone and a 96 kHz speaker limiter). Besides the
// single-precision arithmetic this depends on libm's log10 and pow.
TEST(LimiterDigest, BitsAcrossTargets) {
    const int32_t frames = 256, blocks = 32;
    Plane limited = testsig::noise(2 * frames * blocks, 50, 60000.0f);
    Plane out(limited.size());
    LimiterPtr d(drc_limiter_init(nullptr, -0.5f, 48000));
    LimiterPtr s(spk_drc_limiter_init(nullptr, -0.5f, 96000));
    for (int32_t k = 0; k < blocks; ++k) {
        float* block = &limited[2 * frames * k];
        drc_limiter(k % 2 ? s.get() : d.get(), block, block + frames, frames);
        MP_enhance(&out[2 * frames * k], block, kScaleIn, kScaleOut, frames);
    }
    const uint64_t h = testsig::digest(out, testsig::digest(limited));
    EXPECT_EQ(h, 0xcb2b7091c140568bull) << std::hex << h;
}

// The clipper alone on an odd count (tail path included).
TEST(SoftClipDigest, BitsAcrossTargets) {
    const Plane in = testsig::noise(2 * 1001, 51, 60000.0f);
    Plane out(in.size());
    MP_enhance(out.data(), in.data(), kScaleIn, kScaleOut, 1001);
    const uint64_t h = testsig::digest(out);
    EXPECT_EQ(h, 0xd1289a4fa4f4e69cull) << std::hex << h;
}

}  // namespace
