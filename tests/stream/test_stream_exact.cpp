// With controls held constant the stream's 16-bit output is the block
// entry's output on whole internal blocks, delayed by the reported latency,
// bit for bit, whatever the call sizes.
#include <gtest/gtest.h>
#include <string.h>

#include <tuple>

#include "stream/stream_support.h"

namespace {

using streamtest::Pattern;
using streamtest::Settings;

const Pattern kPatterns[] = {
    {"block", -1, 0},  // the internal block (filled in per case)
    {"one", 1, 0},    {"seven", 7, 0}, {"large", 4096, 0}, {"random", 0, 700},
};
const int32_t kRates[] = {22050, 32000, 44100, 48000, 96000, 192000};
const int32_t kEngines[] = {QUORL_STREAM_ENGINE_HEADPHONE, QUORL_STREAM_ENGINE_SPEAKER};

// Runs `in` (whole blocks) through a block-latency stream with `pattern`,
// in place when asked, and compares with the library.
void check_exact(int32_t rate, int32_t engine, int32_t block, Pattern pattern,
                 const Settings& settings, bool in_place, uint64_t seed) {
    if (pattern.size < 0) pattern.size = block;
    const int64_t frames = 6 * static_cast<int64_t>(block);
    const std::vector<int16_t> in = streamtest::music(frames, rate, seed);
    QuorlStream* st = streamtest::make_stream(rate, engine, block, QUORL_STREAM_LATENCY_BLOCK);
    ASSERT_NE(st, nullptr);
    streamtest::apply(st, settings);
    const bool pass = rate < 32000;
    ASSERT_EQ(quorl_stream_is_passthrough(st), pass ? 1 : 0);
    const int32_t latency = quorl_stream_latency(st);
    ASSERT_EQ(latency, pass ? 0 : block);
    // Input followed by `latency` frames of silence to flush the last block.
    std::vector<int16_t> padded(in);
    padded.resize(in.size() + 2 * static_cast<size_t>(latency), 0);
    std::vector<int16_t> out(padded.size(), 0x5555);
    if (in_place) out = padded;
    streamtest::drive(
        [&](int64_t at, int32_t k) {
            const int16_t* src = in_place ? out.data() + 2 * at : padded.data() + 2 * at;
            ASSERT_EQ(quorl_stream_process_s16(st, src, out.data() + 2 * at, k), k);
            ASSERT_EQ(quorl_stream_latency(st), latency);
        },
        static_cast<int64_t>(padded.size() / 2), pattern, seed);
    quorl_stream_destroy(st);
    const std::vector<int16_t> ref =
        pass ? in : streamtest::reference(in, rate, engine, block, settings);
    for (int32_t i = 0; i < 2 * latency; ++i) ASSERT_EQ(out[i], 0) << "sample " << i;
    ASSERT_EQ(memcmp(out.data() + 2 * latency, ref.data(), ref.size() * sizeof(int16_t)), 0);
}

class StreamExact : public ::testing::TestWithParam<std::tuple<int, int32_t, int32_t>> {};

TEST_P(StreamExact, MatchesBlockEntryDelayedByLatency) {
    const Pattern pattern = kPatterns[std::get<0>(GetParam())];
    const int32_t rate = std::get<1>(GetParam());
    const int32_t engine = std::get<2>(GetParam());
    check_exact(rate, engine, QUORL_STREAM_DEFAULT_BLOCK, pattern, Settings{false, 0, 0, 0},
                pattern.size == 7, static_cast<uint64_t>(rate) + engine);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamExact,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::ValuesIn(kRates),
                                            ::testing::ValuesIn(kEngines)),
                         [](const ::testing::TestParamInfo<StreamExact::ParamType>& info) {
                             return std::string(kPatterns[std::get<0>(info.param)].name) + "_" +
                                    std::to_string(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) == QUORL_STREAM_ENGINE_HEADPHONE
                                         ? "_headphone"
                                         : "_speaker");
                         });

// Controls set before the first frame take effect at once: the stream is
// the library with the same setters called before its first block. Other
// block sizes too.
TEST(StreamExact, SettersBeforeFirstFrameAndOtherBlocks) {
    struct Case {
        int32_t rate, engine, block;
        Settings settings;
    };
    const Case cases[] = {
        {48000, QUORL_STREAM_ENGINE_HEADPHONE, 256, {true, 0.9, 0.2, 0.1}},
        {48000, QUORL_STREAM_ENGINE_SPEAKER, 256, {true, 0.9, 0.2, 0.1}},
        {44100, QUORL_STREAM_ENGINE_HEADPHONE, 16, {true, 0.0, 1.0, 1.0}},
        {44100, QUORL_STREAM_ENGINE_SPEAKER, 100, {true, 1.0, 0.0, 0.0}},
        {96000, QUORL_STREAM_ENGINE_HEADPHONE, 1024, {true, 0.3, 0.7, 0.52}},
        {32000, QUORL_STREAM_ENGINE_SPEAKER, 333, {true, 0.5, 0.5, 0.61}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.rate << " Hz, engine " << c.engine << ", block " << c.block);
        check_exact(c.rate, c.engine, c.block, Pattern{"random", 0, 3 * c.block}, c.settings, true,
                    7);
    }
}

// Zero-latency streams called with whole multiples of the block: no delay,
// nothing late.
TEST(StreamExact, ZeroLatencyWholeBlocks) {
    for (int32_t engine : kEngines) {
        const int32_t rate = 48000, block = 128;
        const std::vector<int16_t> in = streamtest::music(8 * block, rate, 3);
        QuorlStream* st = streamtest::make_stream(rate, engine, block, QUORL_STREAM_LATENCY_ZERO);
        ASSERT_EQ(quorl_stream_latency(st), 0);
        std::vector<int16_t> out(in.size());
        const int32_t calls[] = {block, 3 * block, 0, 2 * block, block, block};
        int64_t at = 0;
        for (int32_t k : calls) {
            ASSERT_EQ(quorl_stream_process_s16(st, in.data() + 2 * at, out.data() + 2 * at, k), k);
            at += k;
        }
        EXPECT_EQ(quorl_stream_late_frames(st), 0);
        quorl_stream_destroy(st);
        EXPECT_EQ(out, streamtest::reference(in, rate, engine, block, Settings{false, 0, 0, 0}));
    }
}

// A zero-latency stream called with a count that leaves a block unfinished
// sends those frames out dry and counts them; whole blocks after that are
// exact again.
TEST(StreamExact, ZeroLatencyLateFramesGoOutDry) {
    const int32_t rate = 44100, block = 64;
    const std::vector<int16_t> in = streamtest::music(6 * block, rate, 5);
    QuorlStream* st = streamtest::make_stream(rate, QUORL_STREAM_ENGINE_SPEAKER, block,
                                              QUORL_STREAM_LATENCY_ZERO);
    std::vector<int16_t> out(in.size());
    const int32_t calls[] = {block, 10, block - 10, 30, 2 * block - 30, block, block};
    int64_t at = 0;
    for (int32_t k : calls) {
        ASSERT_EQ(quorl_stream_process_s16(st, in.data() + 2 * at, out.data() + 2 * at, k), k);
        at += k;
    }
    EXPECT_EQ(quorl_stream_late_frames(st), 40);
    EXPECT_EQ(quorl_stream_latency(st), 0);
    quorl_stream_destroy(st);
    const std::vector<int16_t> ref = streamtest::reference(in, rate, QUORL_STREAM_ENGINE_SPEAKER,
                                                           block, Settings{false, 0, 0, 0});
    for (int64_t i = 0; i < 2 * 6 * block; ++i) {
        const int64_t frame = i / 2;
        const bool dry = (frame >= block && frame < block + 10) ||
                         (frame >= 2 * block && frame < 2 * block + 30);
        ASSERT_EQ(out[i], dry ? in[i] : ref[i]) << "sample " << i;
    }
}

}  // namespace

namespace {

// The engine chosen, and the effect turned off and on again, before the
// first frame: at once, exactly.
TEST(StreamExact, EngineAndBypassBeforeFirstFrame) {
    const int32_t rate = 48000, block = 128;
    const std::vector<int16_t> in = streamtest::music(6 * block, rate, 8);
    for (int32_t engine : {QUORL_STREAM_ENGINE_HEADPHONE, QUORL_STREAM_ENGINE_SPEAKER}) {
        QuorlStream* s =
            streamtest::make_stream(rate, engine == 1 ? 0 : 1, block, QUORL_STREAM_LATENCY_ZERO);
        quorl_stream_set_space(s, 0.25);
        quorl_stream_set_bass(s, 0.3);
        quorl_stream_set_definition(s, 0.7);
        quorl_stream_set_engine(s, engine);
        quorl_stream_set_enabled(s, 0);
        quorl_stream_set_enabled(s, 1);
        std::vector<int16_t> out(in.size());
        quorl_stream_process_s16(s, in.data(), out.data(), 6 * block);
        quorl_stream_destroy(s);
        EXPECT_EQ(out, streamtest::reference(in, rate, engine, block,
                                             streamtest::Settings{true, 0.25, 0.3, 0.7}))
            << engine;
    }
}

}  // namespace

namespace {

// A change while playing runs a copy of the engine's state with the new
// value from the block after the call: once the crossfade is over, the
// stream is bit for bit the library with the setter called before that
// block (space and bass are gains; a redesigned definition shelf keeps its
// state here, while the library starts a new one from zero).
TEST(StreamExact, AfterAChangeTheLibraryWithTheSetterAtThatBlock) {
    struct Case {
        int32_t rate, engine, block;
        bool bass;
        double from, to;
    };
    const Case cases[] = {
        {48000, QUORL_STREAM_ENGINE_HEADPHONE, 256, false, 0.2, 0.9},
        {48000, QUORL_STREAM_ENGINE_SPEAKER, 256, false, 0.9, 0.1},
        {44100, QUORL_STREAM_ENGINE_HEADPHONE, 64, true, 0.0, 1.0},
        {96000, QUORL_STREAM_ENGINE_SPEAKER, 512, true, 0.7, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, engine " << c.engine);
        const int32_t blocks = (c.rate / 2) / c.block;  // half a second
        const int32_t at_block = blocks / 4;
        const std::vector<int16_t> in = streamtest::music(blocks * c.block, c.rate, 4);
        QuorlStream* s = streamtest::make_stream(c.rate, c.engine, c.block, 0);
        EffectHandle* h = process_init(nullptr, c.rate, 2, c.block, c.engine);
        auto set_stream = c.bass ? quorl_stream_set_bass : quorl_stream_set_space;
        auto set_library = c.bass ? set_bass : set_space;
        set_stream(s, c.from);
        set_library(h, c.from);
        std::vector<int16_t> out(in.size() + 2 * c.block), ref(in.size());
        for (int32_t b = 0; b < blocks; ++b) {
            if (b == at_block) {
                set_stream(s, c.to);
                set_library(h, c.to);
            }
            const size_t at = 2 * static_cast<size_t>(b) * c.block;
            quorl_stream_process_s16(s, in.data() + at, out.data() + at, c.block);
            surround_pro_in_out(h, in.data() + at, ref.data() + at, 2 * c.block);
        }
        quorl_stream_destroy(s);
        process_exit(h);
        // 50 ms unheard, 30 ms crossfade, then exact (output runs a block late).
        const int32_t done_block = at_block + (c.rate * 8 / 100 + c.block - 1) / c.block + 1;
        for (size_t i = 2 * static_cast<size_t>(done_block + 1) * c.block; i < in.size(); ++i)
            ASSERT_EQ(out[i], ref[i - 2 * c.block]) << "sample " << i;
        // Before the change too.
        for (size_t i = 2 * static_cast<size_t>(c.block);
             i < 2 * static_cast<size_t>(at_block + 1) * c.block; ++i)
            ASSERT_EQ(out[i], ref[i - 2 * c.block]) << "sample " << i;
    }
}

}  // namespace
