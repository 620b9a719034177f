// Bass harmonic generator.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "dynamics/dynamics.h"
#include "support/gtest_helpers.h"
#include "support/signals.h"

namespace {

using Plane = std::vector<float>;

// Also used for generators made by spk_harm_gener_init, so harm_gener_exit must be able to release
// either kind.
struct GeneratorDeleter {
    void operator()(HarmonicGenerator* h) const { harm_gener_exit(h); }
};
using GeneratorPtr = std::unique_ptr<HarmonicGenerator, GeneratorDeleter>;

using Generate = void (*)(HarmonicGenerator*, const float*, float*);

// The generator takes its count from its own frame length, not from the plane, so a caller must
// not pass a plane shorter than that. Samples that are not written stay zero.
Plane run(HarmonicGenerator* h, Generate generate, const Plane& in) {
    Plane out(in.size());
    generate(h, in.data(), out.data());
    return out;
}

// Expected smoothing factors for one rate. At 48000 Hz attack is 1 - 1/4.8 = 0.7916667 and release
// 1 - 1/48 = 0.9791667; higher rates bring both closer to 1.
struct CoefficientCase {
    int32_t rate;
    float attack, release;
};
// 1 - 1/(rate * 0.0001) and 1 - 1/(rate * 0.001).
const CoefficientCase kCoefficients[] = {
    {32000, 0.6875f, 0.96875f},       {44100, 0.77324265f, 0.97732425f},
    {48000, 0.7916667f, 0.9791667f},  {96000, 0.8958333f, 0.9895833f},
    {192000, 0.9479167f, 0.9947917f},
};

TEST(HarmonicGeneratorInit, FieldsByRate) {
    for (const CoefficientCase& c : kCoefficients) {
        SCOPED_TRACE(c.rate);
        // Both constructors must give the same fields, which lets other tests mix them freely.
        for (auto init : {harm_gener_init, spk_harm_gener_init}) {
            GeneratorPtr h(init(nullptr, c.rate, 256));
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->frame_length, 256);
            EXPECT_EQ(h->sample_rate, c.rate);
            EXPECT_FLOAT_EQ(h->attack_coefficient, c.attack);
            EXPECT_FLOAT_EQ(h->release_coefficient, c.release);
            EXPECT_EQ(h->envelope, 0.0f);
            EXPECT_FLOAT_EQ(h->offset, 1.3724610f);  // 10^(2.75/20)
        }
    }
}

TEST(HarmonicGeneratorInit, AllocationFailuresAndRelease) {
    EXPECT_EQ(sweep_allocation_failures([] { return harm_gener_init(nullptr, 48000, 256); },
                                        harm_gener_exit, report_alloc_failure),
              1);
    EXPECT_EQ(sweep_allocation_failures([] { return spk_harm_gener_init(nullptr, 48000, 256); },
                                        spk_harm_gener_exit, report_alloc_failure),
              1);
    // Both exits must accept null.
    harm_gener_exit(nullptr);
    spk_harm_gener_exit(nullptr);
}

// One constant input level with its expected outputs. An empty `first` leaves only the settled
// value to check. The tolerance is absolute: near 38146 floats lie 0.0039 apart, so 0.002 admits
// only the nearest float there.
struct WorkedCase {
    const char* name;
    Generate generate;
    float level;
    std::vector<float> first;  // the first outputs of a new generator
    float settled;             // after 400 samples
    float tolerance;
};
// Constant input at 48 kHz.
const WorkedCase kWorked[] = {
    {"full scale",
     harmonic_generation,
     32768.0f,
     {-38146.133f, -32741.691f, -28463.172f},
     -12204.805f,
     0.002f},
    {"half scale", harmonic_generation, 16384.0f, {}, -14294.401f, 0.002f},
    {"100", harmonic_generation, 100.0f, {}, -136.94f, 0.005f},
    // The speaker variant takes 1000 as 1188.5; it settles at
    // (1188.5/32768 - 10^(2.75/20)) * 1188.5.
    {"speaker, 1000", spk_harmonic_generation, 1000.0f, {-1622.1892f}, -1588.0628f, 0.01f},
};

// The output is (envelope/32768 - 10^(2.75/20)) * input. At full scale the first envelope is
// 32768/4.8 = 6826.67, so the gain is 0.208333 - 1.372461 = -1.164128 and the output -38146.13.
// Once the envelope has reached 32768 the gain is -0.372461, which gives -12204.8.
TEST(HarmonicGenerator, WorkedValuesAt48k) {
    for (const WorkedCase& c : kWorked) {
        SCOPED_TRACE(c.name);
        GeneratorPtr h(harm_gener_init(nullptr, 48000, 400));
        const Plane out = run(h.get(), c.generate, Plane(400, c.level));
        for (size_t i = 0; i < c.first.size(); ++i)
            EXPECT_NEAR(out[i], c.first[i], c.tolerance) << i;
        EXPECT_NEAR(out.back(), c.settled, c.tolerance);
        // Odd symmetry: a negative input gives the exact mirror image.
        GeneratorPtr m(harm_gener_init(nullptr, 48000, 400));
        const Plane mirror = run(m.get(), c.generate, Plane(400, -c.level));
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(mirror[i], -out[i]) << i;
        // The envelope follows the magnitude of the input, so its sign leaves no trace in the
        // state.
        EXPECT_EQ(m->envelope, h->envelope);
    }
}

// The gain is negative, so +0 comes out as -0.
TEST(HarmonicGenerator, SilenceGivesSilence) {
    for (Generate generate : {harmonic_generation, spk_harmonic_generation}) {
        GeneratorPtr h(harm_gener_init(nullptr, 44100, 128));
        // Compared by bits, because an ordinary float comparison takes +0 and -0 as equal and
        // would miss a changed sign.
        EXPECT_TRUE(same_bits(run(h.get(), generate, Plane(128, 0.0f)), Plane(128, -0.0f)));
        EXPECT_TRUE(same_bits(run(h.get(), generate, Plane(128, -0.0f)), Plane(128, 0.0f)));
        EXPECT_EQ(h->envelope, 0.0f);
    }
}

// Noise makes the envelope rise and fall, which the constant levels above do not. Each run needs a
// new generator, since a carried envelope would change the gain.
TEST(HarmonicGenerator, OddSymmetricOnNoise) {
    for (Generate generate : {harmonic_generation, spk_harmonic_generation}) {
        const Plane x = testsig::noise(1024, 60, 32768.0f);
        Plane neg(x.size());
        for (size_t i = 0; i < x.size(); ++i) neg[i] = -x[i];
        GeneratorPtr a(harm_gener_init(nullptr, 48000, 1024)),
            b(harm_gener_init(nullptr, 48000, 1024));
        const Plane ya = run(a.get(), generate, x), yb = run(b.get(), generate, neg);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(yb[i], -ya[i]) << i;
    }
}

// The count comes from the record, never from the buffer handed over; a
// frame length of zero or less touches nothing.
TEST(HarmonicGenerator, ProcessesExactlyFrameLength) {
    for (int32_t frames : {1, 7, 64}) {
        SCOPED_TRACE(frames);
        GeneratorPtr h(spk_harm_gener_init(nullptr, 48000, frames));
        // Both planes are longer than the largest frame length, and 3 marks untouched output. The
        // check works both ways: samples below `frames` must have changed and those from `frames`
        // on must not.
        Plane in(80, 5000.0f), out(80, 3.0f);
        spk_harmonic_generation(h.get(), in.data(), out.data());
        for (int32_t i = 0; i < 80; ++i) EXPECT_EQ(out[i] == 3.0f, i >= frames) << i;
    }
    for (int32_t frames : {0, -5}) {
        GeneratorPtr h(harm_gener_init(nullptr, 48000, frames));
        // A non-zero envelope is planted so that even a single decay step would show; a new
        // generator's envelope of 0 could hide it.
        h->envelope = 1234.0f;
        Plane in(4, 5000.0f), out(4, 3.0f);
        harmonic_generation(h.get(), in.data(), out.data());
        spk_harmonic_generation(h.get(), in.data(), out.data());
        EXPECT_TRUE(same_bits(out, Plane(4, 3.0f)));
        EXPECT_EQ(h->envelope, 1234.0f);
    }
}

// The envelope carries across calls exactly: four blocks of 64 equal one
// block of 256, and in place equals separate buffers.
TEST(HarmonicGenerator, ConsecutiveBlocksAndInPlaceMatch) {
    for (Generate generate : {harmonic_generation, spk_harmonic_generation}) {
        const Plane x = testsig::noise(256, 61, 20000.0f);
        // The whole block and its four parts use different constructors on purpose of the mix
        // allowed above: only the frame length differs in effect. The second generator also reads
        // and writes the same memory, so each input must be read before its output is stored.
        GeneratorPtr whole(harm_gener_init(nullptr, 96000, 256)),
            split(spk_harm_gener_init(nullptr, 96000, 64));
        const Plane y = run(whole.get(), generate, x);
        Plane io = x;
        for (int32_t at = 0; at < 256; at += 64) generate(split.get(), &io[at], &io[at]);
        EXPECT_TRUE(same_bits(y, io));
        EXPECT_EQ(whole->envelope, split->envelope);
    }
}

// Fixed pseudo-random input in 256-frame blocks, both variants; the same
// digest on x86-64, ARMv7 and AArch64.
TEST(HarmonicGeneratorDigest, BitsAcrossTargets) {
    // The amplitude of 40000 goes beyond the 16-bit full scale of 32768, so levels above 1 are
    // covered too.
    Plane x = testsig::noise(4096, 62, 40000.0f);
    GeneratorPtr h(harm_gener_init(nullptr, 48000, 256)),
        s(spk_harm_gener_init(nullptr, 44100, 256));
    Plane y(x.size()), z(x.size());
    for (size_t at = 0; at < x.size(); at += 256) {
        harmonic_generation(h.get(), &x[at], &y[at]);
        spk_harmonic_generation(s.get(), &x[at], &z[at]);
    }
    // The digest of y is passed into the digest of z, so one number covers both variants, and a
    // change in either alters it.
    const uint64_t d = testsig::digest(z, testsig::digest(y));
    EXPECT_EQ(d, 0x9ce48fe8de081d28ull) << std::hex << d;
}

}  // namespace
