// The skewed cascade eight lanes wide (x86-64 with AVX2): for the *_avx.cpp
// bodies only, which run where wide_lanes() says so.
#ifndef SUR_WIDE_CASCADE_H
#define SUR_WIDE_CASCADE_H

#include "base/cpu_dispatch.h"
#include "base/v8.h"
#include "kernels/section_step.h"
#include "kernels/skewed_cascade.h"

#if SUR_WIDE_LANES

namespace sur {

// Lanes of a where mask is set, of b elsewhere, as one vblendvps: written
// as the intrinsic, the compiler takes the mask apart lane by lane into
// scalar tests and branches, several times slower on the ramp steps.
SUR_WIDE_TARGET inline __attribute__((always_inline)) __m256 blend_where(__m256 mask, __m256 a,
                                                                         __m256 b) {
    __m256 r;
    __asm__("vblendvps %3, %2, %1, %0" : "=x"(r) : "x"(b), "x"(a), "x"(mask));
    return r;
}

// The same skewed cascade eight lanes wide, where the processor has AVX:
// sections 4j .. 4j+3 in vector j, so that six sections take two vectors
// instead of three and their states stay in registers. The shift of the
// outputs one lane pair up runs across the vectors' halves; each lane's
// operations are those of SkewedCascade (separate multiplies and adds, no
// fused form). Lanes past the last section compute values nothing reads.
// Count is the number of sections, 1 .. 8.
//
// With Lag 2, section k takes sample t - 2k at step t: its input is what
// section k-1 produced two steps earlier, so the lane shift (which crosses
// the vectors' halves and costs several cycles) is off the recursion's
// critical path, at the price of Count-1 more steps of ramp per block.
template <int Count, int Lag = 1>
struct WideCascade {
    static constexpr int V = (Count + 3) / 4;
    static_assert(Lag == 1 || Lag == 2, "one or two steps per section");
    __m256 s0[V], s1[V], y[V];
    __m256 y_older[V];  // Lag 2: the outputs one step before y

    // coef: b0, b1, b2, a1, a2 lane by lane, kept by the caller apart from
    // the states (see step()).
    SUR_WIDE_TARGET inline __attribute__((always_inline))
    WideCascade(IirFilter* const* f, float (*coef)[8 * V]) {
        float t[2][8 * V];
        section_lanes<8 * V>(f, Count, coef, t);
        for (int j = 0; j < V; ++j) {
            s0[j] = _mm256_loadu_ps(t[0] + 8 * j);
            s1[j] = _mm256_loadu_ps(t[1] + 8 * j);
            y[j] = _mm256_setzero_ps();
            y_older[j] = _mm256_setzero_ps();
        }
    }

    SUR_WIDE_TARGET inline __attribute__((always_inline)) void save(IirFilter* const* f) const {
        float t[2][8 * V];
        for (int j = 0; j < V; ++j) {
            _mm256_storeu_ps(t[0] + 8 * j, s0[j]);
            _mm256_storeu_ps(t[1] + 8 * j, s1[j]);
        }
        save_section_lanes<8 * V>(f, Count, t);
    }

    // One step with section 0 taking (xa, xb). Masked: only the lanes whose
    // mask is set keep their new state.
    template <bool Masked>
    SUR_WIDE_TARGET inline __attribute__((always_inline)) void step(const float* cp, float xa,
                                                                    float xb, const __m256* mask) {
        step<Masked>(cp, _mm_unpacklo_ps(_mm_set_ss(xa), _mm_set_ss(xb)), mask);
    }

    // The same with q = {xa, xb, ...}.
    template <bool Masked>
    SUR_WIDE_TARGET inline __attribute__((always_inline)) void step(const float* cp, __m128 q,
                                                                    const __m256* mask) {
        // The compiler would keep the ten coefficient vectors in registers
        // and spill the states instead, which puts a store and a load on
        // every recursion; hiding where the coefficients come from makes
        // them operands from memory, which cost nothing on the chain.
        __asm__("" : "+r"(cp));
        const float(*k)[8 * V] = reinterpret_cast<const float(*)[8 * V]>(cp);
        __m256 x[V];
        // {xa, xb, y0, y1 | y2, y3, y4, y5} for vector 0, and the two top
        // lanes of the vector below in front for the others; y from one
        // step back (Lag 1) or two (Lag 2).
        const __m256* const from = Lag == 1 ? y : y_older;
        const __m256 front = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_movelh_ps(q, q)),
                                                  _mm256_castps256_ps128(from[0]), 1);
        x[0] = _mm256_shuffle_ps(front, from[0], _MM_SHUFFLE(1, 0, 3, 2));
        for (int j = 1; j < V; ++j)
            x[j] = _mm256_shuffle_ps(_mm256_permute2f128_ps(from[j - 1], from[j], 0x21), from[j],
                                     _MM_SHUFFLE(1, 0, 3, 2));
        if (Lag == 2)
            for (int j = 0; j < V; ++j) y_older[j] = y[j];
        for (int j = 0; j < V; ++j) {
            const f32x8 b0 = v8_load_aligned(k[0] + 8 * j), b1 = v8_load_aligned(k[1] + 8 * j);
            const f32x8 b2 = v8_load_aligned(k[2] + 8 * j), a1 = v8_load_aligned(k[3] + 8 * j);
            const f32x8 a2 = v8_load_aligned(k[4] + 8 * j);
            const f32x8 xj{x[j]}, sj0{s0[j]}, sj1{s1[j]};
            f32x8 n0, n1;
            y[j] = section_next(xj, b0, b1, b2, a1, a2, sj0, sj1, n0, n1).v;
            if (Masked) {
                s0[j] = blend_where(mask[j], n0.v, s0[j]);
                s1[j] = blend_where(mask[j], n1.v, s1[j]);
            } else {
                s0[j] = n0.v;
                s1[j] = n1.v;
            }
        }
    }

    // The last section's pair after the latest step, in lanes 0 and 1.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) __m128 last() const {
        return last_of(y[V - 1]);
    }

    // The same from a copy of the last vector (top()) taken earlier.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) __m256 top() const { return y[V - 1]; }
    static SUR_WIDE_TARGET inline __attribute__((always_inline)) __m128 last_of(__m256 top) {
        constexpr int lane = 2 * ((Count - 1) % 4);
        __m128 h = lane < 4 ? _mm256_castps256_ps128(top) : _mm256_extractf128_ps(top, 1);
        if (lane % 4 == 2) h = _mm_movehl_ps(h, h);
        return h;
    }
};

// The masks of a ramp step t of a Count-section cascade over n samples:
// section k has a sample when 0 <= t - Lag*k < n.
template <int Count, int Lag = 1>
SUR_WIDE_TARGET inline __attribute__((always_inline)) void ramp_masks(int32_t t, int32_t n,
                                                                      __m256* mask) {
    constexpr int V = WideCascade<Count>::V;
    uint32_t m[8 * V];
    for (int lane = 0; lane < 8 * V; ++lane) {
        const int32_t k = lane / 2;
        m[lane] = (k < Count && t - Lag * k >= 0 && t - Lag * k < n) ? 0xffffffffu : 0u;
    }
    for (int j = 0; j < V; ++j)
        mask[j] =
            _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 8 * j)));
}

// Runs the cascade of Count sections (1 .. 8) as run_skewed does, eight
// lanes wide. Returns `out` as the run left it (it may carry state of its
// own).
template <int Count, typename In, typename Out>
SUR_WIDE_TARGET Out run_skewed_wide(IirFilter* const* f, int32_t n, In in, Out out) {
    constexpr int V = WideCascade<Count>::V;
    alignas(32) float coef[5][8 * V];
    WideCascade<Count> c(f, coef);
    constexpr int lag = Count - 1;
    const int32_t steps = n + lag;
    int32_t t = 0;
    while (t < steps) {
        const bool busy = t >= lag && t < n;  // every section has a sample
        if (busy) {
            for (; t < n; ++t) {
                float a, b;
                in(t, a, b);
                c.template step<false>(coef[0], a, b, nullptr);
                const __m128 h = c.last();
                out(t - lag, _mm_cvtss_f32(h), _mm_cvtss_f32(_mm_shuffle_ps(h, h, 1)));
            }
            continue;
        }
        __m256 mask[V];
        ramp_masks<Count>(t, n, mask);
        float a = 0.0f, b = 0.0f;
        if (t < n) in(t, a, b);
        c.template step<true>(coef[0], a, b, mask);
        if (t >= lag) {
            const __m128 h = c.last();
            out(t - lag, _mm_cvtss_f32(h), _mm_cvtss_f32(_mm_shuffle_ps(h, h, 1)));
        }
        ++t;
    }
    c.save(f);
    return out;
}

// The ramp masks of a Count-section cascade over a block longer than its
// lag L = Lag*(Count-1): at fill step t (0 <= t < L) section k has a sample
// when t >= Lag*k, at drain step n + u (0 <= u < L) when u < Lag*k. Lanes
// past the last section never have one.
template <int Count, int Lag>
struct RampMasks {
    static constexpr int kLanes = 8 * WideCascade<Count>::V;
    static constexpr int kSteps = Lag * (Count - 1) > 0 ? Lag*(Count - 1) : 1;
    alignas(32) uint32_t head[kSteps][kLanes];
    alignas(32) uint32_t tail[kSteps][kLanes];
    constexpr RampMasks() : head(), tail() {
        for (int t = 0; t < kSteps; ++t)
            for (int lane = 0; lane < kLanes; ++lane) {
                const int k = lane / 2;
                head[t][lane] = (k < Count && t >= Lag * k) ? 0xffffffffu : 0u;
                tail[t][lane] = (k < Count && t < Lag * k) ? 0xffffffffu : 0u;
            }
    }
};

// The tone pass eight lanes wide with its mixing taken out of the
// recursion's loop, which then carries only the cascade and `common`: the
// inputs x = (a, b) + (ra, rb)*reflection_gain are formed four samples per
// vector into `stage` as interleaved pairs, the loop replaces each pair by
// the cascade's output and puts common(t) behind them, and the outputs
// y*output_gain + common*common_gain are formed four samples per vector
// again. Each value is the narrow form's, operation for operation. `stage`

}  // namespace sur

#endif
#endif
