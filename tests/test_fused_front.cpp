// The graphs' fused passes against the plain kernels they replace, run in
// the block's floating-point mode: the headphone front (input gain,
// highpass, mid and side sections, recombination), the band sum with the
// crossed comb and the reflections' low-pass, the tone chain with its
// mixing, and the speaker front (equalising cascade, mid and side, side
// section, recombination). Outputs and every record's state bit for bit,
// over consecutive blocks (the recursions continue across calls), for odd
// lengths and n = 1, on loud noise and on signals in the subnormal range.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/float_mode.h"
#include "delay/delay_line.h"
#include "headphone/band_sum.h"
#include "headphone/front_pass.h"
#include "headphone/headphone_engine.h"
#include "headphone/reflection_bank.h"
#include "headphone/tone_chain.h"
#include "kernels/crossover_split.h"
#include "kernels/iir_kernels.h"
#include "kernels/mix_kernels.h"
#include "kernels/skewed_cascade.h"
#include "speaker/speaker_engine.h"
#include "speaker/speaker_front.h"
#include "support/fused_cases.h"
#include "support/signals.h"

namespace {

using fused::at_lengths;
using fused::Case;
using fused::kLengths;
using fused::kWidths;
using fused::Width;
using fused::width_name;

// Compares bits, so NaN patterns and the sign of zero count as well. Both vectors must hold at
// least n floats; a marker kept at index n is left out and checked separately by the callers.
bool same(const std::vector<float>& a, const std::vector<float>& b, size_t n) {
    return memcmp(a.data(), b.data(), n * sizeof(float)) == 0;
}

// Compares 2 * order floats, so 16 bytes for an order-2 record. The order is read from a alone,
// which relies on both records coming from engines set up alike.
bool same_state(const IirFilter* a, const IirFilter* b) {
    return memcmp(a->state, b->state, 2 * static_cast<size_t>(a->order) * sizeof(float)) == 0;
}

// Two engines built with the same arguments, so that they start from equal coefficients and
// states. In the checks below ref runs the reference sequence and got the pass under test; each
// keeps its own filter and delay memory from block to block. The destructor releases both, also
// when an ASSERT leaves the check early.
struct Engines {
    HeadphoneEngine* ref;
    HeadphoneEngine* got;
    Engines(int32_t rate, int32_t n)
        : ref(headp_process_init(nullptr, rate, 2, n)),
          got(headp_process_init(nullptr, rate, 2, n)) {}
    ~Engines() {
        headp_process_exit(ref);
        headp_process_exit(got);
    }
};

// ---- the front ----

// With `staged`, the fused loop gets its staging room (filled with garbage
// that must not leak into any output).
void check_front(const Case& c, bool staged, Width w) {
    const int32_t rate = c.rate, n = c.n, blocks = c.blocks;
    const float amplitude = c.amplitude;
    const uint64_t seed = c.seed;
    Engines e(rate, n);
    ASSERT_TRUE(e.ref && e.got);
    const size_t sn = static_cast<size_t>(n);
    // The input is new for each block while the engines live on, so an error in a stored state
    // also shows in the outputs of later blocks.
    for (int blk = 0; blk < blocks; ++blk) {
        const std::vector<float> l0 = testsig::noise(sn, seed * 3 + blk, amplitude);
        const std::vector<float> r0 = testsig::noise(sn, seed * 5 + blk, amplitude);
        std::vector<float> rl = l0, rr = r0, t3(sn), t4(sn), t5(sn), t6(sn), bass(sn), m(sn), s(sn);
        {
            // The mode object lives only to the end of these braces and covers the plain kernels.
            // The fused call further down is made outside them, with no mode object of the test's
            // around it.
            const sur::BlockFloatMode mode;
            HeadphoneEngine* r = e.ref;
            headp_mul_neon(rl.data(), t3.data(), rr.data(), t4.data(), r->input_gain, n);
            // The highpass writes to t5 and t6 because the next step still needs the gained input
            // in t3 and t4, to which it adds the filtered signal.
            iir_filter_twochan(r->highpass_60, t3.data(), t5.data(), t4.data(), t6.data());
            headp_add_neon(t5.data(), t3.data(), t6.data(), t4.data(), n);
            sur::mid_side_sections(r->lowpass_300, r->shelf_200, r->peak_7000, r->side_peak,
                                   t3.data(), t4.data(), bass.data(), m.data(), s.data(), n);
            // Recombination overwrites rl and rr, which until here held the raw input, so the
            // final pair sits where the in-place fused pass leaves its own.
            headp_mul_add_neon(m.data(), rl.data(), s.data(), rr.data(), r->mid_gain, r->space_gain,
                               n);
        }
        // The input pair and the bass plane get one float more than the block, each with a
        // different marker value, to catch writes past n.
        std::vector<float> gl = l0, gr = r0, gb(sn + 1, 7.0f);
        gl.push_back(5.0f);
        gr.push_back(6.0f);
        HeadphoneEngine* g = e.got;
        // Four floats per frame, so 1024 for a block of 256. A NaN read before it is overwritten
        // would spread through the arithmetic and break the comparison with the reference.
        std::vector<float> stage(4 * sn, std::nanf(""));
        (w == Width::narrow ? sur::front_sections_narrow : sur::front_sections)(
            g->highpass_60, g->lowpass_300, g->shelf_200, g->peak_7000, g->side_peak, g->input_gain,
            g->mid_gain, g->space_gain, gl.data(), gr.data(), gb.data(), n,
            staged ? stage.data() : nullptr);
        ASSERT_TRUE(same(rl, gl, sn)) << n << " " << blk;
        ASSERT_TRUE(same(rr, gr, sn)) << n << " " << blk;
        ASSERT_TRUE(same(bass, gb, sn)) << n << " " << blk;
        EXPECT_EQ(gl[sn], 5.0f);
        EXPECT_EQ(gr[sn], 6.0f);
        EXPECT_EQ(gb[sn], 7.0f);
        // Both arrays list the records in the same order, so the index in a failure message names
        // the record: 2 is shelf_200.
        const IirFilter* const a[5] = {e.ref->highpass_60, e.ref->lowpass_300, e.ref->shelf_200,
                                       e.ref->peak_7000, e.ref->side_peak};
        const IirFilter* const b[5] = {e.got->highpass_60, e.got->lowpass_300, e.got->shelf_200,
                                       e.got->peak_7000, e.got->side_peak};
        for (int k = 0; k < 5; ++k) ASSERT_TRUE(same_state(a[k], b[k])) << "record " << k;
    }
}

TEST(FusedFront, MatchesThePlainKernels) {
    // A case reads rate, frames, blocks, amplitude, seed. The base case has 0 frames as a slot for
    // the lengths in kLengths; the rows after it are complete cases of their own.
    const std::vector<Case> cases =
        at_lengths(Case{48000, 0, 4, 20000.0f, 100}, kLengths,
                   {{96000, 33, 4, 30000.0f, 9}, {44100, 256, 3, 1.0f, 10}});
    for (Width w : kWidths)
        for (bool staged : {false, true}) {
            SCOPED_TRACE(std::string(width_name(w)) + (staged ? ", staged" : ", direct"));
            for (const Case& c : cases) check_front(c, staged, w);
        }
}

TEST(FusedFront, SubnormalsFlushLikeTheBlock) {
    // All three amplitudes lie below the smallest normal float, about 1.18e-38. With n = 1 the
    // recursion advances one frame per call, so six blocks test nothing but the state handed from
    // call to call.
    const Case cases[] = {
        {48000, 256, 6, 1e-38f, 11}, {44100, 7, 6, 1e-40f, 12}, {48000, 1, 6, 3e-39f, 13}};
    for (Width w : kWidths)
        for (bool staged : {false, true})
            for (const Case& c : cases) check_front(c, staged, w);
}

// ---- the band sum and the reflections' low-pass ----

void check_band_sum(const Case& c) {
    const int32_t rate = c.rate, n = c.n, blocks = c.blocks;
    const float amplitude = c.amplitude;
    const uint64_t seed = c.seed;
    Engines e(rate, n);
    ASSERT_TRUE(e.ref && e.got);
    const size_t sn = static_cast<size_t>(n);
    for (int blk = 0; blk < blocks; ++blk) {
        // Six planes, a left and right pair for each band, in the order low, mid, high. The seeds
        // step by 13 per block and by 1 per plane, so planes do not repeat within a run: seed 23
        // gives 161 to 166 for block 0 and 174 to 179 for block 1.
        std::vector<std::vector<float>> p;
        for (int k = 0; k < 6; ++k)
            p.push_back(testsig::noise(sn, seed * 7 + blk * 13 + k, amplitude));
        // p stays untouched, so that the high planes can later be compared with what was passed
        // in.
        std::vector<std::vector<float>> r = p, g = p;
        {
            const sur::BlockFloatMode mode;
            // The comb works in place on the middle pair and has to run before the sum, which
            // takes that pair as input.
            xt_delay_filter(e.ref->crossfeed_delay, r[2].data(), r[3].data(), n);
            headp_add3_neon(r[0].data(), r[1].data(), r[2].data(), r[3].data(), r[4].data(),
                            r[5].data(), n);
            // The low-pass puts its output in planes 2 and 3, so it must follow the sum, which
            // still needs the mid band held there.
            iir_filter_twochan(e.ref->lowpass_5500, r[4].data(), r[2].data(), r[5].data(),
                               r[3].data());
        }
        for (auto& v : g) v.push_back(9.0f);
        sur::band_sum_lowpass(e.got->crossfeed_delay, e.got->lowpass_5500, g[0].data(), g[1].data(),
                              g[2].data(), g[3].data(), g[4].data(), g[5].data(), n);
        for (int k = 0; k < 4; ++k) {
            ASSERT_TRUE(same(r[k], g[k], sn)) << n << " " << blk << " plane " << k;
            EXPECT_EQ(g[k][sn], 9.0f);
        }
        // The pass may only read the high pair. The reference for this check is the original input
        // p, not r.
        for (int k = 4; k < 6; ++k) ASSERT_TRUE(same(p[k], g[k], sn)) << "high plane written";
        ASSERT_TRUE(same_state(e.ref->lowpass_5500, e.got->lowpass_5500));
        const DelayLine* a = e.ref->crossfeed_delay;
        const DelayLine* b = e.got->crossfeed_delay;
        // Position and memory belong together: equal buffers with different positions would give
        // different output from the next block on. Two floats are compared for each unit of
        // length.
        ASSERT_EQ(a->position, b->position);
        ASSERT_EQ(0,
                  memcmp(a->buffer, b->buffer, 2 * static_cast<size_t>(a->length) * sizeof(float)));
    }
}

TEST(FusedBandSum, MatchesCombAdd3AndLowpass) {
    for (const Case& c : at_lengths(Case{48000, 0, 5, 20000.0f, 200}, kLengths,
                                    {{96000, 100, 4, 20000.0f, 21}, {192000, 31, 4, 20000.0f, 22}}))
        check_band_sum(c);
}

TEST(FusedBandSum, SubnormalMaterial) {
    for (const Case& c : {Case{48000, 256, 5, 1e-38f, 23}, Case{44100, 5, 5, 1e-40f, 24}})
        check_band_sum(c);
}

// The crossover and the band sum in one pass against crossover_split then
// band_sum_lowpass; with comb_ms, on a comb of that length in both engines
// instead of their own.
void check_crossover_band_sum(const Case& cs, Width w, float comb_ms = 0.0f) {
    const int32_t rate = cs.rate, n = cs.n, blocks = cs.blocks;
    const float amplitude = cs.amplitude;
    const uint64_t seed = cs.seed;
    Engines e(rate, n);
    ASSERT_TRUE(e.ref && e.got);
    // The replacement goes into both engines before the first block, with the same length and
    // gain, so both combs start alike. A comb_ms of 0 leaves the engines' own combs in place.
    if (comb_ms > 0.0f)
        for (HeadphoneEngine* h : {e.ref, e.got}) {
            delay_free(h->crossfeed_delay);
            h->crossfeed_delay = delay_init(nullptr, comb_ms, 0.63095737f, rate);
            ASSERT_TRUE(h->crossfeed_delay);
        }
    const size_t sn = static_cast<size_t>(n);
    for (int blk = 0; blk < blocks; ++blk) {
        const std::vector<float> l = testsig::noise(sn, seed * 3 + blk, amplitude);
        const std::vector<float> r = testsig::noise(sn, seed * 5 + blk, amplitude);
        // Six planes of n floats lie end to end here. The pass under test is expected to fill only
        // the first four; the 7.0 in have shows whether it touched the others.
        std::vector<float> want(6 * sn), have(6 * sn, 7.0f);
        {
            const sur::BlockFloatMode mode;
            HeadphoneEngine* f = e.ref;
            sur::crossover_split(f->band_low, f->band_mid, f->band_high, false, l.data(), r.data(),
                                 want.data(), n);
            // Runs in place on the planes the split has just filled. The reference is itself a
            // fused pass, which check_band_sum compares with the plain kernels, so when both tests
            // fail, that one is the place to start.
            sur::band_sum_lowpass(f->crossfeed_delay, f->lowpass_5500, want.data(),
                                  want.data() + sn, want.data() + 2 * sn, want.data() + 3 * sn,
                                  want.data() + 4 * sn, want.data() + 5 * sn, n);
        }
        HeadphoneEngine* g = e.got;
        (w == Width::narrow ? sur::crossover_band_sum_narrow : sur::crossover_band_sum)(
            g->band_low, g->band_mid, g->band_high, g->crossfeed_delay, g->lowpass_5500, l.data(),
            r.data(), have.data(), n);
        ASSERT_EQ(0, memcmp(want.data(), have.data(), 4 * sn * sizeof(float)))
            << rate << " Hz, n " << n << ", block " << blk << ", " << width_name(w);
        // The split form stores the high band in planes 4 and 5, while the single pass must leave
        // that room alone. For n = 256 these are floats 1024 to 1535.
        for (size_t i = 4 * sn; i < 6 * sn; ++i) ASSERT_EQ(7.0f, have[i]) << "high pair written";
        const IirFilter* const a[4] = {e.ref->band_low, e.ref->band_mid, e.ref->band_high,
                                       e.ref->lowpass_5500};
        const IirFilter* const b[4] = {e.got->band_low, e.got->band_mid, e.got->band_high,
                                       e.got->lowpass_5500};
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(same_state(a[k], b[k])) << "record " << k;
        const DelayLine* c = e.ref->crossfeed_delay;
        const DelayLine* d = e.got->crossfeed_delay;
        ASSERT_EQ(c->position, d->position);
        ASSERT_EQ(0,
                  memcmp(c->buffer, d->buffer, 2 * static_cast<size_t>(c->length) * sizeof(float)));
    }
}

TEST(FusedCrossoverBandSum, MatchesSplitThenBandSum) {
    const std::vector<Case> cases =
        at_lengths(Case{48000, 0, 5, 20000.0f, 400}, kLengths,
                   {{44100, 100, 4, 30000.0f, 41}, {32000, 256, 4, 1e-38f, 42}});  // and subnormal
    for (Width w : kWidths)
        for (const Case& c : cases) check_crossover_band_sum(c, w);
}

// Combs from one frame to longer than a block, which the passes may run in
// other ways than the engine's own short one.
TEST(FusedCrossoverBandSum, CombsOfOtherLengths) {
    const std::vector<Case> cases = {{48000, 256, 4, 20000.0f, 43},
                                     {48000, 57, 6, 20000.0f, 44},
                                     {44100, 1, 5, 20000.0f, 45}};
    // At 48000 Hz these lengths come to about 1, 62, 67 and 336 frames. Against a block of 256 the
    // last is longer than the whole block, and against a block of 57 the two middle ones are
    // slightly longer as well.
    for (float ms : {0.02f, 1.3f, 1.4f, 7.0f})
        for (Width w : kWidths)
            for (const Case& c : cases) {
                SCOPED_TRACE(std::to_string(ms) + " ms");
                check_crossover_band_sum(c, w, ms);
            }
}

// The front and the crossover band sum in one loop (where the processor
// has eight-lane vectors) against front_sections then crossover_band_sum:
// the bass plane, the four planes, every record's state and the comb's
// memory; the input pair only read.
void check_front_band_sum(const Case& cs) {
    const int32_t rate = cs.rate, n = cs.n, blocks = cs.blocks;
    Engines e(rate, n);
    ASSERT_TRUE(e.ref && e.got);
    const size_t sn = static_cast<size_t>(n);
    for (int blk = 0; blk < blocks; ++blk) {
        const std::vector<float> l = testsig::noise(sn, cs.seed * 3 + blk, cs.amplitude);
        const std::vector<float> r = testsig::noise(sn, cs.seed * 5 + blk, cs.amplitude);
        std::vector<float> rl = l, rr = r, want(4 * sn), want_bass(sn);
        // The reference is the pair of separate passes, each compared with its own reference
        // earlier in this file. front_sections works in place, so it gets the copies rl and rr,
        // and its output feeds the crossover.
        HeadphoneEngine* f = e.ref;
        sur::front_sections(f->highpass_60, f->lowpass_300, f->shelf_200, f->peak_7000,
                            f->side_peak, f->input_gain, f->mid_gain, f->space_gain, rl.data(),
                            rr.data(), want_bass.data(), n);
        std::vector<float> six(6 * sn);
        sur::crossover_band_sum(f->band_low, f->band_mid, f->band_high, f->crossfeed_delay,
                                f->lowpass_5500, rl.data(), rr.data(), six.data(), n);
        // Planes 4 and 5 of six are left out, since the combined pass has no room for them: have
        // holds four planes and one marker.
        memcpy(want.data(), six.data(), 4 * sn * sizeof(float));
        std::vector<float> gl = l, gr = r, have(4 * sn + 1, 7.0f), bass(sn + 1, 8.0f);
        HeadphoneEngine* g = e.got;
        // The pass reports by its return value whether it did the work. A refusal is accepted only
        // where wide_lanes() is false, and the output must then still hold its fill value. The
        // check ends there, because the got engine has not been advanced and later blocks could
        // not match.
        if (!sur::front_band_sum(g->highpass_60, g->lowpass_300, g->shelf_200, g->peak_7000,
                                 g->side_peak, g->input_gain, g->mid_gain, g->space_gain, gl.data(),
                                 gr.data(), bass.data(), g->band_low, g->band_mid, g->band_high,
                                 g->crossfeed_delay, g->lowpass_5500, have.data(), n)) {
            ASSERT_FALSE(sur::wide_lanes()) << "the eight-lane form declined a block";
            ASSERT_EQ(7.0f, have[0]);
            return;
        }
        ASSERT_TRUE(same(want, have, 4 * sn)) << rate << " Hz, n " << n << ", block " << blk;
        ASSERT_TRUE(same(want_bass, bass, sn)) << rate << " Hz, n " << n << ", block " << blk;
        EXPECT_EQ(7.0f, have[4 * sn]);
        EXPECT_EQ(8.0f, bass[sn]);
        // The separate front overwrites its input with the result, but here the pair must come
        // back unchanged, so gl and gr are compared with the original noise.
        ASSERT_TRUE(same(l, gl, sn) && same(r, gr, sn)) << "input pair written";
        // The five records of the front come first, then the three crossover bands, then the
        // low-pass: an index of 5 to 7 in a failure message points to the crossover.
        const IirFilter* const a[9] = {f->highpass_60, f->lowpass_300, f->shelf_200,
                                       f->peak_7000,   f->side_peak,   f->band_low,
                                       f->band_mid,    f->band_high,   f->lowpass_5500};
        const IirFilter* const b[9] = {g->highpass_60, g->lowpass_300, g->shelf_200,
                                       g->peak_7000,   g->side_peak,   g->band_low,
                                       g->band_mid,    g->band_high,   g->lowpass_5500};
        for (int k = 0; k < 9; ++k) ASSERT_TRUE(same_state(a[k], b[k])) << "record " << k;
        const DelayLine* c = f->crossfeed_delay;
        const DelayLine* d = g->crossfeed_delay;
        ASSERT_EQ(c->position, d->position);
        ASSERT_EQ(0,
                  memcmp(c->buffer, d->buffer, 2 * static_cast<size_t>(c->length) * sizeof(float)));
    }
}

TEST(FusedFrontBandSum, MatchesFrontThenCrossoverBandSum) {
    const std::vector<Case> cases = at_lengths(
        Case{48000, 0, 5, 20000.0f, 500}, kLengths,
        {{44100, 9, 6, 30000.0f, 51}, {48000, 10, 6, 30000.0f, 52}, {32000, 256, 4, 1e-38f, 53}});
    for (const Case& c : cases) check_front_band_sum(c);
}

// ---- the tone chain ----

void check_tone(const Case& cs, int count, Width w) {
    const int32_t rate = cs.rate, n = cs.n, blocks = cs.blocks;
    const float amplitude = cs.amplitude;
    const uint64_t seed = cs.seed;
    Engines e(rate, n);
    ASSERT_TRUE(e.ref && e.got);
    // Takes the first count records, so 3 gives shelf_300_a, definition_shelf and shelf_300_b.
    // With 0 the list is empty and only the mixing remains. A count above eight would make resize
    // append null pointers, so callers must stay within the list.
    auto sections = [count](HeadphoneEngine* x) {
        std::vector<IirFilter*> s = {x->shelf_300_a, x->definition_shelf, x->shelf_300_b,
                                     x->shelf_1500,  x->shelf_300_c,      x->shelf_800,
                                     x->highpass_60, x->lowpass_300};
        s.resize(static_cast<size_t>(count));
        return s;
    };
    const std::vector<IirFilter*> rs = sections(e.ref), gs = sections(e.got);
    const size_t sn = static_cast<size_t>(n);
    // The reflection gain is read once from ref and passed to both sides; bg is a fixed value
    // chosen here, not taken from the engine.
    const float rg = e.ref->reflection_gain, bg = 0.37f;
    for (int blk = 0; blk < blocks; ++blk) {
        const std::vector<float> a = testsig::noise(sn, seed * 3 + blk, amplitude);
        const std::vector<float> b = testsig::noise(sn, seed * 5 + blk, amplitude);
        const std::vector<float> ra = testsig::noise(sn, seed * 7 + blk, amplitude);
        const std::vector<float> rb = testsig::noise(sn, seed * 11 + blk, amplitude);
        const std::vector<float> c = testsig::noise(sn, seed * 13 + blk, amplitude);
        std::vector<float> xa = a, xb = b;
        {
            const sur::BlockFloatMode mode;
            // The order matters: the reflections are mixed in before the cascade and so are
            // filtered with the signal, while c is added after it and stays unfiltered.
            headp_mul_add2_neon(ra.data(), xa.data(), rb.data(), xb.data(), rg, n);
            sur::cascade_twochan(rs.data(), count, xa.data(), xb.data(), xa.data(), xb.data(), n);
            headp_mul_add3_neon(xa.data(), xb.data(), c.data(), 0.21f, bg, n);
        }
        // The fused pass works in place on ya and yb, which start from the same a and b as the
        // reference. ra, rb and c are shared because they are const.
        std::vector<float> ya = a, yb = b;
        ya.push_back(1.0f);
        yb.push_back(2.0f);
        (w == Width::narrow ? sur::tone_chain_narrow : sur::tone_chain)(
            gs.data(), count, ya.data(), yb.data(), ra.data(), rb.data(), rg, c.data(), 0.21f, bg,
            n);
        ASSERT_TRUE(same(xa, ya, sn)) << n << " " << count << " " << blk << " " << width_name(w);
        ASSERT_TRUE(same(xb, yb, sn)) << n << " " << count << " " << blk << " " << width_name(w);
        EXPECT_EQ(ya[sn], 1.0f);
        EXPECT_EQ(yb[sn], 2.0f);
        for (int k = 0; k < count; ++k) ASSERT_TRUE(same_state(rs[k], gs[k])) << "section " << k;
    }
}

TEST(FusedTone, MatchesMulAddCascadeMulAdd) {
    for (Width w : kWidths)
        for (int count = 0; count <= 8; ++count)
            for (const Case& c :
                 at_lengths(Case{48000, 0, 3, 20000.0f, 300u + 17u * count}, kLengths))
                check_tone(c, count, w);
}

// With the bass harmonics formed in the pass: against harmonic_generation
// into a plane, then the plain sequence.
void check_tone_harmonics(const Case& cs, int count, bool staged, Width w) {
    const int32_t rate = cs.rate, n = cs.n, blocks = cs.blocks;
    const float amplitude = cs.amplitude;
    const uint64_t seed = cs.seed;
    Engines e(rate, n);
    ASSERT_TRUE(e.ref && e.got);
    // As in check_tone, but the list has seven records, so count must not exceed 7.
    auto sections = [count](HeadphoneEngine* x) {
        std::vector<IirFilter*> s = {x->shelf_300_a, x->definition_shelf, x->shelf_300_b,
                                     x->shelf_1500,  x->shelf_300_c,      x->shelf_800,
                                     x->highpass_60};
        s.resize(static_cast<size_t>(count));
        return s;
    };
    const std::vector<IirFilter*> rs = sections(e.ref), gs = sections(e.got);
    const size_t sn = static_cast<size_t>(n);
    const float rg = e.ref->reflection_gain, bg = 0.53f;
    for (int blk = 0; blk < blocks; ++blk) {
        const std::vector<float> a = testsig::noise(sn, seed * 3 + blk, amplitude);
        const std::vector<float> b = testsig::noise(sn, seed * 5 + blk, amplitude);
        const std::vector<float> ra = testsig::noise(sn, seed * 7 + blk, amplitude);
        const std::vector<float> rb = testsig::noise(sn, seed * 11 + blk, amplitude);
        // Bursts and silences, so the envelope both rises and falls.
        std::vector<float> bass = testsig::noise(sn, seed * 13 + blk, amplitude);
        // Frames 5 to 9 of every 15 are scaled by 1e-3, so an amplitude of 20000 drops to 20
        // there. Blocks of five frames or fewer have no quiet stretch.
        for (size_t i = 0; i < sn; ++i)
            if ((i / 5) % 3 == 1) bass[i] *= 1e-3f;
        std::vector<float> xa = a, xb = b, h(sn);
        {
            const sur::BlockFloatMode mode;
            // The generator fills the whole plane h first, and the last mixing step uses it where
            // check_tone uses c. The fused pass gets bass itself plus a scratch plane.
            harmonic_generation(e.ref->harmonics, bass.data(), h.data());
            headp_mul_add2_neon(ra.data(), xa.data(), rb.data(), xb.data(), rg, n);
            sur::cascade_twochan(rs.data(), count, xa.data(), xb.data(), xa.data(), xb.data(), n);
            headp_mul_add3_neon(xa.data(), xb.data(), h.data(), 0.21f, bg, n);
        }
        // scratch has room for one plane and stage for three, each with a marker float behind it.
        // The stage marker is checked in unstaged runs too, where the pass receives a null pointer
        // instead.
        std::vector<float> ya = a, yb = b, scratch(sn + 1, 4.0f), stage(3 * sn + 1, 8.0f);
        ya.push_back(1.0f);
        yb.push_back(2.0f);
        (w == Width::narrow ? sur::tone_chain_harmonics_narrow : sur::tone_chain_harmonics)(
            gs.data(), count, ya.data(), yb.data(), ra.data(), rb.data(), rg, e.got->harmonics,
            bass.data(), scratch.data(), 0.21f, bg, n, staged ? stage.data() : nullptr);
        EXPECT_EQ(stage[3 * sn], 8.0f);
        ASSERT_TRUE(same(xa, ya, sn)) << n << " " << count << " " << blk << " " << width_name(w);
        ASSERT_TRUE(same(xb, yb, sn)) << n << " " << count << " " << blk;
        EXPECT_EQ(ya[sn], 1.0f);
        EXPECT_EQ(yb[sn], 2.0f);
        EXPECT_EQ(scratch[sn], 4.0f);
        // The envelope is the generator's memory between blocks. It is compared as bits, like the
        // filter states, so that a tiny difference is found here before it can show up in later
        // output.
        ASSERT_EQ(0,
                  memcmp(&e.ref->harmonics->envelope, &e.got->harmonics->envelope, sizeof(float)));
        for (int k = 0; k < count; ++k) ASSERT_TRUE(same_state(rs[k], gs[k])) << "section " << k;
    }
}

TEST(FusedTone, WithHarmonicsMatchesGeneratorAndPlainSequence) {
    const Case extra[] = {
        {96000, 100, 4, 30000.0f, 41}, {48000, 256, 5, 1e-38f, 42}, {44100, 5, 5, 1e-40f, 43}};
    for (Width w : kWidths) {
        // Fewer counts than in the test without harmonics: none, one, an odd few, six, and the
        // full list of seven.
        for (int count : {0, 1, 3, 6, 7})
            for (const Case& c :
                 at_lengths(Case{48000, 0, 3, 20000.0f, 400u + 19u * count}, kLengths))
                check_tone_harmonics(c, count, false, w);
        for (const Case& c : extra) check_tone_harmonics(c, 6, false, w);
    }
}

// With staging room, as the engine passes it (the eight-lane form stages
// its inputs and outputs there).
TEST(FusedTone, WithHarmonicsAndStagingMatchesPlainSequence) {
    const std::vector<Case> cases = at_lengths(
        Case{48000, 0, 3, 20000.0f, 500}, kLengths,
        {{96000, 100, 4, 30000.0f, 51}, {48000, 256, 5, 1e-38f, 52}, {44100, 5, 5, 1e-40f, 53}});
    for (Width w : kWidths)
        for (const Case& c : cases) check_tone_harmonics(c, 6, true, w);
}

// Blocks longer than the pass's chunk of steps, so that the cascade runs on
// across chunk boundaries.
TEST(FusedTone, LongBlocks) {
    // Both lengths go through all three forms: the plain third plane, harmonics without staging
    // room, and harmonics with it. More than one block is run, so the state left after the last
    // chunk is tested as the start of the next call.
    const Case rows[] = {{48000, 600, 3, 20000.0f, 61}, {44100, 1000, 2, 30000.0f, 62}};
    for (Width w : kWidths)
        for (const Case& c : rows) {
            check_tone(c, 6, w);
            check_tone_harmonics(c, 6, false, w);
            check_tone_harmonics(c, 6, true, w);
        }
}

TEST(FusedTone, SubnormalMaterial) {
    // Pairs a case with its number of sections, since the last row uses five sections on
    // single-frame blocks and the others six.
    struct Row {
        Case c;
        int count;
    };
    const Row rows[] = {{{48000, 256, 5, 1e-38f, 31}, 6},
                        {{44100, 3, 5, 1e-40f, 32}, 6},
                        {{48000, 1, 5, 3e-39f, 33}, 5}};
    for (Width w : kWidths)
        for (const Row& r : rows) check_tone(r.c, r.count, w);
}

// ---- the speaker front ----

struct SpeakerPair {
    // The speaker counterpart of Engines: ref runs the plain kernels, got the fused pass, and the
    // destructor releases both.
    SpeakerEngine* ref;
    SpeakerEngine* got;
    SpeakerPair(int32_t rate, int32_t n)
        : ref(spk_process_init(nullptr, rate, 2, n)), got(spk_process_init(nullptr, rate, 2, n)) {}
    ~SpeakerPair() {
        spk_process_exit(ref);
        spk_process_exit(got);
    }
};

void check_speaker_front(const Case& cs, double space, Width width) {
    const int32_t rate = cs.rate, n = cs.n, blocks = cs.blocks;
    const float amplitude = cs.amplitude;
    const uint64_t seed = cs.seed;
    SpeakerPair e(rate, n);
    ASSERT_TRUE(e.ref && e.got);
    // Both engines need the same setting before the first block, because each side takes
    // matrix_gain and space_gain from its own engine.
    spk_set_space(e.ref, space);
    spk_set_space(e.got, space);
    const size_t sn = static_cast<size_t>(n);
    for (int blk = 0; blk < blocks; ++blk) {
        const std::vector<float> l0 = testsig::noise(sn, seed * 3 + blk, amplitude);
        const std::vector<float> r0 = testsig::noise(sn, seed * 5 + blk, amplitude);
        // w is divided into planes of n floats. The equalised pair goes to planes 2 and 3, the
        // matrix step writes from plane 6 on, and the side section reads plane 7 and writes plane
        // 4. Plane 7 ends exactly at 8 * n.
        std::vector<float> rl = l0, rr = r0, w(8 * sn);
        {
            const sur::BlockFloatMode mode;
            SpeakerEngine* r = e.ref;
            float* w2 = w.data() + 2 * sn;
            IirFilter* const eq[3] = {r->shelf_500, r->definition_shelf, r->highpass_40};
            // The sections run in this order in both engines. The fused call gets the same three
            // records in the same order, so the rounding of each step can agree bit for bit.
            sur::cascade_twochan(eq, 3, rl.data(), rr.data(), w2, w2 + sn, n);
            spk_add_mul_neon(w2, w2 + 4 * sn, r->matrix_gain, n);
            spk_iir_filter(r->side_peak, w2 + 5 * sn, w2 + 2 * sn, n, 1);
            // Planes left and right are contiguous here: X0 = rl, X1 = rr.
            std::vector<float> x(2 * sn);
            spk_mul_add1_neon(x.data(), w2, r->space_gain, n);
            // The plain kernel leaves left and right one after the other in x, while the fused
            // pass returns them in two separate buffers, so x is split before the comparison.
            memcpy(rl.data(), x.data(), sn * sizeof(float));
            memcpy(rr.data(), x.data() + sn, sn * sizeof(float));
        }
        std::vector<float> gl = l0, gr = r0;
        gl.push_back(5.0f);
        gr.push_back(6.0f);
        SpeakerEngine* g = e.got;
        IirFilter* const eq[3] = {g->shelf_500, g->definition_shelf, g->highpass_40};
        // The pass returns false when it refuses a block. Here n is the length the engines were
        // built with, so a refusal is a failure; nothing would have been processed and the
        // comparisons would be pointless.
        ASSERT_TRUE((width == Width::narrow ? sur::speaker_front_narrow : sur::speaker_front)(
            eq, 3, g->side_peak, g->matrix_gain, g->space_gain, gl.data(), gr.data(), n));
        ASSERT_TRUE(same(rl, gl, sn)) << n << " " << blk << " " << width_name(width);
        ASSERT_TRUE(same(rr, gr, sn)) << n << " " << blk << " " << width_name(width);
        EXPECT_EQ(gl[sn], 5.0f);
        EXPECT_EQ(gr[sn], 6.0f);
        const IirFilter* const a[4] = {e.ref->shelf_500, e.ref->definition_shelf,
                                       e.ref->highpass_40, e.ref->side_peak};
        const IirFilter* const b[4] = {e.got->shelf_500, e.got->definition_shelf,
                                       e.got->highpass_40, e.got->side_peak};
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(same_state(a[k], b[k])) << "record " << k;
    }
}

// Cases with the space control each stream is set to.
struct SpeakerRow {
    Case c;
    double space;
};

TEST(FusedSpeakerFront, MatchesThePlainKernels) {
    // The length sweep keeps the space control at 0.5, and the two extra rows set it to 1.0 and
    // 0.0.
    std::vector<SpeakerRow> rows;
    for (const Case& c : at_lengths(Case{48000, 0, 4, 20000.0f, 300}, kLengths))
        rows.push_back(SpeakerRow{c, 0.5});
    rows.push_back(SpeakerRow{{96000, 33, 4, 30000.0f, 31}, 1.0});
    rows.push_back(SpeakerRow{{44100, 256, 3, 1.0f, 32}, 0.0});
    for (Width w : kWidths)
        for (const SpeakerRow& r : rows) check_speaker_front(r.c, r.space, w);
}

TEST(FusedSpeakerFront, SubnormalsFlushLikeTheBlock) {
    // Amplitudes below the smallest normal float, over six blocks so that the states have time to
    // carry such values from call to call.
    const SpeakerRow rows[] = {{{48000, 256, 6, 1e-38f, 33}, 0.5},
                               {{44100, 7, 6, 1e-40f, 34}, 0.8}};
    for (Width w : kWidths)
        for (const SpeakerRow& r : rows) check_speaker_front(r.c, r.space, w);
}

TEST(FusedSpeakerFront, RefusesRecordsOfAnotherLength) {
    // The engine and its records are built for 256 frames, and the call below asks for 128. The
    // pass must return false and leave the left buffer as it was, which the ones in l show.
    SpeakerPair e(48000, 256);
    ASSERT_TRUE(e.got);
    std::vector<float> l(128, 1.0f), r(128, 1.0f);
    IirFilter* const eq[3] = {e.got->shelf_500, e.got->definition_shelf, e.got->highpass_40};
    EXPECT_FALSE(sur::speaker_front(eq, 3, e.got->side_peak, 1.0f, 1.0f, l.data(), r.data(), 128));
    EXPECT_EQ(l, std::vector<float>(128, 1.0f));
}

}  // namespace
