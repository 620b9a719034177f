// The one-pass crossover split against the band kernels run one band after
// the other, and with the crossed comb on its middle band against the split
// then the comb: every output plane and every final state, bit for bit.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "delay/delay_line.h"
#include "filters/iir_filter.h"
#include "kernels/crossover_split.h"
#include "kernels/iir_kernels.h"
#include "speaker/split_cross.h"
#include "support/fused_cases.h"
#include "support/signals.h"

namespace {

// The deleter lets a record go on every path, including the early return of a failed ASSERT.
struct Free {
    void operator()(IirFilter* f) const { iir_filter_free(f); }
};
using Record = std::unique_ptr<IirFilter, Free>;

// One stereo record per band, 0 low, 1 middle, 2 high. The constructor cannot report a failed
// allocation, so tests check the pointers before using them.
struct Bands {
    Record r[3];
    Bands(int32_t rate, int32_t frames) {
        for (int k = 0; k < 3; ++k) r[k].reset(bands_init(nullptr, frames, rate, k));
    }
};

// Compares both state arrays whatever the precision in use, so a kernel that writes the idle one
// is noticed as well. An order of 4 means 8 values in each array, an order of 6 means 12. memcmp
// also tells the two zeros apart.
bool same_states(const IirFilter* a, const IirFilter* b) {
    const size_t n = 2 * static_cast<size_t>(a->order);
    return memcmp(a->state, b->state, n * sizeof(float)) == 0 &&
           memcmp(a->state_double, b->state_double, n * sizeof(double)) == 0;
}

// Runs `blocks` blocks of `frames` frames of the given signal through both
// forms and compares planes and states after every block.
void check(int32_t rate, int32_t frames, const std::vector<float>& l, const std::vector<float>& r,
           const char* what) {
    // Picks the reference kernel and the split's precision together; it has to agree with the rate
    // at which bands_init switches to double coefficients.
    const bool dbl = rate >= 88200;
    Bands ref(rate, frames), got(rate, frames);
    // A failed ASSERT leaves only this function, so the calling loop goes on with its next case.
    ASSERT_TRUE(ref.r[0] && ref.r[1] && ref.r[2] && got.r[0] && got.r[1] && got.r[2]);
    const size_t n = static_cast<size_t>(frames);
    // A remainder shorter than one block would be dropped, so callers pass a whole number of
    // blocks.
    const size_t blocks = l.size() / n;
    // Six planes of n floats: band k has its left output at 2 * k * n and its right at (2 * k + 1)
    // * n. With 256 frames the right middle plane starts at 768.
    std::vector<float> want(6 * n), have(6 * n);
    auto kernel = dbl ? iir_filter_xttwochan_double : iir_filter_xttwochan;
    // Both sets of records keep their states from block to block, so checking after each one names
    // the block where the forms first part.
    for (size_t b = 0; b < blocks; ++b) {
        const float* bl = l.data() + b * n;
        const float* br = r.data() + b * n;
        for (int k = 0; k < 3; ++k)
            kernel(ref.r[k].get(), bl, want.data() + 2 * k * n, br, want.data() + (2 * k + 1) * n);
        // Stale contents must not matter.
        std::fill(have.begin(), have.end(), 12345.0f);
        sur::crossover_split(got.r[0].get(), got.r[1].get(), got.r[2].get(), dbl, bl, br,
                             have.data(), frames);
        ASSERT_EQ(0, memcmp(want.data(), have.data(), want.size() * sizeof(float)))
            << what << ": " << rate << " Hz, " << frames << " frames, block " << b;
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(same_states(ref.r[k].get(), got.r[k].get()))
                << what << ": state of band " << k << ", " << rate << " Hz, " << frames
                << " frames, block " << b;
    }
}

// The first four rates run in single precision, the last four in double.
const int32_t kRates[] = {32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000};
const int32_t kFrames[] = {1, 2, 3, 7, 33, 256, 257, 480};

TEST(BandSplit, NoiseMatchesBandKernels) {
    for (int32_t rate : kRates)
        for (int32_t frames : kFrames) {
            // Short blocks get 40 rounds and longer ones 4: 3 frames make 120 samples, 256 frames
            // make 1024.
            const size_t total = static_cast<size_t>(frames) * (frames < 16 ? 40 : 4);
            const std::vector<float> l = testsig::noise(total, rate + frames, 32768.0f);
            const std::vector<float> r = testsig::noise(total, 7 * rate + frames, 20000.0f);
            check(rate, frames, l, r, "noise");
        }
}

// A burst followed by long silence: the states decay through the subnormal
// range (flushed in single precision, kept in double precision).
TEST(BandSplit, SilentTailMatchesBandKernels) {
    for (int32_t rate : kRates)
        for (int32_t frames : {7, 256}) {
            // Rounded down to whole blocks: 39998 samples for 7 frames, 39936 for 256.
            const size_t total = 40000 - 40000 % static_cast<size_t>(frames);
            std::vector<float> l = testsig::noise(total, rate, 1e-30f);
            std::vector<float> r = testsig::noise(total, rate + 1, 3e-31f);
            // Only the first 64 samples carry signal. Starting near 1e-30 leaves a short way down
            // to the subnormal range, which begins just below 1.2e-38.
            for (size_t i = 64; i < total; ++i) l[i] = r[i] = 0.0f;
            check(rate, frames, l, r, "silent tail");
        }
}

// Subnormal and tiny inputs, including both signs of zero.
TEST(BandSplit, SubnormalInputsMatchBandKernels) {
    for (int32_t rate : kRates)
        for (int32_t frames : {1, 5, 64}) {
            const size_t total = static_cast<size_t>(frames) * 50;
            std::vector<float> l = testsig::noise(total, rate + 3, 1.0f);
            std::vector<float> r = testsig::noise(total, rate + 4, 1.0f);
            for (size_t i = 0; i < total; ++i) {
                // Noise within 1.0 times 1e-38 stays under the smallest normal float, about
                // 1.18e-38.
                l[i] *= 1e-38f;
                r[i] = (i % 3 == 0) ? -0.0f : r[i] * 1e-39f;
            }
            check(rate, frames, l, r, "subnormal");
        }
}

// The split with the crossed comb on its middle band against the split then
// xt_delay_filter: planes, band states and the comb's memory and position,
// for combs shorter than, as long as and longer than the block.
struct CrossCase {
    // comb is the comb's length in frames, not a time.
    int32_t rate, frames, comb;
    float amplitude;
    uint64_t seed;
};

// Works in single precision throughout, so the case's rate must be below 88200 Hz. width chooses
// which form of the fused pass is held against the plain kernels.
void check_cross(const CrossCase& c, fused::Width width) {
    const int32_t rate = c.rate, frames = c.frames, comb = c.comb;
    const float amplitude = c.amplitude;
    const uint64_t seed = c.seed;
    Bands ref(rate, frames), got(rate, frames);
    ASSERT_TRUE(got.r[0] && ref.r[0]);
    // delay_init takes milliseconds: a comb of 3 frames at 48000 Hz is asked for as 0.0625.
    DelayLine* a = delay_init(
        nullptr, 1000.0f * static_cast<float>(comb) / static_cast<float>(rate), -0.35f, rate);
    DelayLine* b = delay_init(
        nullptr, 1000.0f * static_cast<float>(comb) / static_cast<float>(rate), -0.35f, rate);
    ASSERT_TRUE(a && b);
    // The time is converted back to frames inside, and rounding there could miss the intended
    // length, which would make the case test something else.
    ASSERT_EQ(comb, a->length);
    const size_t n = static_cast<size_t>(frames);
    std::vector<float> want(6 * n), have(6 * n);
    // Six blocks carry the comb's memory across block borders; at 256 frames they cover 1536, more
    // than five times the longest comb.
    for (int blk = 0; blk < 6; ++blk) {
        const std::vector<float> l = testsig::noise(n, seed + blk, amplitude);
        const std::vector<float> r = testsig::noise(n, seed + 50 + blk, amplitude);
        for (int k = 0; k < 3; ++k)
            iir_filter_xttwochan(ref.r[k].get(), l.data(), want.data() + 2 * k * n, r.data(),
                                 want.data() + (2 * k + 1) * n);
        // The reference applies the comb to planes 2 and 3, the middle band, only after all three
        // bands are done.
        xt_delay_filter(a, want.data() + 2 * n, want.data() + 3 * n, frames);
        std::fill(have.begin(), have.end(), 12345.0f);
        (width == fused::Width::narrow ? sur::crossover_split_cross_narrow
                                       : sur::crossover_split_cross)(got.r[0].get(), got.r[1].get(),
                                                                     got.r[2].get(), b, l.data(),
                                                                     r.data(), have.data(), frames);
        ASSERT_EQ(0, memcmp(want.data(), have.data(), want.size() * sizeof(float)))
            << rate << " Hz, " << frames << " frames, comb " << comb << ", block " << blk << ", "
            << fused::width_name(width);
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(same_states(ref.r[k].get(), got.r[k].get()));
        ASSERT_EQ(a->position, b->position);
        // The buffer holds comb values for each of the two channels.
        ASSERT_EQ(0, memcmp(a->buffer, b->buffer, 2 * static_cast<size_t>(comb) * sizeof(float)));
    }
    delay_free(a);
    delay_free(b);
}

TEST(BandSplit, CrossedCombMatchesSplitThenComb) {
    std::vector<CrossCase> cases;
    // The lengths cross each other on purpose: 7 with 7 and 256 with 256 are equal, 300 with 256
    // is longer than the block, and 1 with 256 makes the comb feed on output of the same block
    // many times over.
    for (int32_t comb : {1, 3, 7, 256, 300})
        for (int32_t frames : {1, 7, 256})
            cases.push_back(
                CrossCase{48000, frames, comb, 30000.0f, static_cast<uint64_t>(comb + frames)});
    cases.push_back(CrossCase{44100, 33, 3, 1e-38f, 5});  // subnormal material flushes alike
    for (fused::Width w : fused::kWidths)
        for (const CrossCase& c : cases) check_cross(c, w);
}

TEST(BandSplit, CountBelowOneTouchesNothing) {
    Bands got(48000, 8);
    // Six planes of 8 floats, preset to 1 so that any write shows.
    std::vector<float> out(48, 1.0f), in(8, 100.0f);
    sur::crossover_split(got.r[0].get(), got.r[1].get(), got.r[2].get(), false, in.data(),
                         in.data(), out.data(), 0);
    for (float v : out) EXPECT_EQ(1.0f, v);
    // The states must still be the zeros that bands_init left.
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 2 * got.r[k]->order; ++j) EXPECT_EQ(0.0f, got.r[k]->state[j]);
}

}  // namespace
