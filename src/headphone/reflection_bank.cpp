// Fused filter kernels: cascades skewed across vector lanes, banks of
// independent recursions side by side. See cascade.h.
#include "kernels/skewed_cascade.h"

#include <math.h>
#include <string.h>

#include "base/float_mode.h"
#include "dynamics/dynamics.h"
#include "headphone/band_sum_step.h"
#include "base/lanes.h"
#include "kernels/mix_kernels.h"
#include "base/v4.h"

#if !SUR_NEON_LANES && defined(__SSE2__)
#include <emmintrin.h>
#endif
#if !SUR_NEON_LANES && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sur {
namespace {

// ---- skewed cascade of two-lane order-2 sections ---------------------------
//
// Up to six sections in V vectors, two sections per vector: lanes {A, B} of
// section 2j and {A, B} of section 2j+1 in vector j. At step t section k
// takes sample t - k: section 0 the input, section k > 0 the output section
// k-1 produced at step t-1, which is one lane pair down (a two-lane shift
// across the vectors). So each step runs one sample through every section at
// once, and the recursions no longer wait for each other. Per lane the
// operations are those of the two-lane kernel:
//   y = s0 + b0*x;  s0 = (b1*x - a1*y) + s1;  s1 = b2*x - a2*y.
// In the first and last count-1 steps some sections have no sample; their
// lanes keep their state (whatever they compute only ever reaches lanes
// that have no sample either).

constexpr int kMaxSkewed = 6;

// The lane tables of `count` two-lane sections, section k in lanes 2k and
// 2k + 1 of W lanes: coef = b0, b1, b2, a1, a2 and state = the two delay
// values; lanes past the last section are zero.
template <int W>
inline void section_lanes(IirFilter* const* f, int count, float (*coef)[W], float (*state)[W]) {
    for (int lane = 0; lane < W; ++lane) {
        for (int r = 0; r < 5; ++r) coef[r][lane] = 0.0f;
        state[0][lane] = state[1][lane] = 0.0f;
    }
    for (int k = 0; k < count; ++k) {
        const IirFilter* s = f[k];
        for (int lane = 0; lane < 2; ++lane) {
            const int at = 2 * k + lane;
            coef[0][at] = s->b[0];
            coef[1][at] = s->b[1];
            coef[2][at] = s->b[2];
            coef[3][at] = s->a[1];
            coef[4][at] = s->a[2];
            state[0][at] = s->state[lane];
            state[1][at] = s->state[2 + lane];
        }
    }
}

// The sections' delay values back from their lane table.
template <int W>
inline void save_section_lanes(IirFilter* const* f, int count, const float (*state)[W]) {
    for (int k = 0; k < count; ++k)
        for (int lane = 0; lane < 2; ++lane) {
            f[k]->state[lane] = state[0][2 * k + lane];
            f[k]->state[2 + lane] = state[1][2 * k + lane];
        }
}

template <int V>
struct SkewedCascade {
    v4 b0[V], b1[V], b2[V], a1[V], a2[V];
    v4 s0[V], s1[V], y[V];
    IirFilter* const* sections;
    int count;

    SkewedCascade(IirFilter* const* f, int c) : sections(f), count(c) {
        float t[5][4 * V];
        float st[2][4 * V];
        section_lanes<4 * V>(f, c, t, st);
        for (int j = 0; j < V; ++j) {
            b0[j] = v4_load(t[0] + 4 * j);
            b1[j] = v4_load(t[1] + 4 * j);
            b2[j] = v4_load(t[2] + 4 * j);
            a1[j] = v4_load(t[3] + 4 * j);
            a2[j] = v4_load(t[4] + 4 * j);
            s0[j] = v4_load(st[0] + 4 * j);
            s1[j] = v4_load(st[1] + 4 * j);
            y[j] = v4_dup(0.0f);
        }
    }

    void save() const {
        float st[2][4 * V];
        for (int j = 0; j < V; ++j) {
            v4_store(st[0] + 4 * j, s0[j]);
            v4_store(st[1] + 4 * j, s1[j]);
        }
        save_section_lanes<4 * V>(sections, count, st);
    }

    // One step with section 0 taking (xa, xb). Masked: only lanes whose
    // mask is set keep their new state.
    template <bool Masked>
    inline void step(float xa, float xb, const v4mask* mask) {
        v4 x[V];
        x[0] = v4_join(xa, xb, y[0]);
        for (int j = 1; j < V; ++j) x[j] = v4_shift2(y[j - 1], y[j]);
        for (int j = 0; j < V; ++j) {
            const v4 yj = v4_add(s0[j], v4_mul(b0[j], x[j]));
            const v4 n0 = v4_add(v4_sub(v4_mul(b1[j], x[j]), v4_mul(a1[j], yj)), s1[j]);
            const v4 n1 = v4_sub(v4_mul(b2[j], x[j]), v4_mul(a2[j], yj));
            y[j] = yj;
            if (Masked) {
                s0[j] = v4_select(mask[j], n0, s0[j]);
                s1[j] = v4_select(mask[j], n1, s1[j]);
            } else {
                s0[j] = n0;
                s1[j] = n1;
            }
        }
    }

    // Output of the last section after the latest step.
    inline float out(int lane) const { return v4_get(y[V - 1], ((count - 1) & 1) * 2 + lane); }
};

// Runs the cascade over n samples: in(t, a, b) gives section 0's input of
// sample t, out(t, ya, yb) takes the last section's output of sample t.
// Returns `out` as the run left it.
template <int V, typename In, typename Out>
Out run_skewed(IirFilter* const* f, int count, int32_t n, In in, Out out) {
    SkewedCascade<V> c(f, count);
    const int lag = count - 1;
    const int32_t steps = n + lag;
    // Ramp steps: section k has a sample at step t when 0 <= t - k < n.
    auto ramp = [&](int32_t t) {
        uint32_t m[4 * V];
        for (int lane = 0; lane < 4 * V; ++lane) {
            const int32_t k = lane / 2;
            m[lane] = (k < count && t - k >= 0 && t - k < n) ? 0xffffffffu : 0u;
        }
        v4mask mask[V];
        for (int j = 0; j < V; ++j) mask[j] = v4_mask(m + 4 * j);
        float a = 0.0f, b = 0.0f;
        if (t < n) in(t, a, b);
        c.template step<true>(a, b, mask);
        if (t >= lag) out(t - lag, c.out(0), c.out(1));
    };
    int32_t t = 0;
    const int32_t steady_end = n;  // steps lag .. n-1 have every section busy
    for (; t < lag && t < steps; ++t) ramp(t);
    for (; t < steady_end; ++t) {
        float a, b;
        in(t, a, b);
        c.template step<false>(a, b, nullptr);
        out(t - lag, c.out(0), c.out(1));
    }
    for (; t < steps; ++t) ramp(t);
    c.save();
    return out;
}

#if defined(__x86_64__) && !SUR_NEON_LANES && defined(__GNUC__)
#define SUR_WIDE_CASCADE 1

// Lanes of a where mask is set, of b elsewhere, as one vblendvps: written
// as the intrinsic, the compiler takes the mask apart lane by lane into
// scalar tests and branches, several times slower on the ramp steps.
SUR_AVX_INLINE __m256 blend_where(__m256 mask, __m256 a, __m256 b) {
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
    SUR_AVX_INLINE WideCascade(IirFilter* const* f, float (*coef)[8 * V]) {
        float t[2][8 * V];
        section_lanes<8 * V>(f, Count, coef, t);
        for (int j = 0; j < V; ++j) {
            s0[j] = _mm256_loadu_ps(t[0] + 8 * j);
            s1[j] = _mm256_loadu_ps(t[1] + 8 * j);
            y[j] = _mm256_setzero_ps();
            y_older[j] = _mm256_setzero_ps();
        }
    }

    SUR_AVX_INLINE void save(IirFilter* const* f) const {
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
    SUR_AVX_INLINE void step(const float* cp, float xa, float xb, const __m256* mask) {
        step<Masked>(cp, _mm_unpacklo_ps(_mm_set_ss(xa), _mm_set_ss(xb)), mask);
    }

    // The same with q = {xa, xb, ...}.
    template <bool Masked>
    SUR_AVX_INLINE void step(const float* cp, __m128 q, const __m256* mask) {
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
            const __m256 b0 = _mm256_load_ps(k[0] + 8 * j), b1 = _mm256_load_ps(k[1] + 8 * j);
            const __m256 b2 = _mm256_load_ps(k[2] + 8 * j), a1 = _mm256_load_ps(k[3] + 8 * j);
            const __m256 a2 = _mm256_load_ps(k[4] + 8 * j);
            const __m256 yj = _mm256_add_ps(s0[j], _mm256_mul_ps(b0, x[j]));
            const __m256 n0 =
                _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(b1, x[j]), _mm256_mul_ps(a1, yj)), s1[j]);
            const __m256 n1 = _mm256_sub_ps(_mm256_mul_ps(b2, x[j]), _mm256_mul_ps(a2, yj));
            y[j] = yj;
            if (Masked) {
                s0[j] = blend_where(mask[j], n0, s0[j]);
                s1[j] = blend_where(mask[j], n1, s1[j]);
            } else {
                s0[j] = n0;
                s1[j] = n1;
            }
        }
    }

    // The last section's pair after the latest step, in lanes 0 and 1.
    SUR_AVX_INLINE __m128 last() const { return last_of(y[V - 1]); }

    // The same from a copy of the last vector (top()) taken earlier.
    SUR_AVX_INLINE __m256 top() const { return y[V - 1]; }
    static SUR_AVX_INLINE __m128 last_of(__m256 top) {
        constexpr int lane = 2 * ((Count - 1) % 4);
        __m128 h = lane < 4 ? _mm256_castps256_ps128(top) : _mm256_extractf128_ps(top, 1);
        if (lane % 4 == 2) h = _mm_movehl_ps(h, h);
        return h;
    }
};

// The masks of a ramp step t of a Count-section cascade over n samples:
// section k has a sample when 0 <= t - Lag*k < n.
template <int Count, int Lag = 1>
SUR_AVX_INLINE void ramp_masks(int32_t t, int32_t n, __m256* mask) {
    constexpr int V = WideCascade<Count>::V;
    uint32_t m[8 * V];
    for (int lane = 0; lane < 8 * V; ++lane) {
        const int32_t k = lane / 2;
        m[lane] = (k < Count && t - Lag * k >= 0 && t - Lag * k < n) ? 0xffffffffu : 0u;
    }
    for (int j = 0; j < V; ++j)
        mask[j] = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 8 * j)));
}

// Runs the cascade of Count sections (1 .. 8) as run_skewed does, eight
// lanes wide. Returns `out` as the run left it (it may carry state of its
// own).
template <int Count, typename In, typename Out>
SUR_AVX Out run_skewed_wide(IirFilter* const* f, int32_t n, In in, Out out) {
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
    static constexpr int kSteps = Lag * (Count - 1) > 0 ? Lag * (Count - 1) : 1;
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
// holds 3n floats. Leaves `common`'s state in `common`.
template <int Count, typename Common>
SUR_AVX void tone_pass_staged(IirFilter* const* sections, float* a, float* b, const float* ra,
                              const float* rb, float reflection_gain, Common& common,
                              float output_gain, float common_gain, float* stage, int32_t n) {
    float* const xy = stage;
    float* const hc = stage + 2 * static_cast<size_t>(n);
    const __m128 rg = _mm_set1_ps(reflection_gain);
    int32_t t = 0;
    for (; t + 4 <= n; t += 4) {
        const __m128 xa = _mm_add_ps(_mm_loadu_ps(a + t), _mm_mul_ps(_mm_loadu_ps(ra + t), rg));
        const __m128 xb = _mm_add_ps(_mm_loadu_ps(b + t), _mm_mul_ps(_mm_loadu_ps(rb + t), rg));
        _mm_storeu_ps(xy + 2 * t, _mm_unpacklo_ps(xa, xb));
        _mm_storeu_ps(xy + 2 * t + 4, _mm_unpackhi_ps(xa, xb));
    }
    for (; t < n; ++t) {
        xy[2 * t] = a[t] + ra[t] * reflection_gain;
        xy[2 * t + 1] = b[t] + rb[t] * reflection_gain;
    }

    constexpr int V = WideCascade<Count>::V;
    constexpr int kLag = 2;
    constexpr int lag = kLag * (Count - 1);
    alignas(32) float coef[5][8 * V];
    WideCascade<Count, kLag> c(sections, coef);
    Common cm = common;  // a local copy keeps its state in registers
    auto pair_at = [xy](int32_t i) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(xy + 2 * i)));
    };
    const int32_t steps = n + lag;
    if (n > lag) {
        // The ramps with their masks from constant tables (masks built on
        // the stack would reach the recursion through a failed store
        // forwarding): the first lag steps fill the cascade, no section's
        // output complete yet; the last lag steps drain it.
        static constexpr RampMasks<Count, kLag> kRamp{};
        const __m256* const head = reinterpret_cast<const __m256*>(kRamp.head);
        const __m256* const tail = reinterpret_cast<const __m256*>(kRamp.tail);
        for (t = 0; t < lag; ++t) c.template step<true>(coef[0], pair_at(t), head + V * t);
        // Every section busy from here to the block's end. Each step's
        // output is stored after the next step is issued, when it is
        // ready, so that its extraction does not queue behind the
        // recursion.
        c.template step<false>(coef[0], pair_at(t), nullptr);
        for (++t; t < n; ++t) {
            const __m256 before = c.top();
            c.template step<false>(coef[0], pair_at(t), nullptr);
            _mm_storel_epi64(reinterpret_cast<__m128i_u*>(xy + 2 * (t - 1 - lag)),
                             _mm_castps_si128(WideCascade<Count, kLag>::last_of(before)));
            hc[t - 1 - lag] = cm(t - 1 - lag);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i_u*>(xy + 2 * (t - 1 - lag)),
                         _mm_castps_si128(c.last()));
        hc[t - 1 - lag] = cm(t - 1 - lag);
        for (; t < steps; ++t) {
            c.template step<true>(coef[0], _mm_setzero_ps(), tail + V * (t - n));
            _mm_storel_epi64(reinterpret_cast<__m128i_u*>(xy + 2 * (t - lag)),
                             _mm_castps_si128(c.last()));
            hc[t - lag] = cm(t - lag);
        }
    } else {
        // A block no longer than the cascade's lag: every step a ramp step.
        for (t = 0; t < steps; ++t) {
            __m256 mask[V];
            ramp_masks<Count, kLag>(t, n, mask);
            c.template step<true>(coef[0], t < n ? pair_at(t) : _mm_setzero_ps(), mask);
            if (t >= lag) {
                _mm_storel_epi64(reinterpret_cast<__m128i_u*>(xy + 2 * (t - lag)),
                                 _mm_castps_si128(c.last()));
                hc[t - lag] = cm(t - lag);
            }
        }
    }
    c.save(sections);
    common = cm;

    const __m128 og = _mm_set1_ps(output_gain), cg = _mm_set1_ps(common_gain);
    for (t = 0; t + 4 <= n; t += 4) {
        const __m128 p0 = _mm_loadu_ps(xy + 2 * t), p1 = _mm_loadu_ps(xy + 2 * t + 4);
        const __m128 ya = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 yb = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 cv = _mm_mul_ps(_mm_loadu_ps(hc + t), cg);
        _mm_storeu_ps(a + t, _mm_add_ps(_mm_mul_ps(ya, og), cv));
        _mm_storeu_ps(b + t, _mm_add_ps(_mm_mul_ps(yb, og), cv));
    }
    for (; t < n; ++t) {
        const float cv = hc[t] * common_gain;
        a[t] = xy[2 * t] * output_gain + cv;
        b[t] = xy[2 * t + 1] * output_gain + cv;
    }
}

inline bool wide_vectors_here() { return __builtin_cpu_supports("avx"); }
#else
#define SUR_WIDE_CASCADE 0
inline bool wide_vectors_here() { return false; }
#endif

template <int V>
void run_skewed(IirFilter* const* f, int count, const float* xa, const float* xb, float* ya,
                float* yb, int32_t n) {
    run_skewed<V>(
        f, count, n,
        [&](int32_t t, float& a, float& b) {
            if ((t & 15) == 0 && n - t > 64) {
                lanes_prefetch(xa + t + 64);
                lanes_prefetch(xb + t + 64);
            }
            a = xa[t];
            b = xb[t];
        },
        [&](int32_t t, float a, float b) {
            ya[t] = a;
            yb[t] = b;
        });
}

}  // namespace

void cascade_twochan(IirFilter* const* sections, int count, const float* in_a, const float* in_b,
                     float* out_a, float* out_b, int32_t n) {
    if (n < 1) return;
    if (count < 1) {
        if (out_a != in_a) memmove(out_a, in_a, static_cast<size_t>(n) * sizeof(float));
        if (out_b != in_b) memmove(out_b, in_b, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    FlushSubnormals flush;
    const float* xa = in_a;
    const float* xb = in_b;
    while (count > 0) {
        const int now = count < kMaxSkewed ? count : kMaxSkewed;
        if (now <= 2)
            run_skewed<1>(sections, now, xa, xb, out_a, out_b, n);
        else if (now <= 4)
            run_skewed<2>(sections, now, xa, xb, out_a, out_b, n);
        else
            run_skewed<3>(sections, now, xa, xb, out_a, out_b, n);
        sections += now;
        count -= now;
        xa = out_a;
        xb = out_b;
    }
}

// ---- the mid and side sections ---------------------------------------------
//
// Four scalar order-2 recursions in one loop, in the processor's own mode
// (IEEE subnormals) like iir_filter: the low-pass and the shelf on the mid,
// the peak on the shelf's output of the same sample, the side filter on the
// side. The four recurrences are independent of each other from one sample
// to the next (the peak only takes the shelf's fresh output), so they
// overlap in the processor; each keeps iir_filter's operations:
//   y = s0 + b0*x;  s0 = (b1*x - a1*y) + s1;  s1 = b2*x - a2*y.

namespace {

struct ScalarSection {
    float b0, b1, b2, a1, a2, s0, s1;
    explicit ScalarSection(const IirFilter* f)
        : b0(f->b[0]), b1(f->b[1]), b2(f->b[2]), a1(f->a[1]), a2(f->a[2]),
          s0(f->state[0]), s1(f->state[1]) {}
    inline float run(float x) {
        const float y = s0 + b0 * x;
        s0 = (b1 * x - a1 * y) + s1;
        s1 = b2 * x - a2 * y;
        return y;
    }
    void save(IirFilter* f) const {
        f->state[0] = s0;
        f->state[1] = s1;
    }
};

}  // namespace

void mid_side_sections(IirFilter* lowpass, IirFilter* shelf, IirFilter* peak,
                       IirFilter* side_filter, const float* mid, const float* side, float* bass,
                       float* mid_out, float* side_out, int32_t n) {
    ScalarSection lp(lowpass), sh(shelf), pk(peak), sd(side_filter);
    for (int32_t i = 0; i < n; ++i) {
        if ((i & 15) == 0 && n - i > 64) {
            lanes_prefetch(mid + i + 64);
            lanes_prefetch(side + i + 64);
        }
        const float m = mid[i];
        const float q = side[i];
        bass[i] = lp.run(m);
        mid_out[i] = pk.run(sh.run(m));
        side_out[i] = sd.run(q);
    }
    lp.save(lowpass);
    sh.save(shelf);
    pk.save(peak);
    sd.save(side_filter);
}

// ---- the front of the graph -------------------------------------------------
//
// Input gain, the two-lane highpass, mid and side, the four mono sections
// and the weighted recombination, sample by sample in one loop. The work is
// a handful of independent recurrences (the highpass pair and the four
// sections), which overlap in the processor instead of running one block
// pass after another; the intermediate planes are never stored. Everything
// runs in the block's mode, so the mono sections' scalar arithmetic and the
// two-lane arithmetic flush alike.

namespace {

// The outputs of frames [0, count) from the staged step vectors, four frames
// per vector: st + 4t + 1 holds {lowpass, shelf, side, peak} of frame t (the
// peak's output of frame t comes one step later, as lane 0 of step t + 1).
inline __attribute__((always_inline)) void front_outputs(const float* st, float mid_gain,
                                                         float side_gain, float* left,
                                                         float* right, float* bass,
                                                         int32_t count) {
    const v4 mg = v4_dup(mid_gain), sg = v4_dup(side_gain);
    int32_t t = 0;
    for (; t + 4 <= count; t += 4) {
        v4 lp = v4_load(st + 4 * t + 1), sh = v4_load(st + 4 * t + 5);
        v4 sd = v4_load(st + 4 * t + 9), pk = v4_load(st + 4 * t + 13);
        v4_transpose(lp, sh, sd, pk);
        const v4 pa = v4_mul(pk, mg);
        const v4 qb = v4_mul(sd, sg);
        v4_store(bass + t, lp);
        v4_store(left + t, v4_add(pa, qb));
        v4_store(right + t, v4_sub(pa, qb));
    }
    for (; t < count; ++t) {
        const float pa = st[4 * t + 4] * mid_gain;
        const float qb = st[4 * t + 3] * side_gain;
        bass[t] = st[4 * t + 1];
        left[t] = pa + qb;
        right[t] = pa - qb;
    }
}

// With `stage` (4n floats), the loop stores each step's four outputs as one
// vector and the recombination runs afterwards, four frames per vector.
inline __attribute__((always_inline)) void front_pass(IirFilter* highpass, IirFilter* lowpass,
                                                      IirFilter* shelf, IirFilter* peak,
                                                      IirFilter* side_filter, float input_gain,
                                                      float mid_gain, float side_gain, float* left,
                                                      float* right, float* bass, int32_t n,
                                                      float* stage) {
    const f32x2 g = lanes_dup(input_gain);
    const f32x2 b0 = lanes_dup(highpass->b[0]), b1 = lanes_dup(highpass->b[1]),
                b2 = lanes_dup(highpass->b[2]);
    const f32x2 a1 = lanes_dup(highpass->a[1]), a2 = lanes_dup(highpass->a[2]);
    f32x2 s0 = lanes_load(highpass->state);
    f32x2 s1 = lanes_load(highpass->state + 2);
    // The four mono sections in the lanes of one vector: {peak, low-pass,
    // shelf, side filter}, the peak one sample behind (it takes the shelf's
    // output of the previous step).
    IirFilter* const mono[4] = {peak, lowpass, shelf, side_filter};
    float t[7][4];
    for (int k = 0; k < 4; ++k) {
        t[0][k] = mono[k]->b[0];
        t[1][k] = mono[k]->b[1];
        t[2][k] = mono[k]->b[2];
        t[3][k] = mono[k]->a[1];
        t[4][k] = mono[k]->a[2];
        t[5][k] = mono[k]->state[0];
        t[6][k] = mono[k]->state[1];
    }
    const v4 mb0 = v4_load(t[0]), mb1 = v4_load(t[1]), mb2 = v4_load(t[2]);
    const v4 ma1 = v4_load(t[3]), ma2 = v4_load(t[4]);
    v4 ms0 = v4_load(t[5]), ms1 = v4_load(t[6]);
    static const uint32_t kFirst[4] = {0u, 0xffffffffu, 0xffffffffu, 0xffffffffu};
    static const uint32_t kLast[4] = {0xffffffffu, 0u, 0u, 0u};
    // The previous step's outputs: lane 2 feeds the peak, lane 3 (the side)
    // waits for the peak's output of the same sample.
    v4 prev = v4_dup(0.0f);
    float side_out = 0.0f;
    // One step of the four lanes on x; returns y.
    auto mono_step = [&](v4 x, const v4mask* mask) {
        const v4 y = v4_add(ms0, v4_mul(mb0, x));
        const v4 n0 = v4_add(v4_sub(v4_mul(mb1, x), v4_mul(ma1, y)), ms1);
        const v4 n1 = v4_sub(v4_mul(mb2, x), v4_mul(ma2, y));
        if (mask) {
            ms0 = v4_select(*mask, n0, ms0);
            ms1 = v4_select(*mask, n1, ms1);
        } else {
            ms0 = n0;
            ms1 = n1;
        }
        return y;
    };
    auto sample = [&](int32_t i, const v4mask* mask) {
        const f32x2 x = lanes_load2(left + i, right + i) * g;
        const f32x2 y = s0 + b0 * x;
        s0 = (b1 * x - a1 * y) + s1;
        s1 = b2 * x - a2 * y;
        const float hl = lanes_get0(y), hr = lanes_get1(y);
        const float m = hl + hr;
        const float q = hl - hr;
        const v4 y4 = mono_step(v4_front(m, q, prev), mask);
        prev = y4;
        if (stage) {
            v4_store(stage + 4 * i, y4);
            return;
        }
        float o[4];
        v4_store(o, y4);
        bass[i] = o[1];
        if (i > 0) {
            // Sample i-1 complete: its peak output and side output.
            const float pa = o[0] * mid_gain;
            const float qb = side_out * side_gain;
            left[i - 1] = pa + qb;
            right[i - 1] = pa - qb;
        }
        side_out = o[3];
    };
    const v4mask first = v4_mask(kFirst), last = v4_mask(kLast);
    sample(0, &first);
    for (int32_t i = 1; i < n; ++i) {
        if ((i & 15) == 0 && n - i > 64) {
            lanes_prefetch(left + i + 64);
            lanes_prefetch(right + i + 64);
        }
        sample(i, nullptr);
    }
    {
        float o[4];
        v4_store(o, mono_step(v4_front(0.0f, 0.0f, prev), &last));
        if (stage) {
            front_outputs(stage, mid_gain, side_gain, left, right, bass, n - 1);
            bass[n - 1] = stage[4 * (n - 1) + 1];
            side_out = stage[4 * (n - 1) + 3];
        }
        const float pa = o[0] * mid_gain;
        const float qb = side_out * side_gain;
        left[n - 1] = pa + qb;
        right[n - 1] = pa - qb;
    }
    lanes_store(highpass->state, s0);
    lanes_store(highpass->state + 2, s1);
    v4_store(t[5], ms0);
    v4_store(t[6], ms1);
    for (int k = 0; k < 4; ++k) {
        mono[k]->state[0] = t[5][k];
        mono[k]->state[1] = t[6][k];
    }
}

#if SUR_WIDE_CASCADE
// The same pass in AVX encoding, where the processor has it: the same SSE
// operations with three-operand forms, which spare the register copies.
SUR_AVX void front_pass_avx(IirFilter* highpass, IirFilter* lowpass, IirFilter* shelf,
                            IirFilter* peak, IirFilter* side_filter, float input_gain,
                            float mid_gain, float side_gain, float* left, float* right,
                            float* bass, int32_t n, float* stage) {
    front_pass(highpass, lowpass, shelf, peak, side_filter, input_gain, mid_gain, side_gain, left,
               right, bass, n, stage);
}
#endif

}  // namespace

void front_sections(IirFilter* highpass, IirFilter* lowpass, IirFilter* shelf, IirFilter* peak,
                    IirFilter* side_filter, float input_gain, float mid_gain, float side_gain,
                    float* left, float* right, float* bass, int32_t n, float* stage) {
    if (n < 1) return;
    const BlockFloatMode mode;
#if SUR_WIDE_CASCADE
    if (wide_vectors_here()) {
        front_pass_avx(highpass, lowpass, shelf, peak, side_filter, input_gain, mid_gain,
                       side_gain, left, right, bass, n, stage);
        return;
    }
#endif
    front_pass(highpass, lowpass, shelf, peak, side_filter, input_gain, mid_gain, side_gain, left,
               right, bass, n, stage);
}

// ---- the front of the speaker graph -----------------------------------------
//
// The equalising cascade skewed across lanes, and on each sample it
// completes, mid and side, the side's mono section and the recombination.
// The mono section's recursion and the cascade's are independent from one
// sample to the next, so they overlap instead of running as block passes;
// none of the intermediate planes is stored.

namespace {

// The speaker front's step on each sample the cascade completes: mid and
// side, the side's mono section and the recombination. Holds the section by
// value, so that its state stays in registers.
struct SpeakerOut {
    float* left;
    float* right;
    float matrix_gain, space_gain;
    ScalarSection side_section;
    inline void operator()(int32_t t, float a, float b) {
        const float mid = (a + b) * matrix_gain;
        const float side = (a - b) * matrix_gain;
        const float q = side_section.run(side);
        const float s = mid + q, d = mid - q, w = side * space_gain;
        left[t] = s + w;
        right[t] = d - w;
    }
};

}  // namespace

bool speaker_front(IirFilter* const* sections, int count, IirFilter* side_filter,
                   float matrix_gain, float space_gain, float* left, float* right, int32_t n,
                   bool wide) {
    if (n < 1 || count < 1 || count > kMaxSkewed || side_filter->frame_length != n) return false;
    for (int k = 0; k < count; ++k)
        if (sections[k]->frame_length != n) return false;
    const BlockFloatMode mode;
    auto in = [&](int32_t t, float& a, float& b) {
        if ((t & 15) == 0 && n - t > 64) {
            lanes_prefetch(left + t + 64);
            lanes_prefetch(right + t + 64);
        }
        a = left[t];
        b = right[t];
    };
    // Sample t of the cascade's output: left is read at step t + count - 1
    // at the latest, before sample t is written.
    SpeakerOut out{left, right, matrix_gain, space_gain, ScalarSection(side_filter)};
#if SUR_WIDE_CASCADE
    if (wide && count == 3 && wide_vectors_here()) {
        run_skewed_wide<3>(sections, n, in, out).side_section.save(side_filter);
        return true;
    }
#else
    (void)wide;
#endif
    if (count <= 2)
        out = run_skewed<1>(sections, count, n, in, out);
    else if (count <= 4)
        out = run_skewed<2>(sections, count, n, in, out);
    else
        out = run_skewed<3>(sections, count, n, in, out);
    out.side_section.save(side_filter);
    return true;
}

// ---- middle and high bands into the reflections' low-pass ------------------
//
// The comb, the band sums and the low-pass per sample in one loop.

void band_sum_lowpass(DelayLine* comb, IirFilter* lowpass, float* low_l, float* low_r,
                      float* mid_l, float* mid_r, const float* high_l, const float* high_r,
                      int32_t n) {
    if (n < 1) return;
    const BlockFloatMode mode;
    BandSumStep step(comb, lowpass);
    for (int32_t i = 0; i < n; ++i) {
        if ((i & 15) == 0 && n - i > 64) {
            lanes_prefetch(mid_l + i + 64);
            lanes_prefetch(mid_r + i + 64);
            lanes_prefetch(high_l + i + 64);
            lanes_prefetch(high_r + i + 64);
            lanes_prefetch(low_l + i + 64);
            lanes_prefetch(low_r + i + 64);
        }
        step.run(i, lanes_pair(mid_l[i], mid_r[i]), lanes_load2(high_l + i, high_r + i),
                 lanes_load2(low_l + i, low_r + i), low_l, low_r, mid_l, mid_r);
    }
    step.save(comb, lowpass);
}

// ---- the tone chain with its mixing ----------------------------------------

namespace {

// The bass harmonics of one sample: the envelope follows |x| (attack while
// rising, release while falling) and the sample is scaled by
// envelope/32768 - offset, as harmonic_generation does. Both envelope
// updates are formed and one is chosen, so no branch depends on the signal.
struct Harmonics {
    HarmonicGenerator* h;
    const float* in;
    float attack, release, offset, envelope;
    Harmonics(HarmonicGenerator* g, const float* x)
        : h(g), in(x), attack(g->attack_coefficient), release(g->release_coefficient),
          offset(g->offset), envelope(g->envelope) {}
    inline float operator()(int32_t t) {
        const float x = in[t];
        const float a = fabsf(x);
        const float rising = a - (a - envelope) * attack;
        const float falling = a + (envelope - a) * release;
        envelope = a > envelope ? rising : falling;
        return (envelope * 3.0517578e-05f - offset) * x;
    }
    void save() const { h->envelope = envelope; }
};

// A plane read as it is.
struct Plane {
    const float* p;
    inline float operator()(int32_t t) const { return p[t]; }
    void save() const {}
};

// The tone chain's output step: (a, b)[t] = y*output_gain + common*common_gain.
template <typename Common>
struct ToneOut {
    float* a;
    float* b;
    f32x2 og, cg;
    Common common;
    inline void operator()(int32_t t, float ya, float yb) {
        const f32x2 c = lanes_dup(common(t)) * cg;
        const f32x2 z = lanes_pair(ya, yb) * og + c;
        lanes_store0(a + t, z);
        lanes_store1(b + t, z);
    }
};

template <typename Common>
void tone_pass(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
               const float* rb, float reflection_gain, Common common, float output_gain,
               float common_gain, int32_t n, float* stage, bool wide) {
    // The output step holds `common` by value: its state can stay in
    // registers, where a reference would have it reloaded after every store
    // to the planes.
    const BlockFloatMode mode;
    const f32x2 rg = lanes_dup(reflection_gain);
    auto in = [&](int32_t t, float& xa, float& xb) {
        if ((t & 15) == 0 && n - t > 64) {
            lanes_prefetch(a + t + 64);
            lanes_prefetch(b + t + 64);
            lanes_prefetch(ra + t + 64);
            lanes_prefetch(rb + t + 64);
        }
        const f32x2 x = lanes_load2(a + t, b + t) + lanes_load2(ra + t, rb + t) * rg;
        xa = lanes_get0(x);
        xb = lanes_get1(x);
    };
#if SUR_WIDE_CASCADE
    if (wide && count == 6 && stage) {
        tone_pass_staged<6>(sections, a, b, ra, rb, reflection_gain, common, output_gain,
                            common_gain, stage, n);
        common.save();
        return;
    }
#endif
    ToneOut<Common> out{a, b, lanes_dup(output_gain), lanes_dup(common_gain), common};
#if SUR_WIDE_CASCADE
    if (wide && count == 6) {
        run_skewed_wide<6>(sections, n, in, out).common.save();
        return;
    }
#else
    (void)wide;
    (void)stage;
#endif
    if (count <= 2)
        run_skewed<1>(sections, count, n, in, out).common.save();
    else if (count <= 4)
        run_skewed<2>(sections, count, n, in, out).common.save();
    else
        run_skewed<3>(sections, count, n, in, out).common.save();
}

}  // namespace

void tone_chain(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
                const float* rb, float reflection_gain, const float* common, float output_gain,
                float common_gain, int32_t n, bool wide) {
    if (n < 1) return;
    if (count < 1 || count > kMaxSkewed) {
        headp_mul_add2_neon(ra, a, rb, b, reflection_gain, n);
        cascade_twochan(sections, count, a, b, a, b, n);
        headp_mul_add3_neon(a, b, common, output_gain, common_gain, n);
        return;
    }
    Plane plane{common};
    wide = wide && wide_vectors_here();
    tone_pass(sections, count, a, b, ra, rb, reflection_gain, plane, output_gain, common_gain, n,
              nullptr, wide);
}

void tone_chain_harmonics(IirFilter* const* sections, int count, float* a, float* b,
                          const float* ra, const float* rb, float reflection_gain,
                          HarmonicGenerator* harmonics, const float* bass, float* scratch,
                          float output_gain, float common_gain, int32_t n, float* stage,
                          bool wide) {
    if (n < 1) return;
    if (count < 1 || count > kMaxSkewed || harmonics->frame_length != n) {
        harmonic_generation(harmonics, bass, scratch);
        tone_chain(sections, count, a, b, ra, rb, reflection_gain, scratch, output_gain,
                   common_gain, n, wide);
        return;
    }
    Harmonics h(harmonics, bass);
    wide = wide && wide_vectors_here();
    tone_pass(sections, count, a, b, ra, rb, reflection_gain, h, output_gain, common_gain, n, stage,
              wide);
}

// ---- the early reflections -------------------------------------------------
//
// Eighteen streams, stream s = 2i + c for reflection i and delay channel c
// (c = 0 the channel whose direct part goes to the left output). The block
// is cut into chunks of a whole number of eight samples; within a chunk
// every stream's path-delayed input is one contiguous run: of the line's
// history, of the source, or, in the one chunk where the path's length
// falls, a staging copy of the two. Per chunk:
//   1. the eighteen allpasses run side by side, four streams per vector
//      (samples transposed into lanes four at a time), and each stream's
//      diffused signal u = 1.5*x - 0.5*y goes to its plane in scratch,
//      after the stream's last interaural-delay values;
//   2. the outputs gather, four samples per vector, the direct and diffused
//      parts and the interaural parts in the plain order (reflection by
//      reflection, direct before interaural);
//   3. each plane's last interaural-delay values move to its front.
// The histories of the path lines are brought up to date after the block,
// those of the interaural lines from the planes.

namespace {

constexpr int kReflectionCount = 9;
constexpr int kStreams = 2 * kReflectionCount;
constexpr int kGroups = (kStreams + 3) / 4;
constexpr int kWideGroups = 6;  // the eight-lane form's groups, in pairs

// Copies count floats from src down to dst, front to back: exact for
// disjoint runs and for dst below src (each step loads its four values before
// it stores any, and never reads what an earlier step stored). Short runs
// (the interaural histories, a few dozen floats) stay inline; long ones go
// to memmove.
inline void move_floats_down(float* dst, const float* src, int32_t count) {
    if (count > 64) {
        memmove(dst, src, static_cast<size_t>(count) * sizeof(float));
        return;
    }
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) v4_store(dst + k, v4_load(src + k));
    if (k == count) return;
    // Disjoint runs may finish with the last four values over again: nothing
    // they read has been stored to.
    const uintptr_t d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
    const uintptr_t bytes = static_cast<uintptr_t>(count) * sizeof(float);
    if (count >= 4 && (d + bytes <= s || s + bytes <= d)) {
        v4_store(dst + count - 4, v4_load(src + count - 4));
        return;
    }
    for (; k < count; ++k) dst[k] = src[k];
}

// The history a block delay keeps for the next block: the last L values of
// (history, x[0 .. n-1]), exactly as delay_pro leaves it.
void advance_history(float* h, int32_t L, const float* x, int32_t n) {
    const size_t f = sizeof(float);
    if (L <= n) {
        memcpy(h, x + (n - L), L * f);
    } else {
        memmove(h, h + n, (L - n) * f);
        memcpy(h + (L - n), x, n * f);
    }
}

struct Bank;
#if defined(__x86_64__) && !SUR_NEON_LANES && defined(__GNUC__)
#define SUR_MIX_OCTETS 1
int32_t mix_octets(const Bank& bank, const float* a, const float* b, float* dl, float* dr,
                   int32_t len);
int32_t allpass_octets(Bank& bank, int32_t len);
#else
#define SUR_MIX_OCTETS 0
#endif

struct Bank {
    const float* x[kWideGroups * 4];  // per stream: input at chunk start
    float* u[kWideGroups * 4];        // per stream: diffused plane at chunk start
    int32_t delay[kStreams];      // interaural delay of the stream
    v4 w[kGroups], c[kGroups];
    bool octets;  // the mix may take eight samples per vector
    bool fresh;   // the mix overwrites the destination instead of adding
    float dummy[256];

    // Step 1 for the G groups from g0 over len samples: their recursions
    // step side by side, so that G dependency chains overlap instead of
    // waiting for each other.
    template <int G>
    inline void allpass_set(int g0, int32_t t0, int32_t len) {
        const v4 k15 = v4_dup(1.5f), k05 = v4_dup(0.5f);
        v4 w[G], c[G];
        for (int j = 0; j < G; ++j) {
            w[j] = this->w[g0 + j];
            c[j] = this->c[g0 + j];
        }
        int32_t t = t0;
        for (; t + 4 <= len; t += 4) {
            v4 row[G][4];
            for (int j = 0; j < G; ++j) {
                const int s = 4 * (g0 + j);
                row[j][0] = v4_load(x[s] + t);
                row[j][1] = v4_load(x[s + 1] + t);
                row[j][2] = v4_load(x[s + 2] + t);
                row[j][3] = v4_load(x[s + 3] + t);
                v4_transpose(row[j][0], row[j][1], row[j][2], row[j][3]);
            }
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < G; ++j) {
                    const v4 y = v4_add(w[j], v4_mul(row[j][k], c[j]));
                    w[j] = v4_sub(row[j][k], v4_mul(y, c[j]));
                    row[j][k] = v4_sub(v4_mul(row[j][k], k15), v4_mul(y, k05));
                }
            for (int j = 0; j < G; ++j) {
                const int s = 4 * (g0 + j);
                v4_transpose(row[j][0], row[j][1], row[j][2], row[j][3]);
                v4_store(u[s] + t, row[j][0]);
                v4_store(u[s + 1] + t, row[j][1]);
                v4_store(u[s + 2] + t, row[j][2]);
                v4_store(u[s + 3] + t, row[j][3]);
            }
        }
        // The last one to three samples stream by stream, each with its
        // lane's operations.
        if (t < len) {
            float ws[4 * G], cs[4 * G];
            for (int j = 0; j < G; ++j) {
                v4_store(ws + 4 * j, w[j]);
                v4_store(cs + 4 * j, c[j]);
            }
            for (int k = 0; k < 4 * G; ++k) {
                const int s = 4 * g0 + k;
                float wk = ws[k];
                for (int32_t i = t; i < len; ++i) {
                    const float xi = x[s][i];
                    const float y = wk + xi * cs[k];
                    wk = xi - y * cs[k];
                    u[s][i] = xi * 1.5f - y * 0.5f;
                }
                ws[k] = wk;
            }
            for (int j = 0; j < G; ++j) w[j] = v4_load(ws + 4 * j);
        }
        for (int j = 0; j < G; ++j) this->w[g0 + j] = w[j];
    }

    // Step 1 over len samples of the chunk: the groups in sets of up to
    // three (as many chains as the registers hold).
    void allpasses(int32_t len) {
        static_assert(kGroups == 5, "group sets below assume five groups");
        int32_t t0 = 0;
#if SUR_MIX_OCTETS
        if (octets) t0 = allpass_octets(*this, len);
#endif
        allpass_set<3>(0, t0, len);
        allpass_set<2>(3, t0, len);
    }

    // Step 2: dl, dr += the nine reflections over len samples. K vectors
    // of four samples at a time, so that K accumulation chains (each
    // eighteen additions long, in the plain order) overlap.
    template <int K>
    inline void mix_step(const float* a, const float* b, float* dl, float* dr, int32_t t) {
        v4 l[K], r[K];
        for (int k = 0; k < K; ++k) {
            l[k] = fresh ? v4_dup(0.0f) : v4_load(dl + t + 4 * k);
            r[k] = fresh ? v4_dup(0.0f) : v4_load(dr + t + 4 * k);
        }
        for (int i = 0; i < kReflectionCount; ++i) {
            const v4 ai = v4_dup(a[i]), bi = v4_dup(b[i]);
            const int s0 = 2 * i, s1 = 2 * i + 1;
            const float* x0 = x[s0] + t;
            const float* x1 = x[s1] + t;
            const float* u0 = u[s0] + t;
            const float* u1 = u[s1] + t;
            const float* e0 = u0 - delay[s0];
            const float* e1 = u1 - delay[s1];
            for (int k = 0; k < K; ++k) {
                const int o = 4 * k;
                l[k] = v4_add(l[k], v4_add(v4_mul(v4_load(x0 + o), ai), v4_mul(v4_load(u0 + o), bi)));
                r[k] = v4_add(r[k], v4_add(v4_mul(v4_load(x1 + o), ai), v4_mul(v4_load(u1 + o), bi)));
                l[k] = v4_add(l[k], v4_mul(v4_load(e1 + o), ai));
                r[k] = v4_add(r[k], v4_mul(v4_load(e0 + o), ai));
            }
        }
        for (int k = 0; k < K; ++k) {
            v4_store(dl + t + 4 * k, l[k]);
            v4_store(dr + t + 4 * k, r[k]);
        }
    }

    void mix(const float* a, const float* b, float* dl, float* dr, int32_t len) {
        int32_t t = 0;
#if SUR_MIX_OCTETS
        if (octets && len >= 8) t = mix_octets(*this, a, b, dl, dr, len);
#endif
        for (; t + 12 <= len; t += 12) mix_step<3>(a, b, dl, dr, t);
        for (; t + 4 <= len; t += 4) mix_step<1>(a, b, dl, dr, t);
        // The last one to three samples one at a time, each lane's sum in
        // the same order as above.
        for (; t < len; ++t) {
            float l = fresh ? 0.0f : dl[t], r = fresh ? 0.0f : dr[t];
            for (int i = 0; i < kReflectionCount; ++i) {
                const int s0 = 2 * i, s1 = 2 * i + 1;
                l = l + (x[s0][t] * a[i] + u[s0][t] * b[i]);
                r = r + (x[s1][t] * a[i] + u[s1][t] * b[i]);
                l = l + u[s1][t - delay[s1]] * a[i];
                r = r + u[s0][t - delay[s0]] * a[i];
            }
            dl[t] = l;
            dr[t] = r;
        }
    }
};

#if SUR_MIX_OCTETS
template <int K>
__attribute__((target("avx"))) inline void mix_octet_step(const Bank& bank, const float* a,
                                                          const float* b, float* dl, float* dr,
                                                          int32_t t) {
    __m256 l[K], r[K];
    for (int k = 0; k < K; ++k) {
        l[k] = bank.fresh ? _mm256_setzero_ps() : _mm256_loadu_ps(dl + t + 8 * k);
        r[k] = bank.fresh ? _mm256_setzero_ps() : _mm256_loadu_ps(dr + t + 8 * k);
    }
    for (int i = 0; i < kReflectionCount; ++i) {
        const __m256 ai = _mm256_set1_ps(a[i]), bi = _mm256_set1_ps(b[i]);
        const int s0 = 2 * i, s1 = 2 * i + 1;
        const float* x0 = bank.x[s0] + t;
        const float* x1 = bank.x[s1] + t;
        const float* u0 = bank.u[s0] + t;
        const float* u1 = bank.u[s1] + t;
        const float* e0 = u0 - bank.delay[s0];
        const float* e1 = u1 - bank.delay[s1];
        for (int k = 0; k < K; ++k) {
            const int o = 8 * k;
            l[k] = _mm256_add_ps(l[k], _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x0 + o), ai),
                                                     _mm256_mul_ps(_mm256_loadu_ps(u0 + o), bi)));
            r[k] = _mm256_add_ps(r[k], _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x1 + o), ai),
                                                     _mm256_mul_ps(_mm256_loadu_ps(u1 + o), bi)));
            l[k] = _mm256_add_ps(l[k], _mm256_mul_ps(_mm256_loadu_ps(e1 + o), ai));
            r[k] = _mm256_add_ps(r[k], _mm256_mul_ps(_mm256_loadu_ps(e0 + o), ai));
        }
    }
    for (int k = 0; k < K; ++k) {
        _mm256_storeu_ps(dl + t + 8 * k, l[k]);
        _mm256_storeu_ps(dr + t + 8 * k, r[k]);
    }
}

// Step 2 eight samples per vector where the processor has AVX: each sample's
// sum takes the same eighteen additions in the same order as in mix_step,
// only more samples side by side (separate multiplies and adds, no fused
// form), two or one vectors at a time. Returns how many samples it did (a
// multiple of eight).
__attribute__((target("avx"))) int32_t mix_octets(const Bank& bank, const float* a,
                                                  const float* b, float* dl, float* dr,
                                                  int32_t len) {
    int32_t t = 0;
    for (; t + 16 <= len; t += 16) mix_octet_step<2>(bank, a, b, dl, dr, t);
    for (; t + 8 <= len; t += 8) mix_octet_step<1>(bank, a, b, dl, dr, t);
    return t;
}

__attribute__((target("avx"))) inline __m256 pair(v4 lo, v4 hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// In-lane transpose: each 128-bit half of r0..r3 is transposed as a 4x4
// block of its own.
__attribute__((target("avx"))) inline void transpose_halves(__m256& r0, __m256& r1, __m256& r2,
                                                            __m256& r3) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Step 1 with eight streams per vector where the processor has AVX: vector
// q (0, 1) holds group 2q in its low half and group 2q + 1 in its high half,
// and the last two streams (group 4's real lanes) run in a four-lane vector
// as {16, 17, 16, 17}, so that the eighteen recursions take three chains
// without loading or storing any padding. Each lane's operations are those
// of allpass_set. Runs the whole multiples of four samples, leaves the
// groups' states in bank.w (group 4's padding lanes as copies of its real
// ones, which is what they hold), and returns how many samples it did.
__attribute__((target("avx"))) int32_t allpass_octets(Bank& bank, int32_t len) {
    static_assert(kStreams == 18 && kGroups == 5, "two octets and a pair");
    const __m256 k15 = _mm256_set1_ps(1.5f), k05 = _mm256_set1_ps(0.5f);
    __m256 w[2], c[2];
    for (int q = 0; q < 2; ++q) {
        w[q] = pair(bank.w[2 * q], bank.w[2 * q + 1]);
        c[q] = pair(bank.c[2 * q], bank.c[2 * q + 1]);
    }
    __m128 pw = _mm_movelh_ps(bank.w[4], bank.w[4]);
    const __m128 pc = _mm_movelh_ps(bank.c[4], bank.c[4]);
    const __m128 p15 = _mm_set1_ps(1.5f), p05 = _mm_set1_ps(0.5f);
    const float* const xa = bank.x[16];
    const float* const xb = bank.x[17];
    float* const ua = bank.u[16];
    float* const ub = bank.u[17];
    int32_t t = 0;
    for (; t + 4 <= len; t += 4) {
        __m256 row[2][4];
        for (int q = 0; q < 2; ++q) {
            for (int k = 0; k < 4; ++k)
                row[q][k] =
                    pair(v4_load(bank.x[8 * q + k] + t), v4_load(bank.x[8 * q + 4 + k] + t));
            transpose_halves(row[q][0], row[q][1], row[q][2], row[q][3]);
        }
        // The pair: sample k of both streams in lanes {0, 1}, repeated in
        // {2, 3}.
        const __m128 a = _mm_loadu_ps(xa + t), b = _mm_loadu_ps(xb + t);
        const __m128 lo = _mm_unpacklo_ps(a, b), hi = _mm_unpackhi_ps(a, b);
        __m128 prow[4] = {_mm_movelh_ps(lo, lo), _mm_movehl_ps(lo, lo), _mm_movelh_ps(hi, hi),
                          _mm_movehl_ps(hi, hi)};
        for (int k = 0; k < 4; ++k) {
            for (int q = 0; q < 2; ++q) {
                const __m256 y = _mm256_add_ps(w[q], _mm256_mul_ps(row[q][k], c[q]));
                w[q] = _mm256_sub_ps(row[q][k], _mm256_mul_ps(y, c[q]));
                row[q][k] = _mm256_sub_ps(_mm256_mul_ps(row[q][k], k15), _mm256_mul_ps(y, k05));
            }
            const __m128 y = _mm_add_ps(pw, _mm_mul_ps(prow[k], pc));
            pw = _mm_sub_ps(prow[k], _mm_mul_ps(y, pc));
            prow[k] = _mm_sub_ps(_mm_mul_ps(prow[k], p15), _mm_mul_ps(y, p05));
        }
        for (int q = 0; q < 2; ++q) {
            transpose_halves(row[q][0], row[q][1], row[q][2], row[q][3]);
            for (int k = 0; k < 4; ++k) {
                v4_store(bank.u[8 * q + k] + t, _mm256_castps256_ps128(row[q][k]));
                v4_store(bank.u[8 * q + 4 + k] + t, _mm256_extractf128_ps(row[q][k], 1));
            }
        }
        const __m128 olo = _mm_movelh_ps(prow[0], prow[1]), ohi = _mm_movelh_ps(prow[2], prow[3]);
        _mm_storeu_ps(ua + t, _mm_shuffle_ps(olo, ohi, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(ub + t, _mm_shuffle_ps(olo, ohi, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (int q = 0; q < 2; ++q) {
        bank.w[2 * q] = _mm256_castps256_ps128(w[q]);
        bank.w[2 * q + 1] = _mm256_extractf128_ps(w[q], 1);
    }
    bank.w[4] = pw;
    return t;
}
#endif

}  // namespace

namespace {

inline __attribute__((always_inline)) bool bank_pass(
    DelayLine* const* path, DelayLine* const* interaural, AllpassFilter* const* allpass,
    const bool* from_right, const float* direct, const float* diffused, const float* s_left,
    const float* s_right, float* d_left, float* d_right, float* scratch, int32_t scratch_floats,
    int32_t n, bool wide, bool overwrite) {
    if (n < 1) return false;
    for (int i = 0; i < kReflectionCount; ++i)
        if (allpass[i]->length != 1 || path[i]->length < 0 || interaural[i]->length < 0)
            return false;
    // Each plane: room for its stream's interaural delay (rounded up to four
    // floats), then a chunk. A stream whose path is shorter than the block
    // also gets a staging run of a chunk, for the chunk in which its input
    // passes from the line's history to the source.
    int64_t heads = 0;
    int staged = 0;
    for (int i = 0; i < kReflectionCount; ++i) {
        heads += 2 * ((static_cast<int64_t>(interaural[i]->length) + 3) & ~int64_t{3});
        if (path[i]->length > 0 && path[i]->length < n) staged += 2;
    }
    const int64_t room = static_cast<int64_t>(scratch_floats) - heads;
    int64_t fit = room > 0 ? room / (kStreams + staged) : 0;
    if (fit > 256) fit = 256;  // the dummy plane's size
    // Whole multiples of eight samples, so that only the block's last chunk
    // can leave samples for the one-at-a-time tails.
    const int32_t chunk = static_cast<int32_t>(fit) & ~7;
    if (chunk < 16) return false;

#if SUR_NEON_LANES && defined(__arm__)
    // The chunks' last samples run through scalar VFP code, which flushes
    // and rounds like NEON only when the control register says so.
    const BlockFloatMode flush;
#else
    FlushSubnormals flush;
#endif
    Bank bank;
    bank.fresh = overwrite;
#if SUR_MIX_OCTETS
    bank.octets = wide && __builtin_cpu_supports("avx");
#else
    (void)wide;
    bank.octets = false;
#endif
    float slot[kGroups * 4] = {}, coef[kGroups * 4] = {};
    const float* src[kStreams];
    float* plane[kStreams];
    float* next_plane = scratch;
    for (int i = 0; i < kReflectionCount; ++i) {
        for (int c = 0; c < 2; ++c) {
            const int s = 2 * i + c;
            src[s] = (from_right[i] != (c == 1)) ? s_right : s_left;
            const int32_t head = (interaural[i]->length + 3) & ~3;
            plane[s] = next_plane + head;
            next_plane += head + chunk;
            const int32_t N = interaural[i]->length;
            bank.delay[s] = N;
            move_floats_down(plane[s] - N, interaural[i]->buffer + (c == 1 ? N : 0), N);
            slot[s] = allpass[i]->buffer[c];
            coef[s] = allpass[i]->coefficient;
        }
    }
    float* const staging = next_plane;
    // Padding lanes repeat the last reflection and write into a dummy plane.
    for (int s = kStreams; s < kGroups * 4; ++s) {
        slot[s] = slot[s - 2];
        coef[s] = coef[s - 2];
    }
    for (int s = kStreams; s < kWideGroups * 4; ++s) bank.u[s] = bank.dummy;
    for (int g = 0; g < kGroups; ++g) {
        bank.w[g] = v4_load(slot + 4 * g);
        bank.c[g] = v4_load(coef + 4 * g);
    }

    int32_t c0 = 0, last_len = 0;
    while (c0 < n) {
        const int32_t c1 = n - c0 < chunk ? n : c0 + chunk;
        const int32_t len = c1 - c0;
        // Each stream's input over the chunk as one run: the line's history,
        // the source, or, in the chunk where the path length falls, the two
        // copied one after the other into the stream's staging run.
        float* stage = staging;
        for (int i = 0; i < kReflectionCount; ++i) {
            const int32_t L = path[i]->length;
            for (int c = 0; c < 2; ++c) {
                const int s = 2 * i + c;
                const float* history = path[i]->buffer + (c == 1 ? L : 0);
                if (c1 <= L) {
                    bank.x[s] = history + c0;
                } else if (c0 >= L) {
                    bank.x[s] = src[s] + (c0 - L);
                } else {
                    memcpy(stage, history + c0, static_cast<size_t>(L - c0) * sizeof(float));
                    memcpy(stage + (L - c0), src[s], static_cast<size_t>(c1 - L) * sizeof(float));
                    bank.x[s] = stage;
                }
                if (L > 0 && L < n) stage += chunk;
                bank.u[s] = plane[s];
            }
        }
        // Padding streams repeat the last group's (any readable run will do).
        for (int s = kStreams; s < kWideGroups * 4; ++s)
            bank.x[s] = bank.x[s - 4 < kStreams ? s - 2 : s - 4];
        bank.allpasses(len);
        bank.mix(direct, diffused, d_left + c0, d_right + c0, len);
        last_len = len;
        // Each plane's last values in front for the next chunk; after the
        // block's last chunk they go to the records instead (below).
        if (c1 < n)
            for (int s = 0; s < kStreams; ++s) {
                const int32_t N = bank.delay[s];
                move_floats_down(plane[s] - N, plane[s] + len - N, N);
            }
        c0 = c1;
    }

    for (int g = 0; g < kGroups; ++g) v4_store(slot + 4 * g, bank.w[g]);
    for (int i = 0; i < kReflectionCount; ++i) {
        const int32_t N = interaural[i]->length;
        const int32_t L = path[i]->length;
        for (int c = 0; c < 2; ++c) {
            const int s = 2 * i + c;
            allpass[i]->buffer[c] = slot[s];
            move_floats_down(interaural[i]->buffer + (c == 1 ? N : 0), plane[s] + last_len - N, N);
            advance_history(path[i]->buffer + (c == 1 ? L : 0), L, src[s], n);
        }
    }
    return true;
}

#if SUR_WIDE_CASCADE
// The bank in AVX encoding, where the processor has it: the eight-lane
// kernels inline, the rest in three-operand forms.
SUR_AVX bool bank_pass_avx(DelayLine* const* path, DelayLine* const* interaural,
                           AllpassFilter* const* allpass, const bool* from_right,
                           const float* direct, const float* diffused, const float* s_left,
                           const float* s_right, float* d_left, float* d_right, float* scratch,
                           int32_t scratch_floats, int32_t n, bool overwrite) {
    return bank_pass(path, interaural, allpass, from_right, direct, diffused, s_left, s_right,
                     d_left, d_right, scratch, scratch_floats, n, true, overwrite);
}
#endif

}  // namespace

bool reflection_bank(DelayLine* const* path, DelayLine* const* interaural,
                     AllpassFilter* const* allpass, const bool* from_right, const float* direct,
                     const float* diffused, const float* s_left, const float* s_right,
                     float* d_left, float* d_right, float* scratch, int32_t scratch_floats,
                     int32_t n, bool wide, bool overwrite) {
#if SUR_WIDE_CASCADE
    if (wide && wide_vectors_here())
        return bank_pass_avx(path, interaural, allpass, from_right, direct, diffused, s_left,
                             s_right, d_left, d_right, scratch, scratch_floats, n, overwrite);
#endif
    return bank_pass(path, interaural, allpass, from_right, direct, diffused, s_left, s_right,
                     d_left, d_right, scratch, scratch_floats, n, wide, overwrite);
}

}  // namespace sur
