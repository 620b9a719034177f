// Changes while audio plays do not click: on a steady 1 kHz tone at
// -20 dBFS the energy above 8 kHz in any 20 ms window from the change to
// 150 ms after it (warm-up and crossfade included) exceeds the larger of the
// two steady states in the same window by at most 3 dB.
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "stream/click_measure.h"

namespace {

using streamtest::ClickRun;
using Action = std::function<void(QuorlStream*)>;

// One transition to measure. The old setting is applied before the first frame, the new one while
// the tone plays; each also serves alone for a steady run.
struct Change {
    const char* name;
    Action old_setting, new_setting;
};

// The value is captured by copy, so the returned action stays valid after this call ends. The
// other makers below work the same way.
Action space(double v) {
    return [v](QuorlStream* s) { quorl_stream_set_space(s, v); };
}
Action bass(double v) {
    return [v](QuorlStream* s) { quorl_stream_set_bass(s, v); };
}
Action definition(double v) {
    return [v](QuorlStream* s) { quorl_stream_set_definition(s, v); };
}
Action engine(int32_t v) {
    return [v](QuorlStream* s) { quorl_stream_set_engine(s, v); };
}
Action enabled(int32_t v) {
    return [v](QuorlStream* s) { quorl_stream_set_enabled(s, v); };
}
Action gain(double db) {
    return [db](QuorlStream* s) { quorl_stream_set_input_gain_db(s, db); };
}

// The worst excess in dB over the steady states of one change.
double worst_excess(const ClickRun& run, const Change& c) {
    const int64_t frames = run.rate / 2;
    // Rounded down to a whole block, as the measuring run expects: at 44100 Hz with blocks of
    // 1024, 11025 becomes 10 * 1024 = 10240.
    const int64_t at = (run.rate / 4 / run.block) * run.block;
    // 20 ms windows moved by 5 ms, so they overlap by three quarters and a click split by one
    // window's edge falls whole into another.
    const int64_t window = run.rate / 50, step = run.rate / 200;
    // All three runs use the same tone and length, so equal frame numbers can be compared
    // directly. The first two pass no change and hold their setting to the end.
    const auto held_old = streamtest::hf_energy(run, frames, at, c.old_setting, nullptr);
    const auto held_new = streamtest::hf_energy(run, frames, at, c.new_setting, nullptr);
    const auto changed = streamtest::hf_energy(run, frames, at, c.old_setting, c.new_setting);
    double worst = -1e9;
    // The last window starts 145 ms after the change and ends at 165 ms, well inside the half
    // second that was run.
    for (int j = 0; j < 30; ++j) {
        const int64_t start = at + j * step;  // the change is heard a block later at the soonest
        const double steady = fmax(streamtest::window_sum(held_old, start, window),
                                   streamtest::window_sum(held_new, start, window));
        const double e = streamtest::window_sum(changed, start, window);
        // The small constant keeps the logarithm finite when a window holds no energy. Equal
        // energies give 0 dB; twice the steady energy gives 3.01 dB, just over the limit.
        worst = fmax(worst, 10.0 * log10((e + 1e-12) / (steady + 1e-12)));
    }
    return worst;
}

class StreamClicks : public ::testing::TestWithParam<ClickRun> {};

TEST_P(StreamClicks, NoChangeClicks) {
    const ClickRun run = GetParam();
    const int32_t other = run.engine == QUORL_STREAM_ENGINE_HEADPHONE
                              ? QUORL_STREAM_ENGINE_SPEAKER
                              : QUORL_STREAM_ENGINE_HEADPHONE;
    const Change changes[] = {
        {"space_0_to_1", space(0), space(1)},
        {"space_1_to_0", space(1), space(0)},
        {"bass_0_to_1", bass(0), bass(1)},
        {"bass_1_to_0", bass(1), bass(0)},
        {"definition_0_to_1", definition(0), definition(1)},
        {"definition_1_to_0", definition(1), definition(0)},
        {"engine_switch", engine(run.engine), engine(other)},
        {"disable", enabled(1), enabled(0)},
        {"enable", enabled(0), enabled(1)},
        {"input_gain_0_to_-20_dB", gain(0), gain(-20)},
        {"input_gain_-20_to_0_dB", gain(-20), gain(0)},
    };
    // A failed expectation does not stop the loop, so every change is measured and its figure
    // recorded with the test's results.
    for (const Change& c : changes) {
        const double excess = worst_excess(run, c);
        char text[32];
        snprintf(text, sizeof text, "%+.2f dB", excess);
        RecordProperty(c.name, text);
        EXPECT_LE(excess, 3.0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamClicks,
    ::testing::Values(ClickRun{48000, 256, QUORL_STREAM_ENGINE_HEADPHONE, false},
                      ClickRun{48000, 256, QUORL_STREAM_ENGINE_SPEAKER, false},
                      ClickRun{44100, 1024, QUORL_STREAM_ENGINE_SPEAKER, false},
                      ClickRun{32000, 16, QUORL_STREAM_ENGINE_HEADPHONE, false},
                      ClickRun{48000, 256, QUORL_STREAM_ENGINE_HEADPHONE, true},
                      ClickRun{48000, 256, QUORL_STREAM_ENGINE_SPEAKER, true}),
    [](const ::testing::TestParamInfo<ClickRun>& info) {
        // Test names must be unique and hold only letters, digits and underscores; the first row
        // becomes 48000_block256_headphone_pcm.
        return std::to_string(info.param.rate) + "_block" + std::to_string(info.param.block) +
               (info.param.engine == QUORL_STREAM_ENGINE_HEADPHONE ? "_headphone" : "_speaker") +
               (info.param.use_float ? "_float" : "_pcm");
    });

}  // namespace
