// The fused limiter + soft clipper against drc_limiter then MP_enhance, bit
// for bit (outputs and states), for odd lengths, n = 1 and split blocks; its
// form that keeps only the clipped pair (limit_and_soft_clip_out) likewise,
// with its input planes left as they came.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "base/float_mode.h"
#include "dynamics/dynamics.h"
#include "dynamics/dynamics_fused.h"

namespace {

// A limiter of the headphone engine's kind or, with `speaker`, the speaker's.
DrcLimiter* make_limiter(bool speaker, float threshold_db) {
    return speaker ? spk_drc_limiter_init(nullptr, threshold_db, 48000)
                   : drc_limiter_init(nullptr, threshold_db, 48000);
}

void run_case(bool speaker, const std::vector<int32_t>& splits, bool wide = true) {
    int32_t total = 0;
    for (int32_t s : splits) total += s;
    std::vector<float> in(2 * static_cast<size_t>(total));
    uint32_t st = 12345u + static_cast<uint32_t>(total);
    for (size_t i = 0; i < in.size(); ++i) {
        st = st * 1664525u + 1013904223u;
        const float env = (i / 37) % 3 == 0 ? 1.0f : 0.01f;
        in[i] = env * static_cast<float>(static_cast<int32_t>(st >> 8 & 0xffff) - 32768) * 2.5f;
    }
    DrcLimiter* a = make_limiter(speaker, -1.0f);
    DrcLimiter* b = make_limiter(speaker, -1.0f);
    DrcLimiter* c = make_limiter(speaker, -1.0f);
    const sur::BlockFloatMode mode;
    size_t off = 0;
    for (int32_t n : splits) {
        std::vector<float> pa(2 * static_cast<size_t>(n)), pb(pa.size());
        for (int32_t i = 0; i < n; ++i) {
            pa[i] = pb[i] = in[off + i];
            pa[n + i] = pb[n + i] = in[total + off + i];
        }
        const std::vector<float> pc = pb;
        std::vector<float> oa(pa.size()), ob(pa.size()), oc(pa.size());
        if (wide)
            sur::limit_and_soft_clip_out(c, pc.data(), pc.data() + n, oc.data(), oc.data() + n,
                                         2.4414063e-05f, 16384.0f, n);
        drc_limiter(a, pa.data(), pa.data() + n, n);
        MP_enhance(oa.data(), pa.data(), 2.4414063e-05f, 16384.0f, n);
        (wide ? sur::limit_and_soft_clip : sur::limit_and_soft_clip_narrow)(
            b, pb.data(), pb.data() + n, ob.data(), ob.data() + n, 2.4414063e-05f, 16384.0f, n);
        ASSERT_EQ(0, memcmp(pa.data(), pb.data(), pa.size() * sizeof(float)));
        ASSERT_EQ(0, memcmp(oa.data(), ob.data(), oa.size() * sizeof(float)));
        ASSERT_EQ(0, memcmp(a, b, sizeof(DrcLimiter)));
        if (wide) {
            ASSERT_EQ(0, memcmp(oa.data(), oc.data(), oa.size() * sizeof(float)));
            ASSERT_EQ(0, memcmp(a, c, sizeof(DrcLimiter)));
            for (int32_t i = 0; i < n; ++i)
                ASSERT_TRUE(pc[i] == in[off + i] && pc[n + i] == in[total + off + i]);
        }
        off += static_cast<size_t>(n);
    }
    drc_exit(a);
    drc_exit(b);
    drc_exit(c);
}

TEST(DynamicsFused, MatchesLimiterThenClipper) {
    for (bool spk : {false, true}) {
        run_case(spk, {1});
        run_case(spk, {1, 1, 1});
        run_case(spk, {255});
        run_case(spk, {256, 256});
        run_case(spk, {257, 3, 511, 1});
        run_case(spk, {7, 100, 513});
        run_case(spk, {257, 3, 511, 1}, false);  // gains two frames at a time
    }
}

// Equal bits, or NaN on both sides (the two forms need not agree on a NaN's
// payload).
bool same_or_both_nan(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] != a[i] && b[i] != b[i]) && memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return false;
    return true;
}

// Chunks below the knee on settled states (every gain 1), their way in and
// out of loud passages, and what sits in them: subnormals, a lone infinity
// or NaN, an odd tail. Each row: blocks of `frames`, the quiet amplitude, and
// a value put at `at` of the left (or right) channel of block `special`.
struct QuietRow {
    const char* name;
    int32_t frames, blocks;
    float quiet;
    int special, at;
    bool right;
    float value;
};
const QuietRow kQuietRows[] = {
    {"quiet throughout", 256, 6, 9000.0f, -1, 0, false, 0.0f},
    {"quiet, loud block, quiet", 256, 6, 9000.0f, 2, 17, false, 60000.0f},
    {"subnormal quiet", 100, 4, 1e-39f, -1, 0, false, 0.0f},
    {"infinity in a quiet block", 256, 4, 9000.0f, 1, 200, true, INFINITY},
    {"NaN in a quiet block", 256, 4, 9000.0f, 1, 3, false, NAN},
    {"NaN on the right", 257, 3, 9000.0f, 0, 255, true, -NAN},
    {"odd tail", 7, 5, 9000.0f, 3, 6, false, 40000.0f},
};

TEST(DynamicsFused, QuietChunksMatchLimiterThenClipper) {
    for (const QuietRow& row : kQuietRows)
        for (bool spk : {false, true}) {
            DrcLimiter* a = make_limiter(spk, -0.5f);
            DrcLimiter* b = make_limiter(spk, -0.5f);
            DrcLimiter* c = make_limiter(spk, -0.5f);
            const sur::BlockFloatMode mode;
            const int32_t n = row.frames;
            uint32_t st = 777u + static_cast<uint32_t>(n);
            for (int blk = 0; blk < row.blocks; ++blk) {
                std::vector<float> pa(2 * static_cast<size_t>(n));
                for (float& x : pa) {
                    st = st * 1664525u + 1013904223u;
                    x = row.quiet * (static_cast<float>(st >> 9) / 4194304.0f - 1.0f);
                }
                if (blk == row.special) pa[(row.right ? n : 0) + row.at] = row.value;
                std::vector<float> pb = pa, oa(pa.size()), ob(pa.size()), oc(pa.size());
                const std::vector<float> pc = pa;
                sur::limit_and_soft_clip_out(c, pc.data(), pc.data() + n, oc.data(), oc.data() + n,
                                             2.4414063e-05f, 16384.0f, n);
                drc_limiter(a, pa.data(), pa.data() + n, n);
                MP_enhance(oa.data(), pa.data(), 2.4414063e-05f, 16384.0f, n);
                sur::limit_and_soft_clip(b, pb.data(), pb.data() + n, ob.data(), ob.data() + n,
                                         2.4414063e-05f, 16384.0f, n);
                ASSERT_TRUE(same_or_both_nan(pa, pb)) << row.name << ", block " << blk;
                ASSERT_TRUE(same_or_both_nan(oa, ob)) << row.name << ", block " << blk;
                const std::vector<float> sa = {a->release_state, a->attack_state},
                                         sb = {b->release_state, b->attack_state};
                ASSERT_TRUE(same_or_both_nan(sa, sb)) << row.name << ", block " << blk;
                const std::vector<float> sc = {c->release_state, c->attack_state};
                ASSERT_TRUE(same_or_both_nan(oa, oc)) << row.name << ", block " << blk;
                ASSERT_TRUE(same_or_both_nan(sa, sc)) << row.name << ", block " << blk;
            }
            drc_exit(a);
            drc_exit(b);
            drc_exit(c);
        }
}

}  // namespace
