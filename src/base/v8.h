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

}  // namespace sur

#endif
#endif
