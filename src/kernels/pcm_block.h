// Conversion between interleaved 16-bit PCM and the engines' planar float
// blocks, with the pass-through gate of unsupported streams.
#ifndef SUR_PCM_BLOCK_H
#define SUR_PCM_BLOCK_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "base/cpu_dispatch.h"
#include "base/float_mode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if SUR_NEON_LANES
#include <arm_neon.h>
#endif

namespace sur {

// Rounds to the nearest integer, a tie going to the larger magnitude, and
// saturates to the 16-bit range; computed in double. A NaN becomes 0.
static inline int16_t to_pcm(float sample) {
    const double x = sample;
    if (x != x) return 0;
    const double r = x > 0.0 ? x + 0.5 : x - 0.5;
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(r));
}

// Splits `frames` whole interleaved frames into the two planes, exactly.
#if SUR_WIDE_LANES
// Eight frames per step (pcm_block_avx.cpp), only where wide_lanes(): the
// same operations as the four-lane forms below, lane by lane. Each returns
// how many frames it did (a multiple of eight).
int64_t deinterleave_octets(const int16_t* in, float* left, float* right, int64_t frames);
int64_t interleave_octets(const float* left, const float* right, int16_t* out, int64_t frames);
#endif

static inline void deinterleave_frames(const int16_t* in, float* left, float* right,
                                       int64_t frames) {
    // Indices in the address width: a block is far shorter than 2^31 frames.
    const ptrdiff_t n = static_cast<ptrdiff_t>(frames);
    ptrdiff_t i = 0;
#if SUR_WIDE_LANES
    if (wide_lanes()) i = deinterleave_octets(in, left, right, frames);
#endif
#if defined(__SSE2__)
    // Each 32-bit word holds one frame: left in the low half, right in the
    // high half; arithmetic shifts sign-extend both.
    for (; i + 4 <= n; i += 4) {
        __m128i v;
        memcpy(&v, in + 2 * i, sizeof v);
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
        const __m128i r = _mm_srai_epi32(v, 16);
        _mm_storeu_ps(left + i, _mm_cvtepi32_ps(l));
        _mm_storeu_ps(right + i, _mm_cvtepi32_ps(r));
    }
#elif SUR_NEON_LANES
    // Eight frames per step: the structure load splits the channels, and
    // every 16-bit value converts exactly.
    for (; i + 8 <= n; i += 8) {
        const int16x8x2_t v = vld2q_s16(in + 2 * i);
        vst1q_f32(left + i, vcvtq_f32_s32(vmovl_s16(vget_low_s16(v.val[0]))));
        vst1q_f32(left + i + 4, vcvtq_f32_s32(vmovl_s16(vget_high_s16(v.val[0]))));
        vst1q_f32(right + i, vcvtq_f32_s32(vmovl_s16(vget_low_s16(v.val[1]))));
        vst1q_f32(right + i + 4, vcvtq_f32_s32(vmovl_s16(vget_high_s16(v.val[1]))));
    }
#endif
    for (; i < n; ++i) {
        left[i] = static_cast<float>(in[2 * i]);
        right[i] = static_cast<float>(in[2 * i + 1]);
    }
}

#if defined(__SSE2__)
// to_pcm on four samples at once, in single precision and integers, with
// the same results for every input: with m = min(|x|, 40000) (NaN aside),
// t = trunc(m) and the fraction m - t are exact, so round-half-away is
// t + (fraction >= 0.5), negated for x < 0; the pack to 16 bits then
// saturates exactly where to_pcm clamps, and a NaN gives 0. (x + 0.5 in
// single precision would not do: 0.49999997 + 0.5 rounds to 1.) The result
// does not depend on the rounding mode, and a subnormal input gives 0 with
// or without denormals-are-zero.
static inline __m128i to_pcm_quad(__m128 x) {
    const __m128 magnitude =
        _mm_min_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x), _mm_set1_ps(40000.0f));
    const __m128i whole = _mm_cvttps_epi32(magnitude);
    const __m128 fraction = _mm_sub_ps(magnitude, _mm_cvtepi32_ps(whole));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    const __m128i rounded = _mm_sub_epi32(whole, up);
    const __m128i negative = _mm_castps_si128(_mm_cmplt_ps(x, _mm_setzero_ps()));
    const __m128i value = _mm_sub_epi32(_mm_xor_si128(rounded, negative), negative);
    return _mm_and_si128(value, _mm_castps_si128(_mm_cmpord_ps(x, x)));
}
#elif SUR_NEON_LANES
// to_pcm on four samples, the result still to be narrowed with saturation.
// AArch64 converts with round-half-away directly (saturating, a NaN to 0).
// ARMv7 NEON converts only toward zero, but can keep a fraction bit: h =
// trunc(2x), saturating, exact before the truncation (a power-of-two scale),
// a NaN and a subnormal giving 0. For x >= 0, round-half-away(x) =
// floor(x + 1/2) = floor((h + 1)/2); for x < 0 it is -floor(-x + 1/2) =
// floor(h/2). So the result is (h + 1 + (h < 0 ? -1 : 0)) >> 1: a
// saturating add of h's sign mask, then the rounding shift right by one
// (which adds its 1 without overflow). At the saturated ends it gives
// +-2^30, which the narrowing saturates as to_pcm clamps.
static inline int32x4_t to_pcm_quad(float32x4_t x) {
#if defined(__aarch64__)
    return vcvtaq_s32_f32(x);
#else
    const int32x4_t h = vcvtq_n_s32_f32(x, 1);
    return vrshrq_n_s32(vqaddq_s32(h, vshrq_n_s32(h, 31)), 1);
#endif
}
#endif

// Rounds `frames` whole frames of the two planes into interleaved PCM.
// Returns true when it also found every sample finite (what planes_finite
// would say of those frames), which it tells only where it checks on the
// way (NEON); false says nothing.
static inline bool interleave_frames_finite(const float* left, const float* right, int16_t* out,
                                            int64_t frames) {
    const ptrdiff_t n = static_cast<ptrdiff_t>(frames);
    ptrdiff_t i = 0;
    bool finite = false;
#if SUR_WIDE_LANES
    if (wide_lanes()) i = static_cast<ptrdiff_t>(interleave_octets(left, right, out, frames));
#endif
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128i l4 = to_pcm_quad(_mm_loadu_ps(left + i));
        const __m128i r4 = to_pcm_quad(_mm_loadu_ps(right + i));
        const __m128i pcm = _mm_packs_epi32(_mm_unpacklo_epi32(l4, r4), _mm_unpackhi_epi32(l4, r4));
        memcpy(out + 2 * i, &pcm, sizeof pcm);
    }
#elif SUR_NEON_LANES
    // On the way, a sum s of each lane's four samples, and s - s summed:
    // every term is +0 while s is finite and NaN once it is not. An
    // infinity or a NaN among the samples carries through s, so lanes that
    // end at 0 saw only finite samples; finite samples whose sum passes the
    // float range (a false alarm) leave the check to planes_finite.
    float32x4_t spread = vdupq_n_f32(0.0f);
    for (; i + 8 <= n; i += 8) {
        const float32x4_t l0 = vld1q_f32(left + i), l1 = vld1q_f32(left + i + 4);
        const float32x4_t r0 = vld1q_f32(right + i), r1 = vld1q_f32(right + i + 4);
        const float32x4_t sum = vaddq_f32(vaddq_f32(l0, l1), vaddq_f32(r0, r1));
        spread = vaddq_f32(spread, vsubq_f32(sum, sum));
        int16x8x2_t pcm;
        pcm.val[0] = vcombine_s16(vqmovn_s32(to_pcm_quad(l0)), vqmovn_s32(to_pcm_quad(l1)));
        pcm.val[1] = vcombine_s16(vqmovn_s32(to_pcm_quad(r0)), vqmovn_s32(to_pcm_quad(r1)));
        vst2q_s16(out + 2 * i, pcm);
    }
    const uint32x4_t zero = vceqq_f32(spread, vdupq_n_f32(0.0f));
    const uint32x2_t both = vand_u32(vget_low_u32(zero), vget_high_u32(zero));
    uint32_t bad = (vget_lane_u32(both, 0) & vget_lane_u32(both, 1)) == 0;
    for (ptrdiff_t j = i; j < n; ++j) {
        uint32_t l, r;
        memcpy(&l, left + j, sizeof l);
        memcpy(&r, right + j, sizeof r);
        bad |= static_cast<uint32_t>((l & 0x7f800000u) == 0x7f800000u) |
               static_cast<uint32_t>((r & 0x7f800000u) == 0x7f800000u);
    }
    finite = bad == 0;
#endif
    for (; i < n; ++i) {
        out[2 * i] = to_pcm(left[i]);
        out[2 * i + 1] = to_pcm(right[i]);
    }
    return finite;
}

// Rounds `frames` whole frames of the two planes into interleaved PCM.
static inline void interleave_frames(const float* left, const float* right, int16_t* out,
                                     int64_t frames) {
    interleave_frames_finite(left, right, out, frames);
}

// True when neither plane holds an infinity or a NaN (exponent bits all
// set). Integer work, so it vectorises without reordering any float sums.
static inline bool planes_finite(const float* left, const float* right, int64_t frames) {
    const ptrdiff_t n = static_cast<ptrdiff_t>(frames);
    uint32_t bad = 0;
    ptrdiff_t i = 0;
#if SUR_NEON_LANES
    const uint32x4_t exponent = vdupq_n_u32(0x7f800000u);
    uint32x4_t any = vdupq_n_u32(0);
    for (; i + 4 <= n; i += 4) {
        const uint32x4_t l = vandq_u32(vreinterpretq_u32_f32(vld1q_f32(left + i)), exponent);
        const uint32x4_t r = vandq_u32(vreinterpretq_u32_f32(vld1q_f32(right + i)), exponent);
        any = vorrq_u32(any, vorrq_u32(vceqq_u32(l, exponent), vceqq_u32(r, exponent)));
    }
    const uint32x2_t half = vorr_u32(vget_low_u32(any), vget_high_u32(any));
    bad = vget_lane_u32(half, 0) | vget_lane_u32(half, 1);
#endif
    for (; i < n; ++i) {
        uint32_t l, r;
        memcpy(&l, left + i, sizeof l);
        memcpy(&r, right + i, sizeof r);
        bad |= static_cast<uint32_t>((l & 0x7f800000u) == 0x7f800000u) |
               static_cast<uint32_t>((r & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}

// A stream is processed at 32000 Hz and above, and only in stereo.
static inline bool stream_is_active(int32_t sample_rate, int32_t channels) {
    return sample_rate >= 32000 && channels == 2;
}

// One whole block through the graph, the middle of every block entry. W0/W1
// (engine->work and the plane behind it) hold frame_length frames of each
// channel in the 16-bit scale, from PCM or unquantised from float; the
// graph runs over them and `take(left, right)` reads its output there,
// before any rounding or saturation. When that output or a recursive state
// is not finite, every signal state of the engine is then cleared
// (engine_states_finite and engine_clear_states, found by argument-dependent
// lookup), so the stream recovers as soon as the controls are sane again.
// The caller puts the block floating-point mode in place.
// A `take` that returns bool may say true when it found every output sample
// of the block finite on the way; false, or no result, leaves the check to
// this routine.
template <typename Engine, typename Take>
inline void run_block_planes(Engine* engine, void (*graph)(Engine*, float*, float*), Take take) {
    float* left = engine->work;
    float* right = engine->work + engine->frame_length;
    graph(engine, left, right);
    const float* l = left;
    const float* r = right;
    bool finite = false;
    if constexpr (std::is_same<decltype(take(l, r)), bool>::value)
        finite = take(l, r);
    else
        take(l, r);
    if (!(finite || planes_finite(left, right, engine->frame_length)) ||
        !engine_states_finite(engine))
        engine_clear_states(engine);
}

// The block entry shared by both engines. `Engine` supplies sample_rate,
// channels, frame_length and work (W0 = work, W1 = work + frame_length);
// `graph` runs over exactly frame_length frames of W0 and W1.
//
// count = 2 * frame_length is one block. A shorter block fills the first
// frames of W0/W1 and the graph still runs over all of them, the tail holding
// what the previous block left there. A longer block runs as consecutive
// blocks of frame_length frames. An odd count's last frame takes 0 as its
// right input and writes only its left output. count <= 0 runs the graph once
// on an active stream and touches neither buffer.
//
// A control set to a huge but finite gain can overflow the signal; an
// infinity or a NaN that reaches a recursive state would stay there and
// silence the stream until it is rebuilt, so run_block_planes clears the
// engine's states after any block that was not finite.
template <typename Engine>
void run_block_entry(Engine* engine, void (*graph)(Engine*, float*, float*), const int16_t* input,
                     int16_t* output, int32_t count) {
    if (!stream_is_active(engine->sample_rate, engine->channels)) {
        if (count > 0 && input != output)
            memmove(output, input, static_cast<size_t>(count) * sizeof(int16_t));
        return;
    }
    const BlockFloatMode block_mode;
    float* left = engine->work;
    float* right = engine->work + engine->frame_length;
    if (count <= 0) {
        run_block_planes(engine, graph, [](const float*, const float*) { return false; });
        return;
    }
    const int64_t block = 2 * static_cast<int64_t>(engine->frame_length);
    for (int64_t start = 0; start < count; start += block) {
        const int64_t rest = count - start;
        const int64_t samples = rest < block ? rest : block;
        const int64_t whole = samples / 2;  // frames with both samples present
        const int16_t* in = input + start;
        int16_t* out = output + start;
        deinterleave_frames(in, left, right, whole);
        if (samples % 2) {  // a last, incomplete frame: left only
            left[whole] = static_cast<float>(in[2 * whole]);
            right[whole] = 0.0f;
        }
        run_block_planes(engine, graph, [&](const float* l, const float* r) {
            const bool finite = interleave_frames_finite(l, r, out, whole);
            if (samples % 2) out[2 * whole] = to_pcm(l[whole]);
            return finite && whole == engine->frame_length;
        });
    }
}

}  // namespace sur

#endif
