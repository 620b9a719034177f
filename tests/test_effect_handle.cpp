// The public entry points: engine selection by mode, pass-through streams,
// framing of unusual counts, and construction failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <limits>
#include <memory>
#include <vector>

#include "api/effect_handle.h"
#include "headphone/headphone_engine.h"
#include "quorl_surround.h"
#include "speaker/speaker_engine.h"
#include "support/engine_runner.h"
#include "support/gtest_helpers.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

// Drives both engines through the common handle and compares samples bit for bit. Most checks
// build two or more streams from the same input, vary one thing such as the mode, the host's
// rounding or the way a buffer is cut up, and demand equal output, so no stored reference data is
// needed. The runners change the three controls at block 3, which makes one run cover both the
// default and the changed settings. Handles live in a unique_ptr whose deleter is process_exit, so
// a failed assertion still releases them. The parameterised suite at the end repeats the count and
// buffer checks for modes 1 and 0.
struct HandleDeleter {
    void operator()(EffectHandle* h) const { process_exit(h); }
};
using Handle = std::unique_ptr<EffectHandle, HandleDeleter>;

// A failed process_init yields an empty Handle, and unique_ptr skips its deleter then. Tests that
// go on to use the handle therefore assert on it first where a failure is worth reporting.
Handle make(int32_t rate, int32_t channels, int32_t frames, int32_t mode) {
    return Handle(process_init(nullptr, rate, channels, frames, mode));
}

// The block number and the three values must stay the same as in run_engine below: the mode test
// compares the two outputs sample by sample, so a change made to one only would show up as a false
// mismatch.
std::vector<int16_t> run_handle(EffectHandle* h, const std::vector<int16_t>& in, int32_t frames) {
    return testsig::run_blocks(h, surround_pro_in_out, in, frames, [&](int block) {
        if (block == 3) {
            set_space(h, 0.2);
            set_bass(h, 0.8);
            set_defintion(h, 0.1);
        }
    });
}

// The same run without the handle: the engine's own functions come in as pointers, so one body
// serves both engine types. The result is what the handle must reproduce for the matching mode.
template <typename Engine>
std::vector<int16_t> run_engine(Engine* e,
                                void (*entry)(Engine*, const int16_t*, int16_t*, int32_t),
                                void (*space)(Engine*, double), void (*bass)(Engine*, double),
                                void (*definition)(Engine*, double), const std::vector<int16_t>& in,
                                int32_t frames) {
    return testsig::run_blocks(e, entry, in, frames, [&](int block) {
        if (block == 3) {
            space(e, 0.2);
            bass(e, 0.8);
            definition(e, 0.1);
        }
    });
}

TEST(EffectHandle, ModeOneSelectsTheHeadphoneEngineAndEveryOtherModeTheSpeaker) {
    // Six blocks of 128 frames: blocks 0 to 2 run on the default controls, 3 to 5 on the changed
    // ones, so the setters are checked for going to the right engine as well as the process call.
    const std::vector<int16_t> in = testsig::music_like(128 * 6, 31, 20000);
    HeadphoneEngine* hp = headp_process_init(nullptr, 48000, 2, 128);
    SpeakerEngine* sp = spk_process_init(nullptr, 48000, 2, 128);
    const std::vector<int16_t> headphone =
        run_engine(hp, headp_surround_pro_in_out, headp_set_space, headp_set_bass,
                   headp_set_defintion, in, 128);
    const std::vector<int16_t> speaker = run_engine(sp, spk_surround_pro_in_out, spk_set_space,
                                                    spk_set_bass, spk_set_defintion, in, 128);
    headp_process_exit(hp);
    spk_process_exit(sp);
    // Without this difference the loop below would prove nothing, as either engine would satisfy
    // each mode.
    ASSERT_NE(headphone, speaker);
    // Mode 1 is the only value that means headphone; 0, larger values and negatives down to the
    // smallest int32_t must all land on the speaker engine.
    for (int32_t mode : {1, 0, 2, 7, -1, std::numeric_limits<int32_t>::min()}) {
        Handle h = make(48000, 2, 128, mode);
        ASSERT_TRUE(h);
        EXPECT_EQ(run_handle(h.get(), in, 128), mode == 1 ? headphone : speaker) << "mode " << mode;
    }
}

// The six operation fields hold the selected engine's exported entry points
// themselves, in the record's order.
TEST(EffectHandle, OperationFieldsAreTheEngineEntryPoints) {
    using Fn = void (*)();
    struct Row {
        int32_t mode;
        // Entries run init, process, exit, space, bass, definition. The fields array below lists
        // the handle's members in the same order, since the two are compared index by index. The
        // casts to one function type serve comparison only; nothing is called through them.
        Fn ops[6];
    };
    const Row rows[] = {
        {1,
         {reinterpret_cast<Fn>(&headp_process_init),
          reinterpret_cast<Fn>(&headp_surround_pro_in_out),
          reinterpret_cast<Fn>(&headp_process_exit), reinterpret_cast<Fn>(&headp_set_space),
          reinterpret_cast<Fn>(&headp_set_bass), reinterpret_cast<Fn>(&headp_set_defintion)}},
        {0,
         {reinterpret_cast<Fn>(&spk_process_init), reinterpret_cast<Fn>(&spk_surround_pro_in_out),
          reinterpret_cast<Fn>(&spk_process_exit), reinterpret_cast<Fn>(&spk_set_space),
          reinterpret_cast<Fn>(&spk_set_bass), reinterpret_cast<Fn>(&spk_set_defintion)}},
    };
    for (const Row& r : rows) {
        Handle h = make(48000, 2, 256, r.mode);
        ASSERT_TRUE(h);
        const Fn fields[6] = {
            reinterpret_cast<Fn>(h->op_init),     reinterpret_cast<Fn>(h->op_process),
            reinterpret_cast<Fn>(h->op_exit),     reinterpret_cast<Fn>(h->op_set_space),
            reinterpret_cast<Fn>(h->op_set_bass), reinterpret_cast<Fn>(h->op_set_defintion)};
        EXPECT_EQ(h->mode, r.mode);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(fields[k], r.ops[k]) << "mode " << r.mode << " field " << k;
    }
}

TEST(EffectHandle, UnsupportedStreamsPassThrough) {
    struct Row {
        int32_t rate, channels, mode;
    };
    // Each mode is tried once with a rate of 22050 and once with a single channel, so either cause
    // alone has to bring about the pass-through.
    for (const Row& r : {Row{22050, 2, 1}, Row{48000, 1, 1}, Row{22050, 2, 0}, Row{48000, 1, 3}}) {
        Handle h = make(r.rate, r.channels, 64, r.mode);
        ASSERT_TRUE(h);
        // 389 samples in blocks of 128 (2 x 64) make three full blocks and a tail of 5, so an odd,
        // short last call is copied through as well. The control changes at block 3 must not alter
        // the samples either.
        const std::vector<int16_t> in = testsig::pcm_noise(128 * 3 + 5, 1, 32767);
        EXPECT_EQ(run_handle(h.get(), in, 64), in) << r.rate << "/" << r.channels;
        // The 9s are a marker: a count of 0 or -2 must write nothing in a pass-through stream, so
        // they have to survive both calls.
        std::vector<int16_t> out(4, 9);
        surround_pro_in_out(h.get(), in.data(), out.data(), 0);
        surround_pro_in_out(h.get(), in.data(), out.data(), -2);
        EXPECT_EQ(out, std::vector<int16_t>(4, 9));
    }
}

TEST(EffectHandle, NullAndFailedConstruction) {
    process_exit(nullptr);
    EXPECT_EQ(process_init(nullptr, 48000, 2, 0, 1), nullptr);
    EXPECT_EQ(process_init(nullptr, 48000, 2, -256, 0), nullptr);
    for (int32_t mode : {1, 0}) {
        // The sweep makes allocations fail in the course of construction. The lower bound of 10
        // guards the test itself, for a sweep that ended after a few calls would otherwise pass
        // without having reached the engine's inner parts.
        const long calls =
            sweep_allocation_failures([&] { return process_init(nullptr, 44100, 2, 256, mode); },
                                      process_exit, report_alloc_failure);
        EXPECT_GT(calls, 10) << mode;
    }
}

TEST(EffectHandle, SetterBeforeTheFirstBlockActsOnIt) {
    const std::vector<int16_t> in = testsig::music_like(256, 37, 20000);
    for (int32_t mode : {1, 0}) {
        // Two fresh instances differ only in the space setting, and a single block is compared. A
        // setter that took hold one block late would leave the outputs equal and fail here.
        Handle plain = make(48000, 2, 256, mode), set = make(48000, 2, 256, mode);
        set_space(set.get(), 0.0);
        std::vector<int16_t> a(512), b(512);
        surround_pro_in_out(plain.get(), in.data(), a.data(), 512);
        surround_pro_in_out(set.get(), in.data(), b.data(), 512);
        EXPECT_NE(a, b) << mode;
    }
}

// A host running with another rounding mode or with flush-to-zero set gets
// the same bits: construction, controls and blocks run in the standard mode.
TEST(EffectHandle, HostFloatingPointModeDoesNotLeakIn) {
    const std::vector<int16_t> in = testsig::music_like(96 * 6, 59, 24000);
    for (int32_t mode : {1, 0}) {
        // The reference is built and run before the rounding mode is touched, so it stands for the
        // host's default state.
        Handle plain = make(96000, 2, 96, mode);
        const std::vector<int16_t> expect = run_handle(plain.get(), in, 96);
        for (int rounding : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
            ASSERT_EQ(std::fesetround(rounding), 0);
#if defined(__x86_64__) || defined(__SSE2__)
            // Read after fesetround, so on x86-64 the saved value already contains the new
            // rounding bits. Writing it back later clears the two flush bits but leaves the
            // rounding mode for the fegetround check.
            const unsigned int saved = _mm_getcsr();
            _mm_setcsr(saved | 0x8040u);  // flush-to-zero and denormals-are-zero
#endif
            // Built only now, under the altered mode, because filter design at construction could
            // pick up the host's rounding just as the blocks could.
            Handle h = make(96000, 2, 96, mode);
            const std::vector<int16_t> got = run_handle(h.get(), in, 96);
#if defined(__x86_64__) || defined(__SSE2__)
            // The whole register is compared, so its sticky exception flags have to come back
            // unchanged too, not just the rounding and flush bits.
            EXPECT_EQ(_mm_getcsr(), saved | 0x8040u) << "the host's mode is restored";
            _mm_setcsr(saved);
#endif
            EXPECT_EQ(std::fegetround(), rounding);
            // Nearest is set again before the next pass, since the second mode's reference run
            // must also start from the default rounding.
            std::fesetround(FE_TONEAREST);
            EXPECT_EQ(got, expect) << "mode " << mode << ", rounding " << rounding;
        }
    }
}

// A huge but finite control value is taken as it is and may overflow the
// signal; the stream must come back once the control is sane again, exactly
// as a fresh instance would sound from that block on.
TEST(EffectHandle, StreamRecoversFromAnOverflowingSetting) {
    const int32_t frames = 128;
    const std::vector<int16_t> in = testsig::music_like(frames * 12, 61, 20000);
    for (int32_t mode : {1, 0}) {
        Handle h = make(48000, 2, frames, mode);
        // This instance never sees the first four blocks. Its filters and envelopes start from
        // their initial state at block 4, which makes equality a strict demand: the other stream
        // must have dropped what the overflow left behind, not merely have become finite again.
        Handle fresh = make(48000, 2, frames, mode);
        std::vector<int16_t> out(2 * frames), expect(2 * frames);
        set_bass(h.get(), 70.0);  // 10^35: finite, and far beyond the float range once applied
        // With 10^35 as a factor, a sample of 20000 becomes 2 x 10^39, past the float limit of
        // about 3.4 x 10^38. The output of these blocks is not checked.
        for (int b = 0; b < 4; ++b)
            surround_pro_in_out(h.get(), in.data() + 2 * frames * b, out.data(), 2 * frames);
        set_bass(h.get(), 0.3);
        set_bass(fresh.get(), 0.3);
        for (int b = 4; b < 12; ++b) {
            surround_pro_in_out(h.get(), in.data() + 2 * frames * b, out.data(), 2 * frames);
            surround_pro_in_out(fresh.get(), in.data() + 2 * frames * b, expect.data(), 2 * frames);
            ASSERT_EQ(out, expect) << "mode " << mode << ", block " << b;
        }
        // Two silent streams would also compare equal, so the last block must contain some signal.
        EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](int16_t s) { return s != 0; }));
    }
}

// Counts outside the 2 x frame_length contract: everything stays within
// the caller's buffers (exact-size vectors, checked by the sanitizers).
class BlockCounts : public ::testing::TestWithParam<int32_t> {};

TEST_P(BlockCounts, InPlaceAndOddAndShortCounts) {
    const int32_t mode = GetParam();
    const int32_t frames = 64;
    // In place equals separate buffers.
    {
        Handle a = make(48000, 2, frames, mode), b = make(48000, 2, frames, mode);
        std::vector<int16_t> in = testsig::music_like(frames, 41, 20000), out(in.size()), io = in;
        surround_pro_in_out(a.get(), in.data(), out.data(), 2 * frames);
        surround_pro_in_out(b.get(), io.data(), io.data(), 2 * frames);
        EXPECT_EQ(out, io);
    }
    // An odd count: the last frame's right input is taken as 0 and only its
    // left output is written. Same as an even block with a zero appended.
    {
        Handle a = make(48000, 2, frames, mode), b = make(48000, 2, frames, mode);
        // 21 samples are ten whole frames and one left sample, far below the 128 of a full block,
        // so the short count and the odd count are tested together.
        std::vector<int16_t> in = testsig::pcm_noise(2 * 10 + 1, 43, 20000);
        std::vector<int16_t> out(in.size());
        surround_pro_in_out(a.get(), in.data(), out.data(), static_cast<int32_t>(in.size()));
        std::vector<int16_t> padded = in;
        padded.push_back(0);
        std::vector<int16_t> out_padded(padded.size());
        surround_pro_in_out(b.get(), padded.data(), out_padded.data(),
                            static_cast<int32_t>(padded.size()));
        // Only the 21 samples of the odd run are compared; the padded run's last right sample has
        // no counterpart.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), out_padded.begin()));
    }
    // A zero or negative count advances the engine by one block.
    {
        Handle a = make(48000, 2, frames, mode), b = make(48000, 2, frames, mode);
        std::vector<int16_t> in = testsig::music_like(frames, 47, 20000), silence(2 * frames, 0);
        std::vector<int16_t> out_a(in.size()), out_b(in.size()), scratch(in.size());
        // Gives both engines the same non-silent history first. The silent block at the end then
        // brings out what they still hold of it, so a state left different by the counts 0 and -1
        // would show. The null buffers require that neither call touches them.
        surround_pro_in_out(a.get(), in.data(), scratch.data(), 2 * frames);
        surround_pro_in_out(b.get(), in.data(), scratch.data(), 2 * frames);
        surround_pro_in_out(a.get(), nullptr, nullptr, 0);
        surround_pro_in_out(b.get(), nullptr, nullptr, -1);
        surround_pro_in_out(a.get(), silence.data(), out_a.data(), 2 * frames);
        surround_pro_in_out(b.get(), silence.data(), out_b.data(), 2 * frames);
        EXPECT_EQ(out_a, out_b);
    }
}

TEST_P(BlockCounts, OversizedCountRunsAsConsecutiveBlocks) {
    const int32_t mode = GetParam();
    const int32_t frames = 48;
    const std::vector<int16_t> in = testsig::music_like(frames * 5 + 7, 53, 20000);
    Handle whole = make(44100, 2, frames, mode), pieces = make(44100, 2, frames, mode);
    // The input has 2 x (48 x 5 + 7) = 494 samples, so 493 are processed: five blocks of 96 and a
    // tail of 13, that is six frames and a lone left sample.
    std::vector<int16_t> out(in.size() - 1);  // an odd count as well
    // One call takes the whole stream, where the second instance below gets it block by block.
    // Equality means that the engine's state carries over inside the long call just as it does
    // between calls.
    surround_pro_in_out(whole.get(), in.data(), out.data(), static_cast<int32_t>(out.size()));
    std::vector<int16_t> in_odd(in.begin(), in.end() - 1);
    const std::vector<int16_t> expect =
        testsig::run_blocks(pieces.get(), surround_pro_in_out, in_odd, frames);
    EXPECT_EQ(out, expect);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, BlockCounts, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                             // The string becomes part of the test's name, so it has to be unique
                             // within the suite and free of spaces and punctuation.
                             return i.param == 1 ? std::string("headphone")
                                                 : std::string("speaker");
                         });

}  // namespace
