// The fused limiter + soft clipper against drc_limiter then MP_enhance, bit
// for bit (outputs and states), for odd lengths, n = 1 and split blocks.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "base/float_mode.h"
#include "dynamics/dynamics.h"
#include "dynamics/dynamics_fused.h"

namespace {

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
    DrcLimiter* a = speaker ? spk_drc_limiter_init(nullptr, -1.0f, 48000)
                            : drc_limiter_init(nullptr, -1.0f, 48000);
    DrcLimiter* b = speaker ? spk_drc_limiter_init(nullptr, -1.0f, 48000)
                            : drc_limiter_init(nullptr, -1.0f, 48000);
    const sur::BlockFloatMode mode;
    size_t off = 0;
    for (int32_t n : splits) {
        std::vector<float> pa(2 * static_cast<size_t>(n)), pb(pa.size());
        for (int32_t i = 0; i < n; ++i) {
            pa[i] = pb[i] = in[off + i];
            pa[n + i] = pb[n + i] = in[total + off + i];
        }
        std::vector<float> oa(pa.size()), ob(pa.size());
        drc_limiter(a, pa.data(), pa.data() + n, n);
        MP_enhance(oa.data(), pa.data(), 2.4414063e-05f, 16384.0f, n);
        (wide ? sur::limit_and_soft_clip : sur::limit_and_soft_clip_narrow)(
            b, pb.data(), pb.data() + n, ob.data(), ob.data() + n, 2.4414063e-05f, 16384.0f, n);
        ASSERT_EQ(0, memcmp(pa.data(), pb.data(), pa.size() * sizeof(float)));
        ASSERT_EQ(0, memcmp(oa.data(), ob.data(), oa.size() * sizeof(float)));
        ASSERT_EQ(0, memcmp(a, b, sizeof(DrcLimiter)));
        off += static_cast<size_t>(n);
    }
    drc_exit(a);
    drc_exit(b);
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

}  // namespace
