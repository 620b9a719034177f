// Clearing the running state of each kind of signal object, for the
// engines' recovery after a non-finite value entered a graph. Coefficients,
// lengths and gains stay; a cleared object behaves as if newly built.
#ifndef SUR_CLEAR_STATES_H
#define SUR_CLEAR_STATES_H

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/lanes.h"
#include "delay/delay_line.h"
#include "dynamics/dynamics.h"
#include "filters/iir_filter.h"

namespace sur {

inline void clear_state(IirFilter* f) {
    if (!f) return;
    if (f->state) memset(f->state, 0, 2 * static_cast<size_t>(f->order) * sizeof(float));
    if (f->state_double)
        memset(f->state_double, 0, 2 * static_cast<size_t>(f->order) * sizeof(double));
}

inline void clear_state(DelayLine* d) {
    if (!d) return;
    if (d->buffer && d->length > 0)
        memset(d->buffer, 0, 2 * (static_cast<size_t>(d->length) + d->room) * sizeof(float));
    d->position = 0;
    d->start[0] = d->start[1] = 0;
}

inline void clear_state(AllpassFilter* a) {
    if (!a) return;
    if (a->buffer && a->length > 0)
        memset(a->buffer, 0, 2 * static_cast<size_t>(a->length) * sizeof(float));
    a->position = 0;
}

inline void clear_state(HarmonicGenerator* g) {
    if (g) g->envelope = 0.0f;
}

inline void clear_state(DrcLimiter* l) {
    if (!l) return;
    l->release_state = 0.0f;
    l->attack_state = 0.0f;
}

// True when every value of a state array is finite: no exponent field all
// ones (an infinity or a NaN). Integer work, a branch only at the end.
template <typename Float, typename Bits, Bits kExponent>
inline bool all_finite_as(const Float* p, size_t n) {
    static_assert(sizeof(Float) == sizeof(Bits), "one word per value");
    Bits bad = 0;
    for (size_t i = 0; i < n; ++i) {
        Bits bits;
        memcpy(&bits, p + i, sizeof bits);
        bad |= static_cast<Bits>((bits & kExponent) == kExponent);
    }
    return bad == 0;
}

// Lanes where the target has them. The last four words overlap the ones
// before where their count is not a multiple of four; the values are read as
// bytes (they are floats or doubles). masked_hit(p, words, mask, value): does
// any of `words` 32-bit words from p (at least 4), masked with the lanes of
// `mask`, equal the lane of `value`? An exponent field is all ones exactly
// when the masked word is the mask itself; a double's exponent lies in its
// upper word (the second in memory), and its lower word, masked off, can
// never equal an all-ones lane.
#if SUR_NEON_LANES
#define SUR_STATE_LANES 1
inline uint32x4_t words_at(const void* p, size_t word) {
    return vreinterpretq_u32_u8(vld1q_u8(static_cast<const uint8_t*>(p) + 4 * word));
}
// The largest masked word of each lane is the mask's lane exactly when one
// hits (masked words never exceed the mask).
inline bool masked_hit(const void* p, size_t words, uint32x4_t mask, uint32x4_t value) {
    uint32x4_t top = vandq_u32(words_at(p, words - 4), mask);
    for (size_t i = 0; i + 4 < words; i += 4) top = vmaxq_u32(top, vandq_u32(words_at(p, i), mask));
    const uint32x4_t hit = vceqq_u32(top, value);
    const uint32x2_t half = vorr_u32(vget_low_u32(hit), vget_high_u32(hit));
    return (vget_lane_u32(half, 0) | vget_lane_u32(half, 1)) != 0;
}
inline uint32x4_t word_lanes(uint32_t even, uint32_t odd) {
    return vreinterpretq_u32_u64(vdupq_n_u64((static_cast<uint64_t>(odd) << 32) | even));
}
#elif defined(__SSE2__)
#define SUR_STATE_LANES 1
inline __m128i words_at(const void* p, size_t word) {
    return _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(p) + 4 * word));
}
inline bool masked_hit(const void* p, size_t words, __m128i mask, __m128i value) {
    __m128i hit = _mm_cmpeq_epi32(_mm_and_si128(words_at(p, words - 4), mask), value);
    for (size_t i = 0; i + 4 < words; i += 4)
        hit = _mm_or_si128(hit, _mm_cmpeq_epi32(_mm_and_si128(words_at(p, i), mask), value));
    return _mm_movemask_epi8(hit) != 0;
}
inline __m128i word_lanes(uint32_t even, uint32_t odd) {
    return _mm_set_epi32(static_cast<int>(odd), static_cast<int>(even), static_cast<int>(odd),
                         static_cast<int>(even));
}
#else
#define SUR_STATE_LANES 0
#endif

inline bool all_finite(const float* p, size_t n) {
#if SUR_STATE_LANES
    if (n >= 4) {
        const auto mask = word_lanes(0x7f800000u, 0x7f800000u);
        return !masked_hit(p, n, mask, mask);
    }
#endif
    return all_finite_as<float, uint32_t, 0x7f800000u>(p, n);
}
inline bool all_finite(const double* p, size_t n) {
#if SUR_STATE_LANES
    if (n >= 2)
        return !masked_hit(p, 2 * n, word_lanes(0u, 0x7ff00000u),
                           word_lanes(0xffffffffu, 0x7ff00000u));
#endif
    return all_finite_as<double, uint64_t, 0x7ff0000000000000ull>(p, n);
}

inline bool state_finite(const IirFilter* f) {
    if (!f) return true;
    const size_t n = 2 * static_cast<size_t>(f->order);
    return (!f->state || all_finite(f->state, n)) &&
           (!f->state_double || all_finite(f->state_double, n));
}

inline bool state_finite(const DelayLine* d) {
    return !d || !d->buffer || d->length <= 0 ||
           (all_finite(delay_history(d, 0), static_cast<size_t>(d->length)) &&
            all_finite(delay_history(d, 1), static_cast<size_t>(d->length)));
}

inline bool state_finite(const AllpassFilter* a) {
    return !a || !a->buffer || all_finite(a->buffer, 2 * static_cast<size_t>(a->length));
}

inline bool state_finite(const HarmonicGenerator* g) { return !g || all_finite(&g->envelope, 1); }

inline bool state_finite(const DrcLimiter* l) {
    return !l || (all_finite(&l->release_state, 1) && all_finite(&l->attack_state, 1));
}

}  // namespace sur

#endif
