// The stream's interface: configuration, bad arguments, pass-through,
// bypass, idle, reset, and no allocation while processing.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "stream/stream_support.h"
#include "support/gtest_helpers.h"

namespace {

using streamtest::make_stream;

// Creation must return null for a null config or a field out of range. The valid streams after the
// table show that the refusals come from the bad fields and not from the other values used with
// them.
TEST(StreamApi, RejectsBadConfigurations) {
    EXPECT_EQ(quorl_stream_create(nullptr), nullptr);
    struct Case {
        int32_t rate, channels, block, latency_mode;
    };
    // Each row spoils one field of an otherwise valid stereo 48000 Hz setup. A block of 0 is not
    // an error but asks for the default, so the block rows use 15, 8193 and a negative size
    // instead.
    const Case bad[] = {{0, 2, 0, 0},        {-48000, 2, 0, 0}, {48000, 0, 0, 0},
                        {48000, -2, 0, 0},   {48000, 2, 15, 0}, {48000, 2, 8193, 0},
                        {48000, 2, -256, 0}, {48000, 2, 0, 2},  {48000, 2, 0, -1}};
    for (const Case& c : bad)
        EXPECT_EQ(make_stream(c.rate, 1, c.block, c.latency_mode, c.channels), nullptr)
            << c.rate << " " << c.channels << " " << c.block << " " << c.latency_mode;
    QuorlStream* s = make_stream(48000, 1, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(quorl_stream_block_frames(s), QUORL_STREAM_DEFAULT_BLOCK);
    EXPECT_EQ(quorl_stream_latency(s), QUORL_STREAM_DEFAULT_BLOCK);
    EXPECT_EQ(quorl_stream_is_passthrough(s), 0);
    quorl_stream_destroy(s);
    // Both limits are themselves accepted, and the block size is reported back unchanged. In
    // zero-latency mode the reported latency is 0 whatever the block, while the default stream
    // above reports one whole block.
    for (int32_t block : {QUORL_STREAM_MIN_BLOCK, QUORL_STREAM_MAX_BLOCK}) {
        s = make_stream(44100, 0, block, QUORL_STREAM_LATENCY_ZERO);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(quorl_stream_block_frames(s), block);
        EXPECT_EQ(quorl_stream_latency(s), 0);
        quorl_stream_destroy(s);
    }
    quorl_stream_destroy(nullptr);
}

// Every entry point has to survive a null stream, and each refused process call must leave the
// output as it was. The setters draw a line between values that cannot be used, which are refused,
// and finite values out of range, which are accepted.
TEST(StreamApi, RejectsBadCallsAndTouchesNothing) {
    QuorlStream* s = make_stream(48000, 1, 64, 0);
    int16_t pcm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The outputs start at 9, a value found in neither input, so a single sample written by a
    // refused call shows up in the loop below.
    int16_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    float f[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    float fo[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(quorl_stream_process_s16(nullptr, pcm, out, 4), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_process_s16(s, pcm, out, -1), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_process_s16(s, nullptr, out, 4), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_process_s16(s, pcm, nullptr, 4), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_process_f32(nullptr, f, fo, 4), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_process_f32(s, f, fo, -7), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_process_f32(s, nullptr, fo, 4), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_process_f32(s, f, nullptr, 4), QUORL_STREAM_EINVAL);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], 9);
        EXPECT_EQ(fo[i], 9.0f);
    }
    // With zero frames null buffers are allowed: the call returns 0, the number of frames done,
    // and not an error. A host may therefore make an empty call without having buffers at hand.
    EXPECT_EQ(quorl_stream_process_s16(s, nullptr, nullptr, 0), 0);
    EXPECT_EQ(quorl_stream_process_f32(s, nullptr, nullptr, 0), 0);

    // NaN and the infinities are refused by all four numeric setters. Clamping would not help with
    // NaN, since it compares false with both limits.
    const double not_finite[] = {NAN, INFINITY, -INFINITY};
    for (double v : not_finite) {
        EXPECT_EQ(quorl_stream_set_space(s, v), QUORL_STREAM_EINVAL);
        EXPECT_EQ(quorl_stream_set_bass(s, v), QUORL_STREAM_EINVAL);
        EXPECT_EQ(quorl_stream_set_definition(s, v), QUORL_STREAM_EINVAL);
        EXPECT_EQ(quorl_stream_set_input_gain_db(s, v), QUORL_STREAM_EINVAL);
    }
    // The switch takes only 0 and 1; other integers are errors and are not read as true.
    EXPECT_EQ(quorl_stream_set_enabled(s, 2), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_set_enabled(s, -1), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_set_space(s, 7.0), QUORL_STREAM_OK);  // clamped
    EXPECT_EQ(quorl_stream_set_input_gain_db(s, -500.0), QUORL_STREAM_OK);

    EXPECT_EQ(quorl_stream_set_space(nullptr, 0.5), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_set_bass(nullptr, 0.5), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_set_definition(nullptr, 0.5), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_set_input_gain_db(nullptr, 0.0), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_set_engine(nullptr, 1), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_set_enabled(nullptr, 1), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_latency(nullptr), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_block_frames(nullptr), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_is_passthrough(nullptr), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_is_idle(nullptr), QUORL_STREAM_EINVAL);
    EXPECT_EQ(quorl_stream_late_frames(nullptr), QUORL_STREAM_EINVAL);
    // Reset returns nothing, so the only thing to check here is that a null stream does not crash
    // it.
    quorl_stream_reset(nullptr);
    quorl_stream_destroy(s);
}

// Below 32000 Hz or not stereo: copied unchanged (float too, NaN and all),
// no latency, controls accepted.
TEST(StreamApi, PassThroughCopiesUnchanged) {
    struct Case {
        int32_t rate, channels;
    };
    // 31999 is the last rate below the limit. The 48000 Hz rows pass through because of their
    // channel count alone, and the last row fails on both grounds.
    const Case cases[] = {{22050, 2}, {31999, 2}, {48000, 1}, {48000, 6}, {8000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        QuorlStream* s = make_stream(c.rate, 1, 0, 0, c.channels);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(quorl_stream_is_passthrough(s), 1);
        EXPECT_EQ(quorl_stream_latency(s), 0);
        EXPECT_EQ(quorl_stream_set_space(s, 1.0), QUORL_STREAM_OK);
        EXPECT_EQ(quorl_stream_set_engine(s, 0), QUORL_STREAM_OK);
        const int32_t frames = 301;
        const std::vector<int16_t> in = testsig::pcm_noise(frames * c.channels, 11, 32767);
        std::vector<int16_t> out(in.size());
        // The 301 frames go in as 100 and then 201, to show that the copy carries on correctly
        // between calls. Buffer offsets count samples, so the second call starts at 100 times the
        // channel count: sample 600 for six channels.
        EXPECT_EQ(quorl_stream_process_s16(s, in.data(), out.data(), 100), 100);
        EXPECT_EQ(quorl_stream_process_s16(s, in.data() + 100 * c.channels,
                                           out.data() + 100 * c.channels, 201),
                  201);
        EXPECT_EQ(out, in);
        std::vector<float> fin(in.size());
        // Dividing by 1000 and not 32768 gives values up to about 32.8, far outside the usual
        // range of -1 to 1, so any clipping on the way would change them.
        for (size_t i = 0; i < in.size(); ++i) fin[i] = in[i] / 1000.0f;
        fin[3] = NAN;
        fin[4] = INFINITY;
        std::vector<float> fout(fin.size());
        EXPECT_EQ(quorl_stream_process_f32(s, fin.data(), fout.data(), frames), frames);
        // Compared as bytes because NaN is unequal to itself; an element-wise comparison would
        // fail even on a perfect copy.
        EXPECT_EQ(memcmp(fin.data(), fout.data(), fin.size() * sizeof(float)), 0);
        // Idle follows the enabled switch here too. With no latency to run out, switching off
        // makes the stream idle at once, before another call.
        EXPECT_EQ(quorl_stream_is_idle(s), 0);
        EXPECT_EQ(quorl_stream_set_enabled(s, 0), QUORL_STREAM_OK);
        EXPECT_EQ(quorl_stream_is_idle(s), 1);
        quorl_stream_destroy(s);
    }
}

// Off before the first frame: the dry input delayed by the latency, exactly.
TEST(StreamApi, DisabledBeforeFirstFrameIsDelayedDry) {
    for (int32_t mode : {QUORL_STREAM_LATENCY_BLOCK, QUORL_STREAM_LATENCY_ZERO}) {
        QuorlStream* s = make_stream(48000, 1, 128, mode);
        ASSERT_EQ(quorl_stream_set_enabled(s, 0), QUORL_STREAM_OK);
        EXPECT_EQ(quorl_stream_is_idle(s), 1);
        const int32_t latency = quorl_stream_latency(s);
        const std::vector<int16_t> in = streamtest::music(1280, 48000, 2);
        std::vector<int16_t> out(in.size());
        // Block latency must cope with any call size, so it gets random sizes from 0 to 300. Zero
        // latency gets calls of exactly 128 frames, ten whole blocks for the 1280 frames, because
        // an unfinished block would be counted as late.
        streamtest::drive(
            [&](int64_t at, int32_t k) {
                quorl_stream_process_s16(s, in.data() + 2 * at, out.data() + 2 * at, k);
            },
            1280, streamtest::Pattern{"r", mode == 0 ? 0 : 128, 300}, 4);
        // Indexes count samples, two per frame. With a latency of 128 frames the first 256 samples
        // are silence and sample 256 equals input sample 0; with no latency the output equals the
        // input from the start.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i < 2u * latency ? 0 : in[i - 2 * latency]) << i;
        EXPECT_EQ(quorl_stream_is_idle(s), 1);
        quorl_stream_destroy(s);
    }
}

// Turned off while playing: after the crossfade and the latency the stream
// says it is idle, and from then on gives the delayed dry input exactly.
// Turned on again, it is no longer idle.
TEST(StreamApi, IdleAfterTailAndDryFromThenOn) {
    for (int32_t engine : {QUORL_STREAM_ENGINE_HEADPHONE, QUORL_STREAM_ENGINE_SPEAKER}) {
        const int32_t rate = 44100, block = 256;
        QuorlStream* s = make_stream(rate, engine, block, QUORL_STREAM_LATENCY_BLOCK);
        const int64_t frames = rate / 2;
        const std::vector<int16_t> in = streamtest::music(frames, rate, 9);
        std::vector<int16_t> out(in.size());
        const int32_t chunk = 100;
        int64_t idle_at = -1;
        for (int64_t at = 0; at < frames; at += chunk) {
            // 22050 frames do not divide by 100, so the last call is cut to the remaining 50
            // frames.
            const int32_t k = static_cast<int32_t>(std::min<int64_t>(chunk, frames - at));
            // The switch-off point has to be a multiple of the chunk, or this equality would never
            // hold and the effect would stay on.
            if (at == 5000) {
                EXPECT_EQ(quorl_stream_is_idle(s), 0);
                quorl_stream_set_enabled(s, 0);
            }
            quorl_stream_process_s16(s, in.data() + 2 * at, out.data() + 2 * at, k);
            // Records the end of the first call after which the stream says it is idle, so the
            // value is rounded up to a whole chunk. Output from this frame on must be dry.
            if (idle_at < 0 && quorl_stream_is_idle(s)) idle_at = at + k;
        }
        ASSERT_GT(idle_at, 0);
        // The crossfade (30 ms) ends at a block's end, then the latency runs out.
        EXPECT_LE(idle_at, 5000 + static_cast<int64_t>(0.03 * rate) + 3 * block);
        for (int64_t i = 2 * idle_at; i < 2 * frames; ++i)
            ASSERT_EQ(out[i], in[i - 2 * block]) << i;
        quorl_stream_set_enabled(s, 1);
        // Idle has to clear as soon as the setter returns, without waiting for a process call,
        // since a host that skips idle streams might never make one.
        EXPECT_EQ(quorl_stream_is_idle(s), 0);
        quorl_stream_destroy(s);
    }
}

// Reset: as if new with the current settings, even after glides, switches
// and a bypass.
TEST(StreamApi, ResetIsANewStreamWithTheCurrentSettings) {
    const int32_t rate = 48000, block = 256;
    const std::vector<int16_t> in = streamtest::music(40 * block, rate, 21);
    QuorlStream* used = make_stream(rate, 1, block, 0);
    std::vector<int16_t> scratch(in.size());
    // The calls before the reset add up to 3000 + 700 + 900 + 10 = 4610 frames, which is 18 blocks
    // of 256 and 2 frames over. The reset thus meets a partly filled block, only ten frames after
    // the effect was turned on again, and has to drop all of that.
    quorl_stream_process_s16(used, in.data(), scratch.data(), 3000);
    quorl_stream_set_space(used, 0.9);
    quorl_stream_set_definition(used, 0.05);
    quorl_stream_set_bass(used, 0.2);
    quorl_stream_set_engine(used, 0);
    quorl_stream_set_input_gain_db(used, -6.0);
    quorl_stream_process_s16(used, in.data(), scratch.data(), 700);
    quorl_stream_set_enabled(used, 0);
    quorl_stream_process_s16(used, in.data(), scratch.data(), 900);
    quorl_stream_set_enabled(used, 1);
    quorl_stream_process_s16(used, in.data(), scratch.data(), 10);
    quorl_stream_reset(used);
    EXPECT_EQ(quorl_stream_late_frames(used), 0);

    // Created directly with engine 0, the one the used stream had switched to. Its setters run
    // before the first frame and so apply without a glide; the reset stream must start in the same
    // way for the outputs to match bit for bit.
    QuorlStream* fresh = make_stream(rate, 0, block, 0);
    quorl_stream_set_space(fresh, 0.9);
    quorl_stream_set_definition(fresh, 0.05);
    quorl_stream_set_bass(fresh, 0.2);
    quorl_stream_set_input_gain_db(fresh, -6.0);
    std::vector<int16_t> a(in.size()), b(in.size());
    quorl_stream_process_s16(used, in.data(), a.data(), 40 * block);
    quorl_stream_process_s16(fresh, in.data(), b.data(), 40 * block);
    EXPECT_EQ(a, b);
    quorl_stream_destroy(used);
    quorl_stream_destroy(fresh);
}

// Construction: every allocation failure gives null and leaks nothing.
TEST(StreamApi, CreateSurvivesEveryAllocationFailure) {
    // The two rates take different paths through creation: 22050 Hz gives a pass-through stream,
    // 48000 Hz one with an engine.
    for (int32_t rate : {22050, 48000}) {
        const long calls = sweep_allocation_failures(
            [&] { return make_stream(rate, 1, 0, 0); },
            [](QuorlStream* s) { quorl_stream_destroy(s); }, report_alloc_failure);
        // A sweep that met no allocation would prove nothing, so the count must be positive.
        EXPECT_GT(calls, 0);
    }
}

// Processing, setters, switches, bypass, reset and queries allocate nothing.
TEST(StreamApi, NothingAllocatedWhileProcessing) {
    for (int32_t mode : {QUORL_STREAM_LATENCY_BLOCK, QUORL_STREAM_LATENCY_ZERO}) {
        QuorlStream* s = make_stream(96000, 1, 128, mode);
        const std::vector<int16_t> in = streamtest::music(30000, 96000, 1);
        std::vector<int16_t> out(in.size());
        std::vector<float> fin(in.size()), fout(in.size());
        for (size_t i = 0; i < in.size(); ++i) fin[i] = in[i] / 32768.0f;
        // Counting starts only after the stream and all the vectors exist, because their own
        // allocations are expected.
        alloc_hook::begin(0);
        testsig::Rng r(5);
        int64_t at = 0;
        for (int step = 0; at < 29000; ++step) {
            // Sizes run from 0 to 599. A call starts below frame 29000, so it ends at 29598 at the
            // latest, inside the 30000-frame buffers.
            const int32_t k = static_cast<int32_t>(r.next() % 600);
            if (at + k > 30000) break;
            // Nine is odd while the sample format alternates with every step, so each control
            // meets both formats: step 0 sets space before a 16-bit call, step 9 before a float
            // call. The last two cases change nothing and let audio run on.
            switch (step % 9) {
                case 0:
                    quorl_stream_set_space(s, (r.next() % 100) / 99.0);
                    break;
                case 1:
                    quorl_stream_set_bass(s, (r.next() % 100) / 99.0);
                    break;
                case 2:
                    quorl_stream_set_definition(s, (r.next() % 100) / 99.0);
                    break;
                case 3:
                    quorl_stream_set_engine(s, static_cast<int32_t>(r.next() % 2));
                    break;
                case 4:
                    quorl_stream_set_enabled(s, static_cast<int32_t>(r.next() % 2));
                    break;
                case 5:
                    quorl_stream_set_input_gain_db(s, -20.0 + (r.next() % 30));
                    // Gives whole steps from -20 to +9 dB, so both cuts and boosts are covered.
                    break;
                case 6:
                    // Only about one in eight of these turns resets, which leaves time for glides
                    // and crossfades to overlap in between.
                    if (r.next() % 8 == 0) quorl_stream_reset(s);
                    break;
                default:
                    break;
            }
            if (step % 2)
                quorl_stream_process_f32(s, fin.data() + 2 * at, fout.data() + 2 * at, k);
            else
                quorl_stream_process_s16(s, in.data() + 2 * at, out.data() + 2 * at, k);
            (void)quorl_stream_is_idle(s);
            at += k;
        }
        // Counting has to stop before the check, which may allocate memory of its own when it
        // reports.
        const alloc_hook::Report report = alloc_hook::end();
        EXPECT_EQ(report.calls, 0);
        quorl_stream_destroy(s);
    }
}

}  // namespace

namespace {

// Root mean square of the samples from `from` up to but not including `to`. The indexes count
// interleaved samples, so both channels enter one figure. The range must not be empty, or the
// division is by zero.
double rms(const std::vector<int16_t>& v, size_t from, size_t to) {
    double e = 0.0;
    for (size_t i = from; i < to; ++i) e += static_cast<double>(v[i]) * v[i];
    return sqrt(e / static_cast<double>(to - from));
}

// A change made while playing arrives: some 150 ms later the output's level
// is that of a stream set that way from the start.
TEST(StreamApi, ChangesWhilePlayingArrive) {
    using Action = void (*)(QuorlStream*, bool);
    struct Case {
        const char* name;
        // Called with false it sets the old value, with true the new one. The lambdas in the table
        // capture nothing, which is what lets them convert to this plain function pointer.
        Action act;
    };
    const Case cases[] = {
        {"space", [](QuorlStream* s, bool now) { quorl_stream_set_space(s, now ? 1.0 : 0.0); }},
        {"bass", [](QuorlStream* s, bool now) { quorl_stream_set_bass(s, now ? 1.0 : 0.0); }},
        {"definition",
         [](QuorlStream* s, bool now) { quorl_stream_set_definition(s, now ? 1.0 : 0.0); }},
        {"engine", [](QuorlStream* s, bool now) { quorl_stream_set_engine(s, now ? 0 : 1); }},
        {"gain", [](QuorlStream* s, bool now) { quorl_stream_set_input_gain_db(s, now ? -9 : 0); }},
        {"enabled", [](QuorlStream* s, bool now) { quorl_stream_set_enabled(s, now ? 0 : 1); }},
    };
    const int32_t rate = 48000;
    const std::vector<int16_t> in = streamtest::music(rate / 2, rate, 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuorlStream* changed = make_stream(rate, 1, 256, 0);
        QuorlStream* held = make_stream(rate, 1, 256, 0);
        // Both setters run before the first frame: one stream starts at the old value, the other
        // has the new value throughout and serves as the reference.
        c.act(changed, false);
        c.act(held, true);
        std::vector<int16_t> a(in.size()), b(in.size());
        const int32_t at = rate / 10;
        quorl_stream_process_s16(changed, in.data(), a.data(), at);
        c.act(changed, true);
        quorl_stream_process_s16(changed, in.data() + 2 * at, a.data() + 2 * at, rate / 2 - at);
        quorl_stream_process_s16(held, in.data(), b.data(), rate / 2);
        // At 48000 Hz this is frame 4800 + 12000 = 16800, or sample 33600, which leaves 7200
        // frames (150 ms) to average over.
        const size_t from = 2 * static_cast<size_t>(at + rate / 4);  // 250 ms after the change
        const double ratio_db = 20.0 * log10(rms(a, from, a.size()) / rms(b, from, b.size()));
        // 0.05 dB is about 0.6 percent in amplitude. Levels are compared and not samples, since a
        // stream changed midway may carry a different filter state from one that held the value
        // throughout.
        EXPECT_LT(fabs(ratio_db), 0.05);
        quorl_stream_destroy(changed);
        quorl_stream_destroy(held);
    }
}

}  // namespace
