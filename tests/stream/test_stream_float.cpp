// The float path: unquantised input, output before rounding, and what
// out-of-range and non-finite samples become.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "stream/stream_support.h"

namespace {

using streamtest::make_stream;

// The block entry's rounding: to nearest, ties away from zero, saturated.
int16_t round_like_block_entry(float y) {
    const double x = static_cast<double>(y) * 32768.0;
    if (x != x) return 0;
    const double r = x > 0.0 ? x + 0.5 : x - 0.5;
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(r));
}

struct Case {
    int32_t rate, engine, block, latency_mode;
};
const Case kCases[] = {
    {48000, QUORL_STREAM_ENGINE_HEADPHONE, 256, QUORL_STREAM_LATENCY_BLOCK},
    {48000, QUORL_STREAM_ENGINE_SPEAKER, 256, QUORL_STREAM_LATENCY_BLOCK},
    {44100, QUORL_STREAM_ENGINE_HEADPHONE, 64, QUORL_STREAM_LATENCY_ZERO},
    {192000, QUORL_STREAM_ENGINE_SPEAKER, 512, QUORL_STREAM_LATENCY_BLOCK},
};

// Runs the same material through a 16-bit and a float stream.
void run_both(const Case& c, const std::vector<int16_t>& pcm, const std::vector<float>& flt,
              std::vector<int16_t>& pcm_out, std::vector<float>& flt_out) {
    QuorlStream* a = make_stream(c.rate, c.engine, c.block, c.latency_mode);
    QuorlStream* b = make_stream(c.rate, c.engine, c.block, c.latency_mode);
    pcm_out.assign(pcm.size(), 0);
    flt_out.assign(flt.size(), 0.0f);
    const streamtest::Pattern p = c.latency_mode == QUORL_STREAM_LATENCY_ZERO
                                      ? streamtest::Pattern{"b", c.block, 0}
                                      : streamtest::Pattern{"r", 0, 500};
    streamtest::drive(
        [&](int64_t at, int32_t k) {
            quorl_stream_process_s16(a, pcm.data() + 2 * at, pcm_out.data() + 2 * at, k);
            quorl_stream_process_f32(b, flt.data() + 2 * at, flt_out.data() + 2 * at, k);
        },
        static_cast<int64_t>(pcm.size() / 2), p, 3);
    quorl_stream_destroy(a);
    quorl_stream_destroy(b);
}

TEST(StreamFloat, ExactSixteenBitInputRoundsToTheSixteenBitPath) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz engine " << c.engine);
        const std::vector<int16_t> pcm = streamtest::music(8 * c.block, c.rate, 17);
        std::vector<float> flt(pcm.size());
        for (size_t i = 0; i < pcm.size(); ++i) flt[i] = pcm[i] / 32768.0f;
        std::vector<int16_t> pcm_out;
        std::vector<float> flt_out;
        run_both(c, pcm, flt, pcm_out, flt_out);
        for (size_t i = 0; i < pcm.size(); ++i) {
            ASSERT_LE(fabsf(flt_out[i]), 1.0f) << i;
            ASSERT_EQ(round_like_block_entry(flt_out[i]), pcm_out[i]) << "sample " << i;
        }
    }
}

// Input between the 16-bit steps (24-bit resolution): the float output
// against the 16-bit path fed the same input rounded to 16 bits. The
// difference is what the engines make of the input's quantisation, and
// they do not merely filter it: a sub-step change of one input sample moves
// their output for a long while by an amount that grows with the signal's
// level (0.3 steps at -60 dBFS, a few per cent of it on loud music).
// Measured here: the largest difference 2.1 % of the output's peak, the RMS
// difference 2.0 % of the output's RMS; checked below 5 %.
TEST(StreamFloat, OtherInputDiffersByTheQuantisationOnly) {
    double worst_peak = 0.0, worst_rms = 0.0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz engine " << c.engine);
        const std::vector<int16_t> base = streamtest::music(8 * c.block, c.rate, 23);
        testsig::Rng r(8);
        std::vector<float> flt(base.size());
        for (size_t i = 0; i < base.size(); ++i) {
            const float fine = static_cast<float>(r.range(127)) / 256.0f;  // < half a step
            flt[i] = (static_cast<float>(base[i]) + fine) / 32768.0f;
        }
        std::vector<int16_t> pcm_out;
        std::vector<float> flt_out;
        run_both(c, base, flt, pcm_out, flt_out);
        double peak = 0.0, diff = 0.0, energy = 0.0, diff_energy = 0.0;
        for (size_t i = 0; i < base.size(); ++i) {
            const double y = static_cast<double>(flt_out[i]) * 32768.0;
            const double d = fabs(y - pcm_out[i]);
            peak = fmax(peak, fabs(y));
            diff = fmax(diff, d);
            energy += y * y;
            diff_energy += d * d;
        }
        ASSERT_GT(peak, 10000.0);
        worst_peak = fmax(worst_peak, diff / peak);
        worst_rms = fmax(worst_rms, sqrt(diff_energy / energy));
    }
    RecordProperty("worst_difference_of_peak", std::to_string(worst_peak));
    RecordProperty("worst_rms_difference_of_rms", std::to_string(worst_rms));
    EXPECT_LT(worst_peak, 0.05);
    EXPECT_LT(worst_rms, 0.05);
}

// NaN becomes 0, anything beyond +-8.0 (infinities too) is clamped there;
// the output stays finite and, from the engine, within +-1.0.
TEST(StreamFloat, NonFiniteAndLoudInputIsSafe) {
    const Case c = kCases[0];
    const int32_t frames = 6 * c.block;
    std::vector<float> wild(2 * frames), tame(2 * frames);
    testsig::Rng r(31);
    for (int32_t i = 0; i < 2 * frames; ++i) {
        float x = r.uniform(1.0f), y = x;
        switch (r.next() % 9) {
            case 0:
                x = NAN;
                y = 0.0f;
                break;
            case 1:
                x = INFINITY;
                y = 8.0f;
                break;
            case 2:
                x = -INFINITY;
                y = -8.0f;
                break;
            case 3:
                x = 1e30f;
                y = 8.0f;
                break;
            case 4:
                x = -20.0f;
                y = -8.0f;
                break;
            case 5:
                x = 3.5f;
                y = 3.5f;
                break;
            default:
                break;
        }
        wild[i] = x;
        tame[i] = y;
    }
    for (int32_t enabled : {1, 0}) {
        QuorlStream* a = make_stream(c.rate, c.engine, c.block, c.latency_mode);
        QuorlStream* b = make_stream(c.rate, c.engine, c.block, c.latency_mode);
        quorl_stream_set_enabled(a, enabled);
        quorl_stream_set_enabled(b, enabled);
        std::vector<float> wild_out(wild.size()), tame_out(tame.size());
        quorl_stream_process_f32(a, wild.data(), wild_out.data(), frames);
        quorl_stream_process_f32(b, tame.data(), tame_out.data(), frames);
        for (int32_t i = 0; i < 2 * frames; ++i) {
            ASSERT_TRUE(isfinite(wild_out[i])) << i;
            ASSERT_EQ(wild_out[i], tame_out[i]) << i;
            ASSERT_LE(fabsf(wild_out[i]), enabled ? 1.0f : 8.0f) << i;
        }
        // Bypassed: the sanitised input itself, delayed.
        if (!enabled) {
            for (int32_t i = 2 * c.block; i < 2 * frames; ++i)
                ASSERT_EQ(wild_out[i], tame[i - 2 * c.block]) << i;
        }
        quorl_stream_destroy(a);
        quorl_stream_destroy(b);
    }
}

}  // namespace

namespace {

// The host's floating-point mode does not matter: flush-to-zero and
// denormals-are-zero set by the host (as many audio hosts do) or not, the
// same bits come out, subnormal, non-finite and loud input included. (The
// calls of 3 frames take the scalar conversions, the whole call the
// four-lane ones.)
TEST(StreamFloat, HostFloatModeDoesNotMatter) {
#if defined(__SSE2__)
    const Case c = kCases[0];
    const int32_t frames = 4 * c.block;
    std::vector<float> in(2 * frames);
    testsig::Rng r(77);
    for (int32_t i = 0; i < 2 * frames; ++i) {
        in[i] = r.uniform(0.5f);
        if (i % 5 == 0) in[i] = (i % 10 ? 1e-40f : -3e-39f);  // subnormal
        if (i % 7 == 0) in[i] = i % 14 ? NAN : -INFINITY;
        if (i % 11 == 0) in[i] = i % 22 ? 20.0f : -1e30f;
    }
    std::vector<float> plain(in.size()), flushed(in.size());
    QuorlStream* a = make_stream(c.rate, c.engine, c.block, c.latency_mode);
    QuorlStream* b = make_stream(c.rate, c.engine, c.block, c.latency_mode);
    quorl_stream_process_f32(a, in.data(), plain.data(), frames);
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040u | 0x6000u);  // FTZ, DAZ, round towards zero
    for (int32_t at = 0; at < frames; at += 3)
        quorl_stream_process_f32(b, in.data() + 2 * at, flushed.data() + 2 * at,
                                 at + 3 <= frames ? 3 : frames - at);
    _mm_setcsr(saved);
    quorl_stream_destroy(a);
    quorl_stream_destroy(b);
    EXPECT_EQ(memcmp(plain.data(), flushed.data(), plain.size() * sizeof(float)), 0);
#endif
}

}  // namespace
