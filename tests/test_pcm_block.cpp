// Float-to-PCM conversion and the block entry's framing rules.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels/pcm_block.h"
#include "support/alloc_hook.h"
#include "support/signals.h"

namespace {

// Pairs an input sample with the exact PCM value it must give. The tables hold finite cases only;
// NaN and the infinities have a test of their own.
struct PcmCase {
    float in;
    int16_t out;
};

// Both clamping routes are here: 32766.5 is a tie that rounds up to 32767 and still fits, while
// 32768.0 is one past the top and saturates. On the negative side -32768.4 rounds to -32768 in
// range, and -50000 has to be clamped.
const PcmCase kRounding[] = {
    {0.5f, 1},           {-0.5f, -1},         {0.49f, 0},          {-0.49f, 0},
    {2.5f, 3},           {-2.5f, -3},         {0.0f, 0},           {-0.0f, 0},
    {1234.0f, 1234},     {-1234.0f, -1234},   {32766.6f, 32767},   {40000.0f, 32767},
    {-32768.4f, -32768}, {-50000.0f, -32768}, {32768.0f, 32767},   {-32768.0f, -32768},
    {32767.0f, 32767},   {32766.5f, 32767},   {-32767.5f, -32768}, {1e30f, 32767},
    {-1e30f, -32768},
};

TEST(ToPcm, RoundsHalfAwayFromZeroAndSaturates) {
    for (const PcmCase& c : kRounding) EXPECT_EQ(sur::to_pcm(c.in), c.out) << "input " << c.in;
}

// to_pcm is the reference for the block and vector conversions tested below, so its results for
// NaN and infinity are pinned here first. A NaN of either sign becomes silence, not a full-scale
// click.
TEST(ToPcm, NonFiniteSamples) {
    EXPECT_EQ(sur::to_pcm(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(sur::to_pcm(-std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(sur::to_pcm(std::numeric_limits<float>::infinity()), 32767);
    EXPECT_EQ(sur::to_pcm(-std::numeric_limits<float>::infinity()), -32768);
}

// Every float within 100 ulps of each integer and half-integer of the
// 16-bit range and beyond, two whole binades below 1 (where single-precision
// x + 0.5 would round up), random bit patterns (NaNs, infinities and
// subnormals among them).
std::vector<float> rounding_edges() {
    // Grows to about 39.6 million floats, some 158 MB, and the callers allocate a reversed copy
    // and output arrays on top of that. Widening a range or adding a step multiplies both memory
    // and run time.
    std::vector<float> v;
    // Runs more than 200 integers past each end of the 16-bit range, so the ties and neighbours
    // around both saturation bounds are covered as well.
    for (int32_t k = -33000; k <= 33000; ++k)
        for (float centre : {static_cast<float>(k), static_cast<float>(k) + 0.5f}) {
            // Both walks start on the centre, which is therefore pushed twice. Around 0.5 the
            // first step down gives 0.49999997, which must round to 0 although adding 0.5 in
            // single precision gives 1. Around 0 the steps are subnormals.
            float up = centre, down = centre;
            for (int j = 0; j < 100; ++j) {
                v.push_back(up);
                v.push_back(down);
                up = std::nextafter(up, 1e30f);
                down = std::nextafter(down, -1e30f);
            }
        }
    // Counting bit patterns visits floats in increasing order. The step of 3 takes every third
    // one, with odd and even significands alike; 0.5 itself and its closest neighbours come from
    // the walks above.
    for (uint32_t bits = 0x3e800000u; bits < 0x3f800000u; bits += 3) {  // [0.25, 1)
        float f;
        memcpy(&f, &bits, sizeof f);
        v.push_back(f);
        v.push_back(-f);
    }
    testsig::Rng r(9);
    for (int i = 0; i < 2000000; ++i) {
        // The second draw, shifted up by 16, mixes further random bits into the sign and exponent,
        // so magnitudes spread over the whole float range instead of clustering.
        const uint32_t bits = r.next() ^ (r.next() << 16);
        float f;
        memcpy(&f, &bits, sizeof f);
        v.push_back(f);
    }
    while (v.size() % 4) v.push_back(0.0f);
    // The length must be a multiple of four: expect_quad_matches stops when fewer than four values
    // remain, and a remainder would go untested.
    return v;
}

// The block conversion as a whole (whatever vector form the target has)
// against to_pcm on those values, both channels (one reversed), in the
// processor's default mode and in the block's mode.
void expect_interleave_matches(const std::vector<float>& v) {
    // Reversing gives each value a turn in both channels next to an unrelated partner, so swapped
    // or mixed channels show up as mismatches.
    const std::vector<float> r(v.rbegin(), v.rend());
    const int64_t frames = static_cast<int64_t>(v.size());
    // One element more than the conversion may write; the 555 in it must survive, which catches a
    // vector store running past the end.
    std::vector<int16_t> out(2 * v.size() + 1, 555);
    sur::interleave_frames(v.data(), r.data(), out.data(), frames);
    for (int64_t i = 0; i < frames; ++i) {
        ASSERT_EQ(sur::to_pcm(v[i]), out[2 * i]) << v[i];
        ASSERT_EQ(sur::to_pcm(r[i]), out[2 * i + 1]) << r[i];
    }
    EXPECT_EQ(out[2 * frames], 555);
}

TEST(ToPcm, BlockConversionMatchesEverywhere) {
    const std::vector<float> v = rounding_edges();
    expect_interleave_matches(v);
    // The mode lasts as long as this object, so the run in the default mode has to come before it.
    const sur::BlockFloatMode mode;
    expect_interleave_matches(v);
}

#if defined(__SSE2__)
// The four-lane conversion alone against to_pcm on the same values, in the
// processor's default mode and in the block's mode.
void expect_quad_matches(const std::vector<float>& v) {
    // Written as i + 4 <= size because size() - 4 would wrap around for a list shorter than four.
    for (size_t i = 0; i + 4 <= v.size(); i += 4) {
        int32_t got[4];
        // Unaligned load and store, since neither the vector's storage nor the local array is
        // guaranteed to sit on a 16-byte boundary.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(got), sur::to_pcm_quad(_mm_loadu_ps(&v[i])));
        for (int k = 0; k < 4; ++k) {
            // to_pcm_quad leaves the saturation to the pack.
            const int32_t g = got[k] > 32767 ? 32767 : got[k] < -32768 ? -32768 : got[k];
            ASSERT_EQ(sur::to_pcm(v[i + k]), g) << v[i + k];
        }
    }
}

TEST(ToPcm, FourLaneFormMatchesEverywhere) {
    const std::vector<float> v = rounding_edges();
    expect_quad_matches(v);
    const sur::BlockFloatMode mode;
    expect_quad_matches(v);
}
#endif

#if SUR_WIDE_LANES
// The eight-frame forms, where the processor has AVX2: the same edges as
// both channels (one reversed), interleaved against to_pcm, and every 16-bit
// pair back through the deinterleave exactly.
void expect_octets_match(const std::vector<float>& v) {
    const std::vector<float> r(v.rbegin(), v.rend());
    const int64_t frames = static_cast<int64_t>(v.size());
    std::vector<int16_t> out(2 * v.size() + 2, 555);
    // Returns the number of frames converted, which is whole groups of eight only; the rest is
    // left to the caller. The edge list has four frames over, so the sentinel at out[2 * done]
    // lies in a part that must stay unwritten.
    const int64_t done = sur::interleave_octets(v.data(), r.data(), out.data(), frames);
    ASSERT_EQ(done, frames / 8 * 8);
    for (int64_t i = 0; i < done; ++i) {
        ASSERT_EQ(sur::to_pcm(v[i]), out[2 * i]) << v[i];
        ASSERT_EQ(sur::to_pcm(r[i]), out[2 * i + 1]) << r[i];
    }
    EXPECT_EQ(out[2 * done], 555);
}

TEST(ToPcm, EightFrameFormsMatchEverywhere) {
    // The macro only says that the wide forms were compiled in. Whether this processor can execute
    // them is known at run time, and calling them without that check could stop the test on an
    // illegal instruction.
    if (!sur::wide_lanes()) GTEST_SKIP() << "no eight-lane vectors here";
    const std::vector<float> v = rounding_edges();
    expect_octets_match(v);
    {
        // The inner braces end the block's mode here, so the deinterleave check below runs in the
        // default mode.
        const sur::BlockFloatMode mode;
        expect_octets_match(v);
    }
    std::vector<int16_t> pcm;
    for (int32_t a = -32768; a <= 32767; a += 7) {
        pcm.push_back(static_cast<int16_t>(a));
        // -1 - a maps the 16-bit range onto itself, so it cannot overflow: -32768 pairs with
        // 32767, where plain negation would give 32768. The two channels also always differ.
        pcm.push_back(static_cast<int16_t>(-1 - a));
    }
    // Steps of 7 give 9363 frames, so 9360 are converted and three remain. The 9.0 at l[done]
    // therefore shows whether the routine wrote beyond its last whole group.
    const int64_t frames = static_cast<int64_t>(pcm.size() / 2);
    std::vector<float> l(frames + 1, 9.0f), r(frames + 1, 9.0f);
    const int64_t done = sur::deinterleave_octets(pcm.data(), l.data(), r.data(), frames);
    ASSERT_EQ(done, frames / 8 * 8);
    for (int64_t i = 0; i < done; ++i) {
        ASSERT_EQ(static_cast<float>(pcm[2 * i]), l[i]);
        ASSERT_EQ(static_cast<float>(pcm[2 * i + 1]), r[i]);
    }
    EXPECT_EQ(l[done], 9.0f);
}
#endif

// A stand-in engine whose graph records what it saw and writes a known
// function of its input, so the framing can be checked exactly.
struct FakeEngine {
    int32_t channels;
    int32_t sample_rate;
    int32_t frame_length;
    // Two planes of frame_length samples end to end, left then right, owned by FakeFixture. The
    // contents persist between calls, which is what a short block relies on for its tail.
    float* work;
    // Tells a stream that was copied through from one that was processed, and counts the blocks an
    // oversized call was split into.
    int graph_runs;
};

// The fake graph's output and states are always finite.
void engine_clear_states(FakeEngine*) {}
// Lives in FakeEngine's own namespace, where argument-dependent lookup finds it from a template
// instantiated with FakeEngine.
bool engine_states_finite(const FakeEngine*) { return true; }

// Treats the channels differently so that a swap is visible, and is not idempotent on either, so
// running a frame twice leaves a trace in the work planes.
void fake_graph(FakeEngine* e, float* left, float* right) {
    ++e->graph_runs;
    for (int32_t i = 0; i < e->frame_length; ++i) {
        left[i] = left[i] + 0.5f;  // a tie: rounds away from zero
        right[i] = -right[i];
    }
}

struct FakeFixture {
    // Must stay declared before e: members are initialised in declaration order, and e takes
    // work.data(). A copied fixture would still point at the original's buffer.
    std::vector<float> work;
    FakeEngine e;
    FakeFixture(int32_t rate, int32_t channels, int32_t frames)
        : work(2 * static_cast<size_t>(frames), 0.0f), e{channels, rate, frames, work.data(), 0} {}
    // count is in samples over both channels, not frames: a full block of a fixture with 4 frames
    // is 8.
    void run(const int16_t* in, int16_t* out, int32_t count) {
        sur::run_block_entry(&e, fake_graph, in, out, count);
    }
};

TEST(BlockEntry, InactiveStreamsCopyExactly) {
    for (auto [rate, ch] :
         {std::pair{44100, 1}, std::pair{16000, 2}, std::pair{31999, 2}, std::pair{48000, 6}}) {
        FakeFixture f(rate, ch, 8);
        // Nine samples is an odd count and not a multiple of six channels, so the copy must go by
        // samples and not by whole frames.
        std::vector<int16_t> in = {1, -2, 3, -4, 5, 32767, -32768, 9, 11}, out(in.size() + 2, 77);
        f.run(in.data(), out.data(), 9);
        for (size_t i = 0; i < 9; ++i) EXPECT_EQ(out[i], in[i]);
        EXPECT_EQ(out[9], 77);
        // Zero and negative counts do nothing at all on an inactive stream, whereas an active one
        // still runs its graph, as ZeroCountRunsTheGraphAndTouchesNoBuffer shows.
        f.run(in.data(), out.data(), 0);
        f.run(in.data(), out.data(), -5);
        EXPECT_EQ(out[9], 77);
        EXPECT_EQ(f.e.graph_runs, 0);
    }
}

TEST(BlockEntry, FullBlockConvertsBothChannels) {
    FakeFixture f(48000, 2, 4);
    const int16_t in[8] = {10, 20, -30, 40, 0, -1, 32767, -32768};
    int16_t out[8];
    f.run(in, out, 8);
    // Left 10 becomes 10.5 and rounds to 11, but -30 becomes -29.5 and rounds back to -30. In the
    // last frame 32767.5 and the negated -32768 both exceed the range and saturate to 32767.
    const int16_t expect[8] = {11, -20, -30, -40, 1, 1, 32767, 32767};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expect[i]) << i;
    EXPECT_EQ(f.e.graph_runs, 1);
}

TEST(BlockEntry, InPlaceEqualsSeparateBuffers) {
    // Two fixtures, so both runs start from zeroed work planes and the buffers are the only
    // difference.
    FakeFixture a(48000, 2, 5), b(48000, 2, 5);
    std::vector<int16_t> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, out(10), io = in;
    a.run(in.data(), out.data(), 10);
    b.run(io.data(), io.data(), 10);
    EXPECT_EQ(out, io);
}

TEST(BlockEntry, ShortBlockKeepsTheTailAndWritesOnlyCount) {
    FakeFixture f(48000, 2, 4);
    const int16_t first[8] = {100, 100, 100, 100, 100, 100, 100, 100};
    int16_t out[8];
    f.run(first, out, 8);
    // Two frames short: frames 2 and 3 keep the previous output (100.5, -100)
    // and run through the graph again.
    const int16_t second[4] = {7, 7, 7, 7};
    int16_t out2[8] = {0, 0, 0, 0, 55, 55, 55, 55};
    f.run(second, out2, 4);
    EXPECT_EQ(out2[0], 8);
    EXPECT_EQ(out2[1], -7);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(out2[i], 55);
    // The tail is kept as unrounded floats: 100.5 + 0.5 = 101. Had the PCM value 101 been fed
    // back, this would be 101.5. The right plane starts at index 4, and its -100 is negated back
    // to 100.
    EXPECT_FLOAT_EQ(f.work[2], 101.0f);
    EXPECT_FLOAT_EQ(f.work[4 + 2], 100.0f);
}

TEST(BlockEntry, ZeroCountRunsTheGraphAndTouchesNoBuffer) {
    FakeFixture f(48000, 2, 4);
    f.run(nullptr, nullptr, 0);
    f.run(nullptr, nullptr, -3);
    EXPECT_EQ(f.e.graph_runs, 2);
    // Two runs over the zeroed plane add 0.5 each, so both calls processed the retained contents
    // and neither cleared them.
    EXPECT_FLOAT_EQ(f.work[0], 1.0f);
}

TEST(BlockEntry, OddCountTakesZeroAsTheMissingRightSample) {
    FakeFixture f(48000, 2, 4);
    std::vector<int16_t> in = {5, 6, 7}, out(4, 99);
    f.run(in.data(), out.data(), 3);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[1], -6);
    EXPECT_EQ(out[2], 8);
    EXPECT_EQ(out[3], 99);
    // The right sample of frame 1, a zero negated by the graph. EXPECT_FLOAT_EQ takes 0.0 and -0.0
    // as equal, so only the magnitude is checked.
    EXPECT_FLOAT_EQ(f.work[4 + 1], -0.0f);
}

TEST(BlockEntry, OversizedCountRunsConsecutiveBlocks) {
    FakeFixture f(48000, 2, 3);
    std::vector<int16_t> in(15), out(16, 99);
    for (int i = 0; i < 15; ++i) in[i] = static_cast<int16_t>(i + 1);
    f.run(in.data(), out.data(), 15);
    EXPECT_EQ(f.e.graph_runs, 3);  // 6 + 6 + 3 samples
    // Inputs are positive, so adding 0.5 always rounds up to the next integer. The last sample,
    // 15, has no right partner and still gives 16.
    for (int i = 0; i < 15; i += 2) EXPECT_EQ(out[i], in[i] + 1) << i;
    for (int i = 1; i < 15; i += 2) EXPECT_EQ(out[i], -in[i]) << i;
    EXPECT_EQ(out[15], 99);
}

}  // namespace

namespace {

// The block conversions against the per-sample rule, over every kind of
// value: ties, bounds, infinities, NaNs, tiny and huge magnitudes.
TEST(BlockConversion, InterleaveMatchesThePerSampleRule) {
    std::vector<float> values = {0.5f,
                                 -0.5f,
                                 1.5f,
                                 -1.5f,
                                 2.5f,
                                 -2.5f,
                                 0.49999997f,
                                 -0.49999997f,
                                 32766.5f,
                                 32767.0f,
                                 32767.5f,
                                 32768.0f,
                                 -32767.5f,
                                 -32768.0f,
                                 -32768.5f,
                                 -32769.0f,
                                 0.0f,
                                 -0.0f,
                                 1e-40f,
                                 -1e-40f,
                                 1e30f,
                                 -1e30f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN()};
    testsig::Rng r(77);
    while (values.size() < 4099)
        values.push_back(r.uniform(40000.0f) + (values.size() % 7) * 0.25f);
    const size_t frames = values.size() / 2;
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = values[2 * i];
        // The index is 8i + 1 modulo an odd size, so no value repeats in this plane: right starts
        // with values 1, 9 and 17 while left takes 0, 2 and 4.
        right[i] = values[(2 * i + 1 + 6 * i) % values.size()];
    }
    // Lengths on either side of one group of four, plus the empty block, which must write nothing.
    // The full 2049 frames leave one over after the groups of four.
    for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, frames}) {
        std::vector<int16_t> out(2 * n + 1, 123);
        sur::interleave_frames(left.data(), right.data(), out.data(), static_cast<int64_t>(n));
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(out[2 * i], sur::to_pcm(left[i])) << left[i];
            ASSERT_EQ(out[2 * i + 1], sur::to_pcm(right[i])) << right[i];
        }
        EXPECT_EQ(out[2 * n], 123);
    }
}

TEST(BlockConversion, DeinterleaveIsExact) {
    // 1027 frames leave three over after groups of four or eight, so a scalar tail is exercised
    // too.
    const std::vector<int16_t> pcm = testsig::pcm_noise(2 * 1027, 5, 32767);
    std::vector<int16_t> edges = {32767, -32768, -1, 0, 1, -32767};
    std::vector<int16_t> in = pcm;
    // Starts at an even index, so the extremes fall into frames 5 to 7 as left and right pairs:
    // 32767 with -32768, then -1 with 0, then 1 with -32767.
    std::copy(edges.begin(), edges.end(), in.begin() + 10);
    std::vector<float> left(1028, -7.0f), right(1028, -7.0f);
    sur::deinterleave_frames(in.data(), left.data(), right.data(), 1027);
    for (size_t i = 0; i < 1027; ++i) {
        ASSERT_EQ(left[i], static_cast<float>(in[2 * i]));
        ASSERT_EQ(right[i], static_cast<float>(in[2 * i + 1]));
    }
    EXPECT_EQ(left[1027], -7.0f);
}

// The finiteness check of the block output: one infinity or NaN anywhere in
// either plane, at every position of every short length (vector bodies and
// scalar tails alike), is seen; finite extremes and subnormals are not. The
// rounding loop's own check (where it has one, NEON) says the same.
TEST(BlockConversion, PlanesFiniteSeesEveryNonFiniteSample) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The largest finite floats are the direct neighbours of infinity, so a check that overflowed
    // while combining samples would wrongly reject them.
    const float finite[] = {0.0f,
                            -0.0f,
                            1e-40f,
                            -1e-40f,
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            32767.5f,
                            -1.0f};
    const float bad[] = {inf, -inf, nan, -nan};
    for (size_t n = 0; n <= 19; ++n) {
        std::vector<float> left(n), right(n);
        for (size_t i = 0; i < n; ++i) {
            left[i] = finite[i % 8];
            right[i] = finite[(i + 3) % 8];
        }
        EXPECT_TRUE(sur::planes_finite(left.data(), right.data(), static_cast<int64_t>(n))) << n;
        std::vector<int16_t> out(2 * n + 1);
        // On finite input this is true only where the NEON loop does its own check. Elsewhere it
        // returns false even here, so false means "not known to be finite" and planes_finite has
        // to decide.
        EXPECT_EQ(sur::interleave_frames_finite(left.data(), right.data(), out.data(),
                                                static_cast<int64_t>(n)),
                  SUR_NEON_LANES != 0)
            << n;
        for (size_t at = 0; at < n; ++at)
            for (float b : bad)
                for (int plane = 0; plane < 2; ++plane) {
                    // Fresh copies for each case, so exactly one bad sample is present and no
                    // other can hide a position the check misses.
                    std::vector<float> l = left, r = right;
                    (plane ? r : l)[at] = b;
                    EXPECT_FALSE(sur::planes_finite(l.data(), r.data(), static_cast<int64_t>(n)))
                        << n << " " << at << " " << plane << " " << b;
                    EXPECT_FALSE(sur::interleave_frames_finite(l.data(), r.data(), out.data(),
                                                               static_cast<int64_t>(n)))
                        << n << " " << at << " " << plane << " " << b;
                }
    }
}

}  // namespace
