// The engines' block graphs against their plain reference forms, bit for
// bit, across rates, block sizes and control movements.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/engine_runner.h"
#include "support/reference_graphs.h"

namespace {

// One run: the sample rate and the block length, which is also the frame length given to init.
struct Case {
    int32_t rate, frames;
};
const Case kCases[] = {{32000, 1},   {44100, 7},    {48000, 256}, {48000, 480},
                       {88200, 100}, {96000, 1024}, {192000, 33}};

// The engine's functions come in as pointers, so one body serves both engine types. Entry and
// reference share a signature and can be run by the same block runner.
template <typename Engine>
void compare(Engine* (*init)(Engine*, int32_t, int32_t, int32_t), void (*exit)(Engine*),
             void (*entry)(Engine*, const int16_t*, int16_t*, int32_t),
             void (*reference)(Engine*, const int16_t*, int16_t*, int32_t),
             void (*space)(Engine*, double), void (*bass)(Engine*, double),
             void (*definition)(Engine*, double)) {
    for (const Case& c : kCases) {
        Engine* a = init(nullptr, c.rate, 2, c.frames);
        Engine* b = init(nullptr, c.rate, 2, c.frames);
        ASSERT_TRUE(a && b);
        // At least 4096 frames and at least six blocks: 1024-frame blocks need 6144. The controls
        // first move at blocks 2, 3 and 4, so six blocks reach all three.
        const size_t frames = std::max<size_t>(4096, 6 * static_cast<size_t>(c.frames));
        const std::vector<int16_t> in = testsig::music_like(frames, c.rate + c.frames, 30000);
        // The values depend on the block number alone, so both engines get identical movements.
        // Block 17, for example, sets space to 0.6 and bass to 0.13 together, while definition
        // rests.
        auto controls = [&](Engine* e) {
            return [e, space, bass, definition](int block) {
                if (block % 5 == 2) space(e, 0.1 * (block % 11));
                if (block % 7 == 3) bass(e, 0.13 * (block % 8));
                if (block % 6 == 4) definition(e, 0.09 * (block % 12));
            };
        };
        const std::vector<int16_t> expect =
            testsig::run_blocks(a, reference, in, c.frames, controls(a));
        const std::vector<int16_t> got = testsig::run_blocks(b, entry, in, c.frames, controls(b));
        EXPECT_EQ(got, expect) << c.rate << " Hz, " << c.frames << " frames";
        exit(a);
        exit(b);
    }
}

TEST(GraphReference, HeadphoneMatchesBitForBit) {
    compare(headp_process_init, headp_process_exit, headp_surround_pro_in_out,
            refgraph::headphone_in_out, headp_set_space, headp_set_bass, headp_set_defintion);
}

TEST(GraphReference, SpeakerMatchesBitForBit) {
    compare(spk_process_init, spk_process_exit, spk_surround_pro_in_out, refgraph::speaker_in_out,
            spk_set_space, spk_set_bass, spk_set_defintion);
}

}  // namespace
