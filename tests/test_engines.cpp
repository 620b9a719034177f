// Behaviour both engines share, as one typed suite over the two: each
// engine's constants (rates, block sizes, control values, defaults) come
// from its row of traits, the checks are written once.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "headphone/headphone_engine.h"
#include "speaker/speaker_engine.h"
#include "support/engine_runner.h"
#include "support/gtest_helpers.h"

namespace {

// Runs one set of checks over both engines by way of a traits type for each, which supplies the
// entry points as constants and the numbers that differ. The test bodies name only members of the
// traits, so a member added to one type is needed in the other too. Engines are normally owned by
// a unique_ptr that calls the engine's own exit function. The tests then cover allocation
// failures, the filter state reached on silence, equal channels, the output bound of the float
// graph and the moment a control takes effect.
struct HeadphoneTraits {
    using Engine = HeadphoneEngine;
    static Engine* init(int32_t rate, int32_t channels, int32_t frames) {
        return headp_process_init(nullptr, rate, channels, frames);
    }
    static constexpr auto exit = headp_process_exit;
    static constexpr auto process = headp_surround_pro_in_out;
    static constexpr auto graph = surround_pro;
    static constexpr auto set_space = headp_set_space;
    static constexpr auto set_bass = headp_set_bass;
    static constexpr auto set_definition = headp_set_defintion;
    static constexpr float kDefaultDefinitionDb = 4.0f;
    // Allocation sweep: rates, frames, at least this many calls.
    static constexpr int32_t kSweepRates[2] = {48000, 96000};
    static constexpr int32_t kSweepFrames = 128;
    static constexpr long kMinCalls = 60;  // record, work, 9 x 3 reflections, bands, designs, ...
    // The definition redesign's allocation that fails.
    static constexpr long kRedesignFailAt = 1;
    // An inactive stream, and space = 0.5 there.
    static constexpr int32_t kInactiveRate = 16000;
    static constexpr int32_t kInactiveFrames = 64;
    static constexpr double kInactiveSpace = 0.5;
    static constexpr float kInactiveSpaceGain = 0.70794576f;
    // Controls changed before block kControlBlock of a 48000 Hz stream.
    static constexpr uint64_t kControlSeed = 11;
    static constexpr int kControlBlock = 4;
    // The order is that of the setters array in the control test, which pairs the two by index.
    // Each value must change the sound against the engine's default, or that test finds no
    // difference and fails.
    static constexpr double kControlValues[3] = {0.1, 0.9, 0.0};  // space, bass, definition
    // Identical channels.
    static constexpr int32_t kIdenticalRate = 48000;
    static constexpr uint64_t kIdenticalSeed = 7;
    static constexpr int32_t kIdenticalAmplitude = 20000;
};

struct SpeakerTraits {
    using Engine = SpeakerEngine;
    static Engine* init(int32_t rate, int32_t channels, int32_t frames) {
        return spk_process_init(nullptr, rate, channels, frames);
    }
    static constexpr auto exit = spk_process_exit;
    static constexpr auto process = spk_surround_pro_in_out;
    static constexpr auto graph = spk_surround_pro;
    static constexpr auto set_space = spk_set_space;
    static constexpr auto set_bass = spk_set_bass;
    static constexpr auto set_definition = spk_set_defintion;
    static constexpr float kDefaultDefinitionDb = 3.0f;
    static constexpr int32_t kSweepRates[2] = {44100, 96000};
    static constexpr int32_t kSweepFrames = 480;
    static constexpr long kMinCalls = 20;
    // The second allocation fails here, so the first has already succeeded and the redesign must
    // release it again; with 1, as for the headphone engine, nothing has been obtained yet at the
    // failure.
    static constexpr long kRedesignFailAt = 2;
    // One below 32000, the lowest rate the silence test runs, so this row sits right at the edge.
    static constexpr int32_t kInactiveRate = 31999;
    static constexpr int32_t kInactiveFrames = 32;
    static constexpr double kInactiveSpace = 1.0;
    static constexpr float kInactiveSpaceGain = 0.44668359f;
    static constexpr uint64_t kControlSeed = 29;
    static constexpr int kControlBlock = 5;
    static constexpr double kControlValues[3] = {0.0, 1.0, 1.0};
    static constexpr int32_t kIdenticalRate = 44100;
    static constexpr uint64_t kIdenticalSeed = 23;
    static constexpr int32_t kIdenticalAmplitude = 26000;
};

template <typename T>
class Engines : public ::testing::Test {
protected:
    using Engine = typename T::Engine;
    // Goes through the traits because the two engines have different exit functions and no common
    // base.
    struct Deleter {
        void operator()(Engine* e) const { T::exit(e); }
    };
    using Owned = std::unique_ptr<Engine, Deleter>;
    static Owned make(int32_t rate, int32_t channels = 2, int32_t frames = 256) {
        return Owned(T::init(rate, channels, frames));
    }
};

using EngineKinds = ::testing::Types<HeadphoneTraits, SpeakerTraits>;
class EngineNames {
public:
    // Called by GoogleTest once per type to name the suite's instances; the index is not needed.
    // Any type other than HeadphoneTraits is named Speaker, so a third engine would need its own
    // case here.
    template <typename T>
    static std::string GetName(int) {
        return std::is_same<T, HeadphoneTraits>::value ? "Headphone" : "Speaker";
    }
};
TYPED_TEST_SUITE(Engines, EngineKinds, EngineNames);

void fail(const char* what, long k) { report_alloc_failure(what, k); }

// ---- construction and controls ------------------------------------------

TYPED_TEST(Engines, EveryAllocationFailureReleasesEverything) {
    using T = TypeParam;
    for (int32_t rate : T::kSweepRates) {
        const long calls = sweep_allocation_failures(
            [&] { return T::init(rate, 2, T::kSweepFrames); }, T::exit, fail);
        // The minimum shows that the sweep got well into the construction. It is a lower bound,
        // not an exact count, so an engine may gain allocations without a change here.
        EXPECT_GT(calls, T::kMinCalls) << rate;
    }
    // An inactive stream allocates only its record, and releases it too.
    sweep_allocation_failures([] { return T::init(22050, 2, 128); }, T::exit, fail);
}

TYPED_TEST(Engines, FailedRedesignKeepsTheCurrentShelf) {
    using T = TypeParam;
    auto e = this->make(48000);
    // The twin gets the same setting with no failure injected and so supplies the expected decibel
    // value; the mapping from 1.0 to decibels need not be repeated in the test.
    auto twin = this->make(48000);
    T::set_definition(twin.get(), 1.0);
    const IirFilter* shelf = e->definition_shelf;
    // The hook encloses the one setter call only. Allocations made by the two constructions above
    // are outside it, so the live count below speaks of the redesign alone.
    alloc_hook::begin(T::kRedesignFailAt);
    T::set_definition(e.get(), 1.0);
    const alloc_hook::Report r = alloc_hook::end();
    EXPECT_TRUE(r.failed);
    // Zero live blocks means the failed attempt gave back whatever it had obtained before the
    // failure.
    EXPECT_EQ(r.live, 0);
    // The old filter must stay in place along with its decibel value. If just one of them changed,
    // the engine would report a setting that its filter does not have.
    EXPECT_EQ(e->definition_shelf, shelf);
    EXPECT_EQ(e->definition_db, T::kDefaultDefinitionDb);
    T::set_definition(e.get(), 1.0);  // and the next attempt succeeds
    EXPECT_EQ(e->definition_db, twin->definition_db);
    // Makes sure that 1.0 differs from the default; otherwise the check that the failed call left
    // the value alone could not fail.
    EXPECT_NE(e->definition_db, T::kDefaultDefinitionDb);
}

TYPED_TEST(Engines, InactiveEngineTakesSettingsAndReleasesItsShelf) {
    using T = TypeParam;
    // Created before the hook starts, so its memory does not enter the count taken at the end.
    auto active = this->make(48000);
    T::set_definition(active.get(), 1.0);
    // Zero injects no failure; the hook just counts what stays allocated.
    alloc_hook::begin(0);
    // A raw pointer, not the owning type, because exit has to run before alloc_hook::end() reads
    // the live count. An owner would release the engine only at the end of the scope, after the
    // count.
    typename T::Engine* e = T::init(T::kInactiveRate, 2, T::kInactiveFrames);
    ASSERT_TRUE(e);
    T::set_space(e, T::kInactiveSpace);
    T::set_definition(e, 1.0);
    EXPECT_FLOAT_EQ(e->space_gain, T::kInactiveSpaceGain);
    EXPECT_EQ(e->definition_db, active->definition_db);  // the active engine's mapping
    EXPECT_NE(e->definition_db, T::kDefaultDefinitionDb);
    // The setter builds a shelf even though this engine does not process, so exit has memory
    // beyond the record to release.
    EXPECT_NE(e->definition_shelf, nullptr);
    T::exit(e);
    EXPECT_EQ(alloc_hook::end().live, 0);
    T::exit(nullptr);
}

// ---- graph ----------------------------------------------------------------

TYPED_TEST(Engines, SilenceGivesSilenceAndLeavesStatesAtZero) {
    using T = TypeParam;
    for (int32_t rate : {32000, 48000, 96000}) {
        auto e = this->make(rate, 2, 128);
        std::vector<int16_t> in(2 * 128 * 20, 0);
        std::vector<int16_t> out = testsig::run_blocks(e.get(), T::process, in, 128);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; })) << rate;
        // The states are compared exactly: twenty silent blocks may leave no residue, however
        // small, in the limiter, the harmonics envelope or the band filter.
        EXPECT_EQ(e->limiter->attack_state, 0.0f) << rate;
        EXPECT_EQ(e->limiter->release_state, 0.0f) << rate;
        EXPECT_EQ(e->harmonics->envelope, 0.0f) << rate;
        for (int k = 0; k < 12; ++k) EXPECT_EQ(e->band_mid->state[k], 0.0f) << rate;
    }
}

TYPED_TEST(Engines, IdenticalChannelsStayIdentical) {
    using T = TypeParam;
    auto a = this->make(T::kIdenticalRate, 2, 256), b = this->make(T::kIdenticalRate, 2, 256);
    // The only difference between the two instances. It has no effect as long as left equals
    // right, which the loop below arranges by copying each left sample over the right one.
    T::set_space(b.get(), 0.9);
    std::vector<int16_t> in =
        testsig::music_like(256 * 12, T::kIdenticalSeed, T::kIdenticalAmplitude);
    for (size_t i = 0; i < in.size(); i += 2) in[i + 1] = in[i];
    const std::vector<int16_t> out = testsig::run_blocks(a.get(), T::process, in, 256);
    const std::vector<int16_t> out_b = testsig::run_blocks(b.get(), T::process, in, 256);
    bool any = false;
    for (size_t i = 0; i < out.size(); i += 2) {
        ASSERT_EQ(out[i], out[i + 1]) << "frame " << i / 2;
        // Guards against a silent output, which would meet the equality checks without testing
        // anything.
        any = any || out[i] != 0;
    }
    EXPECT_TRUE(any);
    EXPECT_EQ(out, out_b);  // no side signal, so the space control has nothing to act on
}

// Full-scale and random planes straight into the graph, with the bass at its
// maximum: the clipper bounds every output sample. Two patterns, each at a
// rate and block size of its own.
TYPED_TEST(Engines, OutputStaysWithinTheClipperRange) {
    using T = TypeParam;
    struct Pattern {
        int32_t rate, frames;
        uint64_t seed;
        bool both_extremes;  // false: one pattern over both planes in turn
    };
    // The first pattern drives the planes to opposite extremes: in block 1 the left is at 32767
    // and the right at -32768, while block 0 is random on both. The second holds both planes at
    // 32767 in blocks 0, 4, 8 and so on, and is random in between.
    for (const Pattern& p : {Pattern{44100, 200, 3, true}, Pattern{48000, 100, 9, false}}) {
        auto e = this->make(p.rate, 2, p.frames);
        T::set_bass(e.get(), 1.0);
        testsig::Rng r(p.seed);
        for (int block = 0; block < 30; ++block) {
            // The samples are written straight into the engine's work buffer, left plane first and
            // the right one p.frames later. The graph works in place, so the same buffer holds the
            // result afterwards.
            float* w = e->work;
            if (p.both_extremes) {
                for (int i = 0; i < p.frames; ++i) {
                    w[i] = block % 2 ? 32767.0f : static_cast<float>(r.range(32768));
                    w[p.frames + i] = block % 3 ? -32768.0f : static_cast<float>(r.range(32768));
                }
            } else {
                for (int i = 0; i < 2 * p.frames; ++i)
                    w[i] = block % 4 ? static_cast<float>(r.range(32768)) : 32767.0f;
            }
            T::graph(e.get(), w, w + p.frames);
            // The check reads floats from the graph, before any conversion to 16 bits could hide
            // an overshoot. A NaN fails it as well, since no comparison with NaN is true.
            for (int i = 0; i < 2 * p.frames; ++i)
                ASSERT_LE(std::fabs(w[i]), 32768.0f) << p.rate << " " << block << " " << i;
        }
    }
}

TYPED_TEST(Engines, ControlsActFromTheNextBlock) {
    using T = TypeParam;
    using Setter = void (*)(typename T::Engine*, double);
    const std::vector<int16_t> in = testsig::music_like(128 * 8, T::kControlSeed, 16000);
    auto ref = this->make(48000, 2, 128);
    const std::vector<int16_t> base = testsig::run_blocks(ref.get(), T::process, in, 128);
    const Setter setters[3] = {T::set_space, T::set_bass, T::set_definition};
    for (int c = 0; c < 3; ++c) {
        // Each control gets a fresh engine, so a difference can come from that one setter only.
        auto e = this->make(48000, 2, 128);
        const std::vector<int16_t> out =
            testsig::run_blocks(e.get(), T::process, in, 128, [&](int block) {
                if (block == T::kControlBlock) setters[c](e.get(), T::kControlValues[c]);
            });
        // A block is 128 frames or 256 samples, so the split lies at 4 x 256 = 1024 for the
        // headphone engine and at 5 x 256 = 1280 for the speaker, inside the 2048 samples of the
        // stream.
        const auto split = base.begin() + T::kControlBlock * 256;
        EXPECT_TRUE(std::equal(base.begin(), split, out.begin())) << c;
        // Only the one block after the split is compared, so a control that took effect a block
        // later would be caught.
        EXPECT_FALSE(std::equal(split, split + 256, out.begin() + T::kControlBlock * 256)) << c;
    }
}

}  // namespace
