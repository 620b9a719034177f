// The fused reflection bank and the fused mid/side sections against the
// plain kernel sequences, bit for bit: outputs and every record they touch,
// over consecutive blocks, at several rates and block lengths (odd, short,
// longer than some path delays and shorter than others), on noise and on
// subnormal material.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "headphone/front_pass.h"
#include "headphone/headphone_engine.h"
#include "headphone/reflection_bank.h"
#include "headphone/reflections.h"
#include "kernels/iir_kernels.h"
#include "support/fused_cases.h"
#include "support/signals.h"

namespace {

// Side flags and gains that the bank takes as arguments, while ER_pro is called without them. The
// products must round as they do on the reference side, because the outputs are compared bit for
// bit: diffused is multiplied in double by 0.6 and rounded to float once, and a float product with
// 0.6f could differ in the last bit.
struct Gains {
    bool right[HEADP_REFLECTIONS];
    float direct[HEADP_REFLECTIONS], diffused[HEADP_REFLECTIONS];
    Gains() {
        for (int i = 0; i < HEADP_REFLECTIONS; ++i) {
            // An azimuth of exactly 0 counts as right.
            right[i] = sur::kReflections[i].azimuth_deg >= 0.0f;
            direct[i] = 0.5f * sur::kReflections[i].gain;
            diffused[i] = static_cast<float>(static_cast<double>(sur::kReflections[i].gain) * 0.6);
        }
    }
};

// Length and position are asserted before the histories, since a->length sizes the comparison of
// both buffers. A failed ASSERT leaves only this helper, so check_bank still goes on to the next
// line.
void expect_same_line(const DelayLine* a, const DelayLine* b, int i) {
    ASSERT_EQ(a->length, b->length);
    ASSERT_EQ(a->position, b->position);
    ASSERT_EQ(a->room, b->room);
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(a->start[c], b->start[c]);
        EXPECT_EQ(0, memcmp(sur::delay_history(a, c), sur::delay_history(b, c),
                            static_cast<size_t>(a->length) * sizeof(float)))
            << "line of reflection " << i << ", channel " << c;
    }
}

// Runs `blocks` blocks through ER_pro on one engine and through the bank on
// a twin, from the same material, in the bank form `width`; `overwrite` as
// for the bank (with it, the reference adds to a cleared pair and the bank
// gets material it must not read).
void check_bank(const fused::Case& cs, fused::Width width, bool overwrite = false) {
    const int32_t rate = cs.rate, n = cs.n, blocks = cs.blocks;
    const float amplitude = cs.amplitude;
    const uint64_t seed = cs.seed;
    // Two engines built alike start with equal records. From here on both must take the same
    // blocks in the same order, or their delay histories drift apart.
    HeadphoneEngine* ref = headp_process_init(nullptr, rate, 2, n);
    HeadphoneEngine* got = headp_process_init(nullptr, rate, 2, n);
    ASSERT_TRUE(ref && got);
    const Gains g;
    const size_t sn = static_cast<size_t>(n);
    // The bank is told of 15 * n floats and the 8 beyond them are not announced: for n = 64 the
    // vector holds 968 floats and the call passes 960.
    std::vector<float> scratch(15 * sn + 8, 0.0f);
    bool used_bank = false;
    for (int blk = 0; blk < blocks; ++blk) {
        // Two planes in one vector: the first n samples are the left source, the next n the right.
        // The block number enters the seed, so consecutive blocks differ and a stale history would
        // show.
        std::vector<float> src = testsig::noise(2 * sn, seed * 131 + blk, amplitude);
        // The destination starts with material of its own: the bank adds.
        std::vector<float> d0 = testsig::noise(2 * sn, seed * 17 + blk, amplitude);
        std::vector<float> d_ref = d0, d_got = d0;
        // Only the reference pair is cleared. The bank's pair keeps its noise, so any read of it
        // in overwrite mode changes the sums and fails the comparison below.
        if (overwrite) d_ref.assign(2 * sn, 0.0f);
        ER_pro(ref, src.data(), d_ref.data(), ref->work, n);
        const bool ok =
            (width == fused::Width::narrow ? sur::reflection_bank_narrow : sur::reflection_bank)(
                got->reflection_delay, got->interaural_delay, got->reflection_allpass, g.right,
                g.direct, g.diffused, src.data(), src.data() + sn, d_got.data(), d_got.data() + sn,
                scratch.data(), static_cast<int32_t>(15 * sn), n, overwrite);
        // When the bank refuses, the twin takes the block through ER_pro instead, otherwise its
        // lines would fall one block behind the reference. This relies on a refusal leaving
        // records and destination as they were. ER_pro adds, so in overwrite mode the pair must be
        // cleared first.
        if (!ok) {
            if (overwrite) d_got.assign(2 * sn, 0.0f);
            ER_pro(got, src.data(), d_got.data(), got->work, n);
        }
        used_bank = used_bank || ok;
        ASSERT_EQ(0, memcmp(d_ref.data(), d_got.data(), 2 * sn * sizeof(float)))
            << rate << " Hz, n " << n << ", block " << blk << ", " << fused::width_name(width);
        // The records are compared after each block, not just at the end, so a difference that has
        // not yet reached the output is reported in the block where it arises.
        for (int i = 0; i < HEADP_REFLECTIONS; ++i) {
            expect_same_line(ref->reflection_delay[i], got->reflection_delay[i], i);
            expect_same_line(ref->interaural_delay[i], got->interaural_delay[i], i);
            EXPECT_EQ(ref->reflection_allpass[i]->position, got->reflection_allpass[i]->position);
            EXPECT_EQ(0, memcmp(ref->reflection_allpass[i]->buffer,
                                got->reflection_allpass[i]->buffer, 2 * sizeof(float)));
        }
    }
    // The fallback makes a refused block match as well, so equality alone does not prove that the
    // bank ran. Up to 48000 Hz and from 128 samples on, at least one block must have been
    // accepted; a case such as 48000 Hz with n = 97 passes either way.
    if (rate <= 48000 && n >= 128) {
        EXPECT_TRUE(used_bank) << rate << " Hz, n " << n;
    }
    headp_process_exit(ref);
    headp_process_exit(got);
}

// The rates and block lengths of the bank's cases, the seed their sum.
std::vector<fused::Case> bank_cases(std::initializer_list<int32_t> rates,
                                    std::initializer_list<int32_t> lengths, int blocks) {
    // Every rate is paired with every length. The seed for 48000 Hz and 256 samples is 48256, from
    // which check_bank derives a separate seed for each block.
    std::vector<fused::Case> cases;
    for (int32_t rate : rates)
        for (int32_t n : lengths)
            cases.push_back(
                fused::Case{rate, n, blocks, 20000.0f, static_cast<uint64_t>(rate + n)});
    return cases;
}

// Thirty rate and length pairs in each width. At 48000 Hz the paths run from 57 to 1718 samples,
// so a block of 64 already exceeds the shortest delay while one of 1024 stays below the longest.
TEST(FusedReflections, BankMatchesPlainSequence) {
    for (fused::Width w : fused::kWidths)
        for (const fused::Case& c :
             bank_cases({32000, 44100, 48000, 96000, 192000}, {64, 97, 128, 256, 480, 1024}, 12))
            check_bank(c, w);
}

// The four-lane mix, which processors without eight-lane vectors take, on
// the same cases and on subnormal material.
TEST(FusedReflections, FourLaneMixMatchesPlainSequence) {
    std::vector<fused::Case> cases = bank_cases({32000, 48000, 96000}, {64, 97, 256, 1024}, 12);
    cases.push_back(fused::Case{48000, 256, 10, 1e-38f, 3});
    for (const fused::Case& c : cases) check_bank(c, fused::Width::narrow);
}

// Overwriting the destination: the sums start from zero, whatever the pair
// held, in both lane widths.
TEST(FusedReflections, OverwriteIgnoresTheDestination) {
    // Of these lengths only 256 must really use the bank at 48000 Hz; 7 and 97 may go through the
    // fallback.
    for (fused::Width w : fused::kWidths)
        for (const fused::Case& c :
             fused::at_lengths(fused::Case{48000, 0, 6, 20000.0f, 700}, {7, 97, 256}))
            check_bank(c, w, true);
}

// All lengths are below 128, so check_bank accepts a bank that refuses each block. What must hold
// is that outputs and records still match after 40 consecutive blocks.
TEST(FusedReflections, SmallBlocksFallBackOrMatch) {
    for (fused::Width w : fused::kWidths)
        for (const fused::Case& c :
             fused::at_lengths(fused::Case{48000, 0, 40, 20000.0f, 0}, {1, 2, 3, 7, 16, 33}))
            check_bank(c, w);
}

// The smallest normal float is about 1.18e-38, so both amplitudes lie below it. If one path
// flushed such values to zero and the other kept them, the bit comparison would fail. The length
// 101 also leaves a remainder for any even lane count.
TEST(FusedReflections, SubnormalMaterial) {
    const fused::Case cases[] = {{48000, 256, 10, 1e-38f, 3}, {44100, 101, 10, 1e-39f, 4}};
    for (fused::Width w : fused::kWidths)
        for (const fused::Case& c : cases) check_bank(c, w);
}

// 64 floats are offered where check_bank would offer 15 * 256 = 3840. The destination must stay at
// zero after the refusal, because the fallback in check_bank adds to that same pair.
TEST(FusedReflections, ScratchTooSmallRefuses) {
    HeadphoneEngine* e = headp_process_init(nullptr, 48000, 2, 256);
    ASSERT_TRUE(e);
    const Gains g;
    std::vector<float> src(512, 1.0f), d(512, 0.0f), scratch(64);
    EXPECT_FALSE(sur::reflection_bank(e->reflection_delay, e->interaural_delay,
                                      e->reflection_allpass, g.right, g.direct, g.diffused,
                                      src.data(), src.data() + 256, d.data(), d.data() + 256,
                                      scratch.data(), 64, 256));
    for (float v : d) EXPECT_EQ(v, 0.0f);
    headp_process_exit(e);
}

// ---- the mid and side sections ----

void check_mid_side(const fused::Case& cs) {
    const int32_t rate = cs.rate, n = cs.n, blocks = cs.blocks;
    const float amplitude = cs.amplitude;
    const uint64_t seed = cs.seed;
    HeadphoneEngine* ref = headp_process_init(nullptr, rate, 2, n);
    HeadphoneEngine* got = headp_process_init(nullptr, rate, 2, n);
    ASSERT_TRUE(ref && got);
    const size_t sn = static_cast<size_t>(n);
    for (int blk = 0; blk < blocks; ++blk) {
        const std::vector<float> mid = testsig::noise(sn, seed * 3 + blk, amplitude);
        const std::vector<float> side = testsig::noise(sn, seed * 5 + blk, amplitude);
        std::vector<float> bass(sn), m_out(sn), s_out(sn), t(sn);
        iir_filter(ref->lowpass_300, mid.data(), bass.data(), n, 1);
        iir_filter(ref->shelf_200, mid.data(), t.data(), n, 1);
        iir_filter(ref->peak_7000, t.data(), m_out.data(), n, 1);
        iir_filter(ref->side_peak, side.data(), s_out.data(), n, 1);
        // One element more than n, preset to 7, serves as a guard: a vector store running past the
        // end would overwrite it, most likely at lengths such as 1, 2 or 5.
        std::vector<float> fb(sn + 1, 7.0f), fm(sn + 1, 7.0f), fs(sn + 1, 7.0f);
        sur::mid_side_sections(got->lowpass_300, got->shelf_200, got->peak_7000, got->side_peak,
                               mid.data(), side.data(), fb.data(), fm.data(), fs.data(), n);
        ASSERT_EQ(0, memcmp(bass.data(), fb.data(), sn * sizeof(float))) << n << " " << blk;
        ASSERT_EQ(0, memcmp(m_out.data(), fm.data(), sn * sizeof(float))) << n << " " << blk;
        ASSERT_EQ(0, memcmp(s_out.data(), fs.data(), sn * sizeof(float))) << n << " " << blk;
        EXPECT_EQ(fb[sn], 7.0f);
        EXPECT_EQ(fm[sn], 7.0f);
        EXPECT_EQ(fs[sn], 7.0f);
        const IirFilter* const a[4] = {ref->lowpass_300, ref->shelf_200, ref->peak_7000,
                                       ref->side_peak};
        const IirFilter* const b[4] = {got->lowpass_300, got->shelf_200, got->peak_7000,
                                       got->side_peak};
        // Equal states mean that the next block starts alike on both sides. The peak's state also
        // depends on its input being the shelf's output, so a wrong order inside the fused form
        // shows here too.
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(0, memcmp(a[k]->state, b[k]->state, 4 * sizeof(float))) << "record " << k;
    }
    headp_process_exit(ref);
    headp_process_exit(got);
}

TEST(FusedMidSide, MatchesFourOneChannelKernels) {
    for (const fused::Case& c :
         fused::at_lengths(fused::Case{48000, 0, 4, 20000.0f, 0}, {1, 2, 5, 64, 255, 256},
                           {{96000, 33, 4, 1.0f, 9}}))
        check_mid_side(c);
}

// Recursive filters feed their small outputs back, so subnormal values stay in the state across
// all six blocks. 1e-40 is far below the normal range, and 7 samples make a short block.
TEST(FusedMidSide, SubnormalsFollowIeeeLikeTheScalarKernel) {
    for (const fused::Case& c :
         {fused::Case{48000, 256, 6, 1e-38f, 11}, fused::Case{44100, 7, 6, 1e-40f, 12}})
        check_mid_side(c);
}

}  // namespace
