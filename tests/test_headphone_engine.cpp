// Headphone engine: construction, controls and the block graph end to end.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "headphone/headphone_engine.h"
#include "support/engine_runner.h"
#include "support/gtest_helpers.h"

namespace {

// Owning the engine through this deleter releases it even when a failed ASSERT leaves a test
// early.
struct HeadpDeleter {
    void operator()(HeadphoneEngine* e) const { headp_process_exit(e); }
};
using Headp = std::unique_ptr<HeadphoneEngine, HeadpDeleter>;

// The pointer is empty when construction fails; the tests that use the result directly rely on a
// valid rate, channel count and frame length.
Headp make(int32_t rate, int32_t channels = 2, int32_t frames = 256) {
    return Headp(headp_process_init(nullptr, rate, channels, frames));
}

// True only if all of the sampled pointers are null. A false result therefore shows that at least
// one object exists, not that the set is complete.
bool has_no_objects(const HeadphoneEngine* e) {
    for (int i = 0; i < HEADP_REFLECTIONS; ++i)
        if (e->reflection_delay[i] || e->interaural_delay[i] || e->reflection_allpass[i])
            return false;
    return !e->work && !e->highpass_60 && !e->band_mid && !e->definition_shelf && !e->limiter &&
           !e->harmonics && !e->crossfeed_delay && !e->shelf_800 && !e->lowpass_5500;
}

TEST(HeadphoneConstruction, DefaultsAndActivity) {
    struct Row {
        int32_t rate, channels;
        bool active;
    };
    // Activity needs exactly two channels and at least 32000 Hz; 31999 misses by one. An inactive
    // engine is still returned, with the same default settings but without any of the sampled
    // objects.
    const Row rows[] = {{32000, 2, true},  {48000, 2, true},  {192000, 2, true}, {31999, 2, false},
                        {22050, 2, false}, {48000, 1, false}, {48000, 6, false}, {0, 2, false}};
    for (const Row& r : rows) {
        Headp e = make(r.rate, r.channels);
        ASSERT_TRUE(e) << r.rate << "/" << r.channels;
        EXPECT_EQ(e->sample_rate, r.rate);
        EXPECT_EQ(e->channels, r.channels);
        EXPECT_EQ(e->frame_length, 256);
        EXPECT_EQ(e->input_gain, 0.45f);
        EXPECT_EQ(e->space_gain, 0.7f);
        EXPECT_EQ(e->bass_gain, 1.7f);
        EXPECT_EQ(e->mid_gain, 0.5f);
        EXPECT_EQ(e->definition_db, 4.0f);
        EXPECT_EQ(e->reflection_gain, 0.8f);
        EXPECT_EQ(has_no_objects(e.get()), !r.active) << r.rate << "/" << r.channels;
        // These pointers are null in an inactive engine, so they may be followed only here.
        if (r.active) {
            EXPECT_EQ(e->band_mid->order, 6);
            EXPECT_EQ(e->reflection_allpass[4]->length, 1);
            EXPECT_EQ(e->reflection_allpass[4]->coefficient, 0.7f);
        }
    }
}

// The frame length is refused even at 22050 Hz, where the engine would be inactive and hold no
// work buffer: the check does not depend on activity.
TEST(HeadphoneConstruction, RejectsFrameLengthsWithoutABlock) {
    for (int32_t frames : {0, -1, std::numeric_limits<int32_t>::min()}) {
        EXPECT_EQ(headp_process_init(nullptr, 48000, 2, frames), nullptr) << frames;
        EXPECT_EQ(headp_process_init(nullptr, 22050, 2, frames), nullptr) << frames;
    }
    // A work buffer of this size cannot be had: null, not a crash.
    EXPECT_EQ(headp_process_init(nullptr, 48000, 2, std::numeric_limits<int32_t>::max()), nullptr);
}

TEST(HeadphoneConstruction, DelayLengthsFollowTheGeometry) {
    // Expected lengths in samples: the path of each reflection, its extra delay to the other ear,
    // and the crossfeed delay.
    struct Row {
        int32_t rate;
        int32_t path[9], interaural[9], crossfeed;
    };
    const Row rows[] = {
        {44100,
         {119, 53, 661, 76, 539, 644, 1369, 1354, 1578},
         {27, 25, 36, 36, 34, 39, 5, 4, 14},
         5},
        {48000,
         {130, 57, 720, 83, 586, 700, 1490, 1473, 1718},
         {30, 27, 39, 39, 38, 43, 6, 4, 15},
         6},
    };
    // Each rate needs its own row, since scaling the other one does not work: 53 * 48000 / 44100
    // is 57.7 but the length is 57, while 119 scales to 129.5 and the length is 130.
    for (const Row& r : rows) {
        Headp e = make(r.rate);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(e->reflection_delay[i]->length, r.path[i]) << r.rate << " reflection " << i;
            EXPECT_EQ(e->interaural_delay[i]->length, r.interaural[i])
                << r.rate << " reflection " << i;
        }
        EXPECT_EQ(e->crossfeed_delay->length, r.crossfeed);
        // 0.63095737 is 10^(-4/20), a level of -4 dB.
        EXPECT_FLOAT_EQ(e->crossfeed_delay->gain, 0.63095737f);
    }
}

// The factor 1.4962356 is 10^(3.5/20). It multiplies only the b coefficients, which scales the
// output and leaves the poles, and so the a coefficients, as designed. The products are compared
// exactly, so the engine's scaling must round like this float product.
TEST(HeadphoneConstruction, SidePeakIsRaisedByThreeAndAHalfDecibels) {
    Headp e = make(48000);
    IirFilter* plain = second_order_filter_design(nullptr, 125.0f, 48000, 4.5f, 256, 1, 220.0f);
    ASSERT_TRUE(plain);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(e->side_peak->b[k], plain->b[k] * 1.4962356f);
        EXPECT_EQ(e->side_peak->a[k], plain->a[k]);
    }
    iir_filter_free(plain);
}

// Space maps to 10 * value - 8 dB and bass to 10 * value dB. Space 0.5 is thus -3 dB, a gain of
// 0.7079, which is not quite the construction default of 0.7; bass 2 is 20 dB, a gain of 10.
TEST(HeadphoneControls, SpaceAndBassMappings) {
    Headp e = make(48000);
    struct Row {
        void (*set)(HeadphoneEngine*, double);
        double value;
        // A pointer to member, so one loop can check the field that belongs to each setter.
        float HeadphoneEngine::*field;
        float expect;
    };
    const Row rows[] = {
        {headp_set_space, 0.5, &HeadphoneEngine::space_gain, 0.70794576f},
        {headp_set_space, 0.0, &HeadphoneEngine::space_gain, 0.39810717f},
        {headp_set_space, 1.0, &HeadphoneEngine::space_gain, 1.2589254f},
        {headp_set_bass, 0.0, &HeadphoneEngine::bass_gain, 1.0f},
        {headp_set_bass, 1.0, &HeadphoneEngine::bass_gain, 3.1622777f},
        // Finite values beyond 0..1 keep the mapping, unclamped.
        {headp_set_bass, 2.0, &HeadphoneEngine::bass_gain, 10.0f},
        {headp_set_space, -1.0, &HeadphoneEngine::space_gain, 0.12589254f},
    };
    for (const Row& r : rows) {
        r.set(e.get(), r.value);
        EXPECT_FLOAT_EQ(e.get()->*r.field, r.expect) << r.value;
    }
}

TEST(HeadphoneControls, NonFiniteSettingsLeaveTheEngineUnchanged) {
    Headp e = make(48000);
    const IirFilter* shelf = e->definition_shelf;
    // 1e6 and 1e300 are finite, but their gains are not: space 1e6 would be almost ten million dB.
    // Such settings must be ignored like NaN and infinity.
    for (double v :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 1e300, 1e6}) {
        headp_set_space(e.get(), v);
        headp_set_bass(e.get(), v);
        headp_set_defintion(e.get(), v);
        EXPECT_EQ(e->space_gain, 0.7f) << v;
        EXPECT_EQ(e->bass_gain, 1.7f) << v;
        EXPECT_EQ(e->definition_db, 4.0f) << v;
        // An unchanged address shows that no new shelf was installed.
        EXPECT_EQ(e->definition_shelf, shelf) << v;
    }
}

TEST(HeadphoneControls, DefinitionRedesignsOnlyBeyondPointTwoDecibels) {
    struct Row {
        double value;
        bool redesign;
        float db;
    };
    // Definition maps to 8 * value dB, starting from 4 dB. 0.52 gives 4.16, within 0.2 dB, so
    // nothing changes; 0.53 gives 4.24 and redesigns. 0.525 sits on the edge: in double arithmetic
    // 8 * 0.525 - 4 comes out just above 0.2, and a redesign is expected.
    const Row rows[] = {
        {0.5, false, 4.0f},  {0.52, false, 4.0f}, {0.53, true, 4.24f},
        {0.48, false, 4.0f}, {0.47, true, 3.76f}, {0.525, true, 4.2f},
        {1.0, true, 8.0f},   {0.0, true, 0.0f},   {-0.5, true, -4.0f},
    };
    for (const Row& r : rows) {
        // A new engine for each row, since the distance is measured from the last designed gain
        // and an earlier row would shift it.
        Headp e = make(48000);
        const IirFilter* before = e->definition_shelf;
        headp_set_defintion(e.get(), r.value);
        // A redesign is recognised by a new address. This works as long as the new filter is
        // allocated while the old one still exists; otherwise the allocator could hand back the
        // same address.
        EXPECT_EQ(e->definition_shelf != before, r.redesign) << r.value;
        EXPECT_EQ(e->definition_db, r.db) << r.value;
        // Rows without a redesign carry 4 dB in `db`, so this also shows that the old coefficients
        // are still in place.
        IirFilter* expect = second_order_filter_design(nullptr, 2700.0f, 48000, r.db, 256, 2, 0.0f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(e->definition_shelf->a[k], expect->a[k]) << r.value;
            EXPECT_EQ(e->definition_shelf->b[k], expect->b[k]) << r.value;
        }
        iir_filter_free(expect);
    }
}

TEST(HeadphoneControls, SlowSweepRedesignsFromTheLastDesignedGain) {
    Headp e = make(48000);
    int redesigns = 0;
    const IirFilter* shelf = e->definition_shelf;
    // No single step exceeds 0.2 dB, so comparing with the previous setting would never redesign.
    // Measured from the last design, each redesign takes at least 25 steps, and a fourth would fit
    // into the 100 only if none came late.
    for (int step = 0; step <= 100; ++step) {  // 4 dB to 4.8 dB in 0.008 dB steps
        headp_set_defintion(e.get(), 0.5 + step * 0.001);
        if (e->definition_shelf != shelf) ++redesigns;
        shelf = e->definition_shelf;
    }
    EXPECT_EQ(redesigns, 3);  // after each 0.2 dB (and a bit) of travel
}

// ---- graph -------------------------------------------------------------

// An impulse through the reflection network: each reflection's contribution
// decays by -0.7 per sample after its first two samples (the length-1
// allpass), so e[t] = y[t] + 0.7 y[t-1] is non-zero only where a reflection
// sets in and the sample after it.
TEST(HeadphoneGraph, ReflectionsArriveAtTheirPathAndInterauralDelays) {
    // One block is enough: the last expected sample is 1718 + 15 + 1 = 1734, below 2048.
    const int32_t n = 2048;
    Headp e = make(48000, 2, n);
    std::vector<float> source(2 * n, 0.0f), dest(2 * n, 0.0f), scratch(4 * n, 0.0f);
    source[0] = 1000.0f;  // left source only
    ER_pro(e.get(), source.data(), dest.data(), scratch.data(), n);
    const int path[9] = {130, 57, 720, 83, 586, 700, 1490, 1473, 1718};
    const int ear[9] = {30, 27, 39, 39, 38, 43, 6, 4, 15};
    const bool from_right[9] = {false, false, true, false, false, true, false, false, true};
    std::set<int> expect_left, expect_right;
    // Reflection 0 comes from the left with path 130 and ear delay 30, so it is expected at 130
    // and 131 on the left and at 160 and 161 on the right.
    for (int i = 0; i < 9; ++i) {
        // A left-source impulse reaches the left ear directly for reflections
        // from the left, the right ear directly for those from the right.
        std::set<int>& near = from_right[i] ? expect_right : expect_left;
        std::set<int>& far = from_right[i] ? expect_left : expect_right;
        near.insert({path[i], path[i] + 1});
        far.insert({path[i] + ear[i], path[i] + ear[i] + 1});
    }
    // Adding 0.7 times the previous sample cancels a decaying tail: 10 followed by -7 gives -7 + 7
    // = 0. The threshold of 0.05 is small against the impulse of 1000 and keeps rounding residues
    // out of the set.
    auto onsets = [&](const float* y) {
        std::set<int> s;
        for (int t = 0; t < n; ++t) {
            const float prev = t ? y[t - 1] : 0.0f;
            if (std::fabs(y[t] + 0.7f * prev) > 0.05f) s.insert(t);
        }
        return s;
    };
    EXPECT_EQ(onsets(dest.data()), expect_left);
    EXPECT_EQ(onsets(dest.data() + n), expect_right);
    // The set is sorted, so rbegin is the last onset, which is the second of the two samples a
    // reflection contributes.
    EXPECT_EQ(*expect_right.rbegin(), 1719);  // reflection 8 direct at 1718
    EXPECT_EQ(*expect_left.rbegin(), 1734);   // and 15 samples later at the other ear
}

// From 88200 Hz on, the band filters have double coefficients; 88199 tests the edge from below.
TEST(HeadphoneGraph, BandKernelPrecisionFollowsTheRate) {
    for (int32_t rate : {48000, 88199, 88200, 96000}) {
        Headp e = make(rate, 2, 64);
        EXPECT_EQ(e->band_low->a_double != nullptr, rate >= 88200) << rate;
        std::vector<int16_t> in = testsig::music_like(64 * 4, 5, 10000);
        std::vector<int16_t> out = testsig::run_blocks(e.get(), headp_surround_pro_in_out, in, 64);
        EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](int16_t s) { return s != 0; })) << rate;
        // Exactly one of the two state arrays may have been used, so one first entry is non-zero
        // and the other still zero. The non-zero output above confirms that signal went through.
        EXPECT_NE(e->band_mid->state_double[0] != 0.0, e->band_mid->state[0] != 0.0f) << rate;
    }
}

// A non-finite value in any single- or double-precision state of a filter,
// at either end of the array, counts as a broken state; large finite values
// do not.
TEST(HeadphoneGraph, StateCheckSeesEveryNonFiniteFilterState) {
    Headp e = make(48000, 2, 64);
    IirFilter* f = e->band_mid;
    // Two entries per order: with the band's order of 6 the array has 12, and the entries tested
    // are 0 and 11.
    const size_t n = 2 * static_cast<size_t>(f->order);
    EXPECT_TRUE(engine_states_finite(e.get()));
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {std::nan(""), inf, -inf, 3e38, 1e300})
        for (size_t k : {size_t{0}, n - 1}) {
            // Finiteness is judged after the conversion to float: 3e38 still fits, whereas 1e300
            // becomes infinite as a float but is a valid double. The same value may therefore
            // break one state and not the other.
            const bool finite = std::isfinite(static_cast<float>(v));
            f->state[k] = static_cast<float>(v);
            EXPECT_EQ(engine_states_finite(e.get()), finite) << v << " float " << k;
            // Reset before the double state is set, so that each check sees a single planted
            // value.
            f->state[k] = 0.0f;
            f->state_double[k] = v;
            EXPECT_EQ(engine_states_finite(e.get()), std::isfinite(v)) << v << " double " << k;
            f->state_double[k] = 0.0;
        }
}

// The PCM output of a fixed signal with a mid-stream change of all three
// controls; the same digest on every target.
TEST(HeadphoneGraph, GoldenDigestAcrossRates) {
    struct Row {
        int32_t rate;
        uint64_t digest;
    };
    const Row rows[] = {
        {32000, 0x8ecc59822f67eaebull}, {44100, 0x373dbc7e991a816eull},
        {48000, 0x6f7e4666e3232803ull}, {88200, 0xf98fbcda0d3d98fbull},
        {96000, 0xdcf8b14d18c75426ull}, {192000, 0xd23e1eedda21e592ull},
    };
    for (const Row& r : rows) {
        Headp e = make(r.rate, 2, 256);
        const std::vector<int16_t> in = testsig::music_like(256 * 24, 2024, 24000);
        const std::vector<int16_t> out =
            testsig::run_blocks(e.get(), headp_surround_pro_in_out, in, 256, [&](int block) {
                // Halfway through the 24 blocks, with signal already in filters and delays. Space
                // 0.8 is 0 dB and bass 0.25 is 2.5 dB; definition 0.9 is 7.2 dB, far enough from 4
                // to replace the shelf mid-stream.
                if (block == 12) {
                    headp_set_space(e.get(), 0.8);
                    headp_set_bass(e.get(), 0.25);
                    headp_set_defintion(e.get(), 0.9);
                }
            });
        EXPECT_EQ(testsig::digest(out), r.digest)
            << r.rate << std::hex << " 0x" << testsig::digest(out);
    }
}

}  // namespace
