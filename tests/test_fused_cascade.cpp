// The skewed cascade of two-lane sections against iir_filter_twochan run
// section by section: outputs and states bit for bit, on noise, on signals
// that decay through the subnormal range, in place, for every section count
// and for block lengths around the skew.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "kernels/skewed_cascade.h"
#include "kernels/iir_kernels.h"
#include "support/signals.h"

namespace {

// An order-2 record with its own arrays. Not copyable: it points into them.
struct Section {
    float a[3] = {1.0f, 0.0f, 0.0f};
    float b[3] = {};
    // Two floats of memory for each of the two channels of an order-2 section, so four in all.
    float state[4] = {};
    IirFilter f = {};
    Section(int32_t frames, testsig::Rng& r) {
        // Stable poles: radius below 1, any angle; random numerator.
        const float radius = 0.2f + 0.79f * (static_cast<float>(r.next() % 1000) / 1000.0f);
        // The remainder is 0 to 2000 and becomes signed before the subtraction, so a draw of 0
        // gives -1000 and a cosine of -1.0 instead of wrapping round as an unsigned value.
        const float cosine = static_cast<float>(static_cast<int32_t>(r.next() % 2001) - 1000) / 1000.0f;
        // A conjugate pole pair: radius 0.5 and cosine 0.5 give a[1] = -0.5 and a[2] = 0.25. The
        // radius stays below 0.99, so a[2] stays below 1.
        a[1] = -2.0f * radius * cosine;
        a[2] = radius * radius;
        for (float& v : b) v = r.uniform(1.5f);
        for (float& v : state) v = r.uniform(0.5f);
        f.frame_length = frames;
        f.order = 2;
        f.channels = 2;
        f.shared_coefficients = 1;
        f.a = a;
        f.b = b;
        f.state = state;
    }
    // Copies the values and leaves f.a, f.b and f.state pointing at this object's own arrays.
    // Assigning f whole would make both sections share one state, and the comparison would then
    // compare a state with itself.
    void copy_from(const Section& o) {
        memcpy(a, o.a, sizeof a);
        memcpy(b, o.b, sizeof b);
        memcpy(state, o.state, sizeof state);
        f.frame_length = o.f.frame_length;
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
};

void set_frames(std::vector<Section*>& s, int32_t n) {
    for (Section* x : s) x->f.frame_length = n;
}

// Runs `count` sections both ways over `blocks` consecutive blocks of n and
// compares everything.
void check(int count, int32_t n, int blocks, uint64_t seed, float amplitude, bool in_place) {
    testsig::Rng r(seed);
    std::vector<Section*> ref, fused;
    for (int k = 0; k < count; ++k) {
        ref.push_back(new Section(n, r));
        // This section draws its own random values, which the next line replaces. The draws still
        // advance r, so they influence the sections built after it.
        fused.push_back(new Section(n, r));
        fused.back()->copy_from(*ref.back());
    }
    // For tiny signals the starting states are scaled down too: 0.1 becomes 1e-37, only a little
    // above the smallest normal float of about 1.18e-38. Left at full size, they would swamp the
    // input.
    if (amplitude < 1e-30f)
        for (Section* s : ref)
            for (float& v : s->state) v *= 1e-36f;
    // The scaling touched only ref, so the states have to be copied again before the first block.
    for (int k = 0; k < count; ++k) fused[k]->copy_from(*ref[k]);
    std::vector<IirFilter*> records;
    for (Section* s : fused) records.push_back(&s->f);

    for (int blk = 0; blk < blocks; ++blk) {
        const std::vector<float> xa = testsig::noise(n, seed * 7 + blk, amplitude);
        const std::vector<float> xb = testsig::noise(n, seed * 11 + blk, amplitude);
        // Reference: section by section, alternating between buffers.
        std::vector<float> ra = xa, rb = xb, ta(n), tb(n);
        // Each stage writes to ta and tb and is then swapped back, so the result is in ra and rb
        // for odd and even counts alike.
        for (int k = 0; k < count; ++k) {
            iir_filter_twochan(&ref[k]->f, ra.data(), ta.data(), rb.data(), tb.data());
            ra.swap(ta);
            rb.swap(tb);
        }
        // One extra float per channel holds a marker that shows a write past n.
        std::vector<float> fa(n + 1, 123.0f), fb(n + 1, 456.0f);
        if (in_place) {
            memcpy(fa.data(), xa.data(), n * sizeof(float));
            memcpy(fb.data(), xb.data(), n * sizeof(float));
            sur::cascade_twochan(records.data(), count, fa.data(), fb.data(), fa.data(), fb.data(),
                                 n);
        } else {
            sur::cascade_twochan(records.data(), count, xa.data(), xb.data(), fa.data(), fb.data(),
                                 n);
        }
        ASSERT_EQ(0, memcmp(fa.data(), ra.data(), n * sizeof(float)))
            << "count " << count << " n " << n << " block " << blk;
        ASSERT_EQ(0, memcmp(fb.data(), rb.data(), n * sizeof(float)))
            << "count " << count << " n " << n << " block " << blk;
        EXPECT_EQ(fa[n], 123.0f);
        EXPECT_EQ(fb[n], 456.0f);
        // States are compared after every block because the next one starts from them. memcmp also
        // tells -0.0 from 0.0, which == would not.
        for (int k = 0; k < count; ++k)
            ASSERT_EQ(0, memcmp(ref[k]->state, fused[k]->state, sizeof ref[k]->state))
                << "state of section " << k;
    }
    for (Section* s : ref) delete s;
    for (Section* s : fused) delete s;
}

TEST(FusedCascade, MatchesSectionBySectionForEveryCountAndLength) {
    // Lengths below the count are included: with n = 1 and eight sections the block ends before it
    // has as many frames as there are sections.
    for (int count = 1; count <= 8; ++count)
        for (int32_t n : {1, 2, 3, 4, 5, 6, 7, 8, 17, 64, 255, 256})
            check(count, n, 3, 1000u * count + n, 20000.0f, false);
}

TEST(FusedCascade, InPlace) {
    for (int count : {1, 3, 6, 7})
        for (int32_t n : {1, 5, 33, 480}) check(count, n, 2, 77u * count + n, 1.0f, true);
}

TEST(FusedCascade, SubnormalStatesAndInputsFlushLikeTheTwoLaneKernel) {
    for (int count : {2, 3, 6})
        for (int32_t n : {1, 7, 256}) check(count, n, 4, 31u * count + n, 1e-37f, false);
    // Inputs that are themselves subnormal.
    for (int count : {1, 6})
        for (int32_t n : {3, 100}) check(count, n, 2, 5u * count + n, 1e-39f, true);
}

TEST(FusedCascade, BlockSplitsContinueTheRecursion) {
    // One long block against the same signal in uneven pieces, both fused.
    testsig::Rng r(99);
    const int count = 6;
    const int32_t total = 300;
    std::vector<Section*> one, split;
    for (int k = 0; k < count; ++k) {
        one.push_back(new Section(total, r));
        split.push_back(new Section(total, r));
        split.back()->copy_from(*one.back());
    }
    std::vector<IirFilter*> ro, rs;
    for (int k = 0; k < count; ++k) {
        ro.push_back(&one[k]->f);
        rs.push_back(&split[k]->f);
    }
    const std::vector<float> xa = testsig::noise(total, 1, 3000.0f);
    const std::vector<float> xb = testsig::noise(total, 2, 3000.0f);
    std::vector<float> oa(total), ob(total), sa(total), sb(total);
    sur::cascade_twochan(ro.data(), count, xa.data(), xb.data(), oa.data(), ob.data(), total);
    int32_t at = 0;
    // The pieces add up to 300, and the first three are shorter than the six sections. State must
    // carry over correctly at each cut for the outputs to match the single long call.
    for (int32_t piece : {1, 2, 5, 37, 255}) {
        // The records carry a frame length of their own, so it is kept equal to the length passed
        // in the call.
        set_frames(split, piece);
        sur::cascade_twochan(rs.data(), count, xa.data() + at, xb.data() + at, sa.data() + at,
                             sb.data() + at, piece);
        at += piece;
    }
    // If the pieces did not cover the whole signal, the tail of sa and sb would still be zeros and
    // the comparisons below would not mean what they say.
    ASSERT_EQ(at, total);
    EXPECT_EQ(0, memcmp(oa.data(), sa.data(), total * sizeof(float)));
    EXPECT_EQ(0, memcmp(ob.data(), sb.data(), total * sizeof(float)));
    for (Section* s : one) delete s;
    for (Section* s : split) delete s;
}

}  // namespace
