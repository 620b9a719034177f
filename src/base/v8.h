// The eight-lane single-precision vector of the x86-64 wide bodies (the
// *_avx.cpp files, SUR_WIDE_TARGET), as the arithmetic shared with the
// narrower lane types takes it (base/lane_math.h).
//
// A struct around GCC's generic eight-float vector rather than __m256: its
// add, subtract and multiply need no target attribute of their own, so the
// lane-generic steps instantiated with it inline into the wide bodies and
// become single AVX instructions there, and taken by reference it never
// crosses a function boundary by value (whose ABI differs without AVX).
// __m256 converts to and from the member `v` freely.
#ifndef SUR_V8_H
#define SUR_V8_H

#include "base/cpu_dispatch.h"

#if SUR_WIDE_LANES

namespace sur {

typedef float v8sf __attribute__((vector_size(32)));

struct f32x8 {
    v8sf v;
};

// Eight floats from 32-byte aligned p.
SUR_WIDE_TARGET inline __attribute__((always_inline)) f32x8 v8_load_aligned(const float* p) {
    return f32x8{_mm256_load_ps(p)};
}

// Lanes 0 and 1 of v to *a and *b through a core register: one move out of
// the vector unit and two plain stores, where a lane extraction to memory
// would take one of the vector unit's shuffle pipes, which the recursive
// loops with many lane permutes keep busiest. (The empty asm keeps the
// compiler from folding the core-register form back into an extraction.)
SUR_WIDE_TARGET inline __attribute__((always_inline)) void store_lanes01(float* a, float* b,
                                                                         __m128 v) {
    uint64_t bits = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castps_si128(v)));
    __asm__("" : "+r"(bits));
    const uint32_t lo = static_cast<uint32_t>(bits), hi = static_cast<uint32_t>(bits >> 32);
    __builtin_memcpy(a, &lo, sizeof lo);
    __builtin_memcpy(b, &hi, sizeof hi);
}

// {*a, *b} in lanes 0 and 1 (the others zero) through a core register: two
// plain loads and one move into the vector unit, where a lane insertion
// would take a shuffle pipe.
SUR_WIDE_TARGET inline __attribute__((always_inline)) __m128 load_lanes01(const float* a,
                                                                          const float* b) {
    uint32_t lo, hi;
    __builtin_memcpy(&lo, a, sizeof lo);
    __builtin_memcpy(&hi, b, sizeof hi);
    uint64_t bits = static_cast<uint64_t>(hi) << 32 | lo;
    __asm__("" : "+r"(bits));
    return _mm_castsi128_ps(_mm_cvtsi64_si128(static_cast<long long>(bits)));
}

// Lane 1 of v to *a in the same way.
SUR_WIDE_TARGET inline __attribute__((always_inline)) void store_lane1(float* a, __m128 v) {
    uint64_t bits = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castps_si128(v)));
    __asm__("" : "+r"(bits));
    const uint32_t hi = static_cast<uint32_t>(bits >> 32);
    __builtin_memcpy(a, &hi, sizeof hi);
}

}  // namespace sur

#endif
#endif
