// The soft clipper against the plain two-lane loop (one sample of each
// channel at a time, the lane kernels' min, max and flush-to-zero rule), bit
// for bit: every count from 1 to 70 and a long block, at odd offsets, in
// place, with zeros of both signs, subnormals, infinities and NaNs, called
// with subnormals kept and flushed by the caller.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "base/float_mode.h"
#include "dynamics/dynamics.h"
#include "base/lanes.h"
#include "support/bit_casts.h"
#include "support/signals.h"

namespace {

using testsig::float_of;

// Inputs beyond about 40960 in size saturate, since this factor is close to 1/40960 and the scaled
// value is clipped at 1. There the cubic gives 1 * (3 - 1) = 2, which kScaleOut turns into 32768.
constexpr float kScaleIn = 2.4414063e-05f;
constexpr float kScaleOut = 16384.0f;

// The layout is planar: channel 0 fills the first `count` values and channel 1 the next `count`.
// Each clipped value x becomes x * (3 - x * x), so 20480 at the default scales gives about 0.5,
// then 1.375, then 22528. A count of zero or less writes nothing. The flush guard is local, so the
// expected bits do not depend on the caller's mode.
void plain_clip(float* out, const float* in, float scale_in, float scale_out, int32_t count) {
    if (count <= 0) return;
    sur::FlushSubnormals flush;
    for (int32_t c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < count; ++i) {
            sur::f32x2 x = sur::lanes_dup(in[c * count + i]) * sur::lanes_dup(scale_in);
            x = sur::lanes_max(sur::lanes_min(x, sur::lanes_dup(1.0f)), sur::lanes_dup(-1.0f));
            sur::f32x2 t = x * x;
            t = sur::lanes_dup(3.0f) - t;
            t = x * t;
            out[c * count + i] = sur::lanes_get0(t * sur::lanes_dup(scale_out));
        }
    }
}

// Noise at level 60000 scales to about 1.46, past the clip bound; about one value in nine is then
// replaced by a special. The smallest normal float, 0x00800000, turns subnormal once multiplied by
// kScaleIn, so flushing matters for products as well as inputs.
std::vector<float> material(size_t n, uint64_t seed) {
    std::vector<float> v = testsig::noise(n, seed, 60000.0f);
    const float specials[] = {0.0f,
                              -0.0f,
                              float_of(0x00000001u),
                              float_of(0x80400000u),
                              float_of(0x00800000u),
                              INFINITY,
                              -INFINITY,
                              float_of(0x7fc01234u),
                              float_of(0xff812345u),
                              40960.0f,
                              -40960.0f,
                              1e30f,
                              1e-30f};
    testsig::Rng rng(seed + 5);
    for (size_t i = 0; i < n; ++i)
        if (rng.next() % 9 == 0) v[i] = specials[rng.next() % (sizeof specials / sizeof *specials)];
    return v;
}

void check_counts(const char* mode) {
    SCOPED_TRACE(mode);
    std::vector<int32_t> counts;
    for (int32_t c = 1; c <= 70; ++c) counts.push_back(c);
    counts.push_back(255);
    counts.push_back(256);
    counts.push_back(1027);
    for (int32_t count : counts) {
        for (int32_t offset : {0, 1, 3}) {
            const size_t n = 2 * static_cast<size_t>(count);
            const std::vector<float> in = material(n + 8, static_cast<uint64_t>(count) * 7 + offset);
            // Spare values surround the data, `offset` before and 8 - offset after, so the
            // full-length memcmp also catches writes outside 2 * count. Bytes are compared because
            // NaN differs from itself and 0.0 equals -0.0.
            std::vector<float> want(n + 8, 1.5f), got(n + 8, 1.5f), io(in);
            plain_clip(want.data() + offset, in.data() + offset, kScaleIn, kScaleOut, count);
            MP_enhance(got.data() + offset, in.data() + offset, kScaleIn, kScaleOut, count);
            ASSERT_EQ(0, memcmp(want.data(), got.data(), want.size() * sizeof(float)))
                << "count " << count << ", offset " << offset;
            spk_MP_enhance(got.data() + offset, in.data() + offset, 0.75f, -3.0f, count);
            plain_clip(want.data() + offset, in.data() + offset, 0.75f, -3.0f, count);
            ASSERT_EQ(0, memcmp(want.data(), got.data(), want.size() * sizeof(float)))
                << "count " << count << ", offset " << offset << ", other scales";
            // In place.
            plain_clip(want.data() + offset, in.data() + offset, kScaleIn, kScaleOut, count);
            MP_enhance(io.data() + offset, io.data() + offset, kScaleIn, kScaleOut, count);
            // io began as a copy of in, so its spare values are the input's and not 1.5; want has
            // to match them before the compare.
            for (int32_t k = 0; k < offset; ++k) want[k] = in[k];
            for (size_t k = n + offset; k < want.size(); ++k) want[k] = in[k];
            ASSERT_EQ(0, memcmp(want.data(), io.data(), want.size() * sizeof(float)))
                << "count " << count << ", offset " << offset << ", in place";
        }
    }
}

TEST(SoftClipFast, MatchesPlainLoopWithSubnormalsKept) {
    sur::DesignFloatMode mode;
    check_counts("IEEE mode");
}

TEST(SoftClipFast, MatchesPlainLoopWithSubnormalsFlushed) {
    sur::BlockFloatMode mode;
    check_counts("flush-to-zero mode");
}

}  // namespace
