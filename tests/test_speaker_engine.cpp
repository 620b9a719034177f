// Speaker engine: construction, controls and the block graph end to end.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "speaker/speaker_engine.h"
#include "support/engine_runner.h"
#include "support/gtest_helpers.h"

namespace {

struct SpkDeleter {
    void operator()(SpeakerEngine* e) const { spk_process_exit(e); }
};
using Spk = std::unique_ptr<SpeakerEngine, SpkDeleter>;

Spk make(int32_t rate, int32_t channels = 2, int32_t frames = 256) {
    return Spk(spk_process_init(nullptr, rate, channels, frames));
}

TEST(SpeakerConstruction, DefaultsAndActivity) {
    struct Row {
        int32_t rate, channels;
        bool active;
    };
    // A rate or channel count outside the supported set still gives an engine with the default
    // gains, only without its stages. The pair 32000 and 31999 pins the lower rate limit.
    const Row rows[] = {{32000, 2, true},  {44100, 2, true},  {192000, 2, true}, {31999, 2, false},
                        {48000, 1, false}, {48000, 6, false}, {-48000, 2, false}};
    for (const Row& r : rows) {
        Spk e = make(r.rate, r.channels);
        ASSERT_TRUE(e) << r.rate;
        EXPECT_EQ(e->matrix_gain, 0.4f);
        EXPECT_EQ(e->space_gain, 0.35f);
        EXPECT_EQ(e->bass_gain, 1.7f);
        EXPECT_EQ(e->main_gain, 0.5f);
        EXPECT_EQ(e->definition_db, 3.0f);
        const bool built = e->work && e->side_peak && e->highpass_40 && e->lowpass_250 &&
                           e->shelf_500 && e->definition_shelf && e->band_low && e->band_mid &&
                           e->band_high && e->crossfeed_delay && e->comb_delay && e->harmonics &&
                           e->limiter;
        // Kept apart from `built` so that a half-built engine fails: with one stage missing both
        // flags are false, and one of the two checks below breaks whichever activity the row
        // expects.
        const bool empty = !e->work && !e->side_peak && !e->highpass_40 && !e->lowpass_250 &&
                           !e->shelf_500 && !e->definition_shelf && !e->band_low && !e->band_mid &&
                           !e->band_high && !e->crossfeed_delay && !e->comb_delay &&
                           !e->harmonics && !e->limiter;
        EXPECT_EQ(built, r.active) << r.rate << "/" << r.channels;
        EXPECT_EQ(empty, !r.active) << r.rate << "/" << r.channels;
    }
    // A bad frame count is refused with null, unlike the rates and channel counts above.
    for (int32_t frames : {0, -7}) EXPECT_EQ(spk_process_init(nullptr, 48000, 2, frames), nullptr);
    EXPECT_EQ(spk_process_init(nullptr, 48000, 2, std::numeric_limits<int32_t>::max()), nullptr);
}

TEST(SpeakerConstruction, DelayLengths) {
    struct Row {
        int32_t rate, crossfeed, comb;
    };
    // Doubling the rate does not double the lengths: from 48000 to 96000 the crossfeed goes from 3
    // to 7 and the comb from 7 to 13. Each length is a whole number of samples for its own rate,
    // so one cannot be scaled from another. The gains stay the same at these rates.
    for (const Row& r : {Row{32000, 2, 4}, Row{44100, 3, 6}, Row{48000, 3, 7}, Row{96000, 7, 13}}) {
        Spk e = make(r.rate);
        EXPECT_EQ(e->crossfeed_delay->length, r.crossfeed) << r.rate;
        EXPECT_EQ(e->comb_delay->length, r.comb) << r.rate;
        EXPECT_EQ(e->crossfeed_delay->gain, 0.72443599f);
        EXPECT_EQ(e->comb_delay->gain, 0.543327f);
    }
}

TEST(SpeakerControls, Mappings) {
    Spk e = make(48000);
    struct Row {
        void (*set)(SpeakerEngine*, double);
        double value;
        float SpeakerEngine::*field;
        float expect;
    };
    // In decibels the end points are -17 and -7 for space, 0 and +10 for bass.
    const Row rows[] = {
        {spk_set_space, 0.0, &SpeakerEngine::space_gain, 0.14125375f},
        {spk_set_space, 1.0, &SpeakerEngine::space_gain, 0.44668359f},
        {spk_set_bass, 0.0, &SpeakerEngine::bass_gain, 1.0f},
        {spk_set_bass, 1.0, &SpeakerEngine::bass_gain, 3.1622777f},
    };
    for (const Row& r : rows) {
        r.set(e.get(), r.value);
        EXPECT_FLOAT_EQ(e.get()->*r.field, r.expect) << r.value;
    }
    spk_set_bass(e.get(), 0.0);
    EXPECT_EQ(e->bass_gain, 1.0f);  // exactly
    // Rejected values leave the fields alone, so the checks below expect the last accepted
    // settings: space from the 1.0 row, bass from the 0.0 just set, definition from construction.
    for (double v : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 1e300}) {
        spk_set_space(e.get(), v);
        spk_set_bass(e.get(), v);
        spk_set_defintion(e.get(), v);
    }
    EXPECT_FLOAT_EQ(e->space_gain, 0.44668359f);
    EXPECT_EQ(e->bass_gain, 1.0f);
    EXPECT_EQ(e->definition_db, 3.0f);
}

TEST(SpeakerControls, DefinitionHysteresis) {
    // Each row starts from the previous one's state.
    struct Row {
        double value;
        bool rebuild;
        float db;
    };
    // The value maps to 5 dB times itself, and the shelf is rebuilt only when that lies more than
    // about 0.2 dB from the stored gain. A skipped value must not move the stored gain: 0.62 (3.1
    // dB) is ignored, so 0.57 (2.85 dB) is still measured against 3.0 and ignored too. From 0 dB,
    // 0.04 gives 0.2 and is skipped, while 0.041 gives 0.205 and rebuilds.
    const Row rows[] = {{0.62, false, 3.0f},  {0.57, false, 3.0f}, {0.55, true, 2.75f},
                        {1.0, true, 5.0f},    {0.0, true, 0.0f},   {0.04, false, 0.0f},
                        {0.041, true, 0.205f}};
    Spk e = make(48000);
    for (const Row& r : rows) {
        // Only the address is compared, never the contents, because a rebuild may have released
        // this filter.
        const IirFilter* before = e->definition_shelf;
        spk_set_defintion(e.get(), r.value);
        EXPECT_EQ(e->definition_shelf != before, r.rebuild) << r.value;
        EXPECT_EQ(e->definition_db, r.db) << r.value;
        // Designed from the expected gain on every row, so rows without a rebuild also prove that
        // the old coefficients are still in place.
        IirFilter* expect =
            spk_first_order_hf_shelving_design(nullptr, 8000.0f, 48000, r.db, 256, 2);
        EXPECT_EQ(e->definition_shelf->b[0], expect->b[0]) << r.value;
        EXPECT_EQ(e->definition_shelf->a[1], expect->a[1]) << r.value;
        iir_filter_free(expect);
    }
}

// ---- graph -------------------------------------------------------------

TEST(SpeakerGraph, SwappingTheInputSwapsTheOutput) {
    for (int32_t rate : {48000, 96000}) {
        // Two engines are needed because filter and delay history carries over between blocks;
        // both must start fresh for the outputs to mirror each other exactly.
        Spk a = make(rate, 2, 160), b = make(rate, 2, 160);
        std::vector<int16_t> in = testsig::music_like(160 * 10, 17, 22000), swapped(in.size());
        for (size_t i = 0; i < in.size(); i += 2) {
            swapped[i] = in[i + 1];
            swapped[i + 1] = in[i];
        }
        const std::vector<int16_t> out =
            testsig::run_blocks(a.get(), spk_surround_pro_in_out, in, 160);
        const std::vector<int16_t> out_s =
            testsig::run_blocks(b.get(), spk_surround_pro_in_out, swapped, 160);
        for (size_t i = 0; i < out.size(); i += 2) {
            ASSERT_EQ(out[i], out_s[i + 1]) << rate << " frame " << i / 2;
            ASSERT_EQ(out[i + 1], out_s[i]) << rate << " frame " << i / 2;
        }
    }
}

TEST(SpeakerGraph, GoldenDigestAcrossRates) {
    struct Row {
        int32_t rate;
        uint64_t digest;
    };
    const Row rows[] = {
        {32000, 0x121c56d775538af2ull}, {44100, 0x2798988ab776fda6ull},
        {48000, 0xef6a752acef3cce4ull}, {88200, 0x047f1780a1f0617dull},
        {96000, 0xdf819361aa1b4aebull}, {192000, 0x84771c24e3b9877bull},
    };
    for (const Row& r : rows) {
        Spk e = make(r.rate, 2, 480);
        const std::vector<int16_t> in = testsig::music_like(480 * 14, 4048, 26000);
        // The controls change partway through the 14 blocks, so the digest also covers how running
        // state meets new settings. A definition of 0.15 means 0.75 dB, far enough from the
        // default 3 dB to rebuild the shelf.
        const std::vector<int16_t> out =
            testsig::run_blocks(e.get(), spk_surround_pro_in_out, in, 480, [&](int block) {
                if (block == 5) spk_set_space(e.get(), 0.9);
                if (block == 7) spk_set_bass(e.get(), 0.2);
                if (block == 9) spk_set_defintion(e.get(), 0.15);
            });
        // One differing output bit is enough to fail here; the message prints the new digest in
        // hex, in the form the table uses.
        EXPECT_EQ(testsig::digest(out), r.digest)
            << r.rate << std::hex << " 0x" << testsig::digest(out);
    }
}

}  // namespace
