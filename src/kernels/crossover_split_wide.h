// The single-precision three-band split eight lanes wide (x86-64 with AVX2)
// and the crossed comb in that form: for the *_avx.cpp bodies only, which
// run where wide_lanes() says so.
#ifndef SUR_CROSSOVER_SPLIT_WIDE_H
#define SUR_CROSSOVER_SPLIT_WIDE_H

#include <stdint.h>

#include "base/cpu_dispatch.h"
#include "base/v8.h"
#include "filters/iir_filter.h"
#include "kernels/section_step.h"

#if SUR_WIDE_LANES

namespace sur {
namespace split {

// The single-precision split eight lanes wide, where the processor has AVX:
// split_single_each's two vectors side by side in one, {low L, low R, high
// L, high R | the middle band's lanes}, stage k of both in vector Sk:
//   S0 = {s0 | s0, s3}, S1 = {s1 | s1, s4}, S2 = {s2 | s2, s5},
//   S3 = {s3 | s3 of the middle band, -0, -0}
// (the middle band's successor of its stage 2). Each lane evaluates the
// expression of split_single_each for its stage. Held in registers by the
// loop that runs it (split_wide_each, or a pass that forms the split's input
// as it goes); its coefficients stay in the caller's table, apart from the
// states (see step()).
struct WideSplit {
    // b0 .. b4, then a1 .. a4 (the middle band has no stage 4); 32-byte
    // aligned, filled by the constructor.
    typedef float Table[11][8];
    const float (*k)[8];
    __m256 s0, s1, s2, s3;
    // s0 with the middle band's stage 0 in both of its lane pairs, formed
    // from the stage's own operands alongside s0: y comes from it without a
    // lane permute on the recursion.
    __m256 s0y;

    SUR_WIDE_TARGET inline __attribute__((always_inline))
    WideSplit(const IirFilter* lo, const IirFilter* mi, const IirFilter* hi, Table& table)
        : k(table) {
        const float *la = lo->a, *lb = lo->b, *ha = hi->a, *hb = hi->b, *ma = mi->a, *mb = mi->b;
        const float rows[11][8] = {
            {lb[0], lb[0], hb[0], hb[0], mb[0], mb[0], mb[0], mb[0]},
            {lb[1], lb[1], hb[1], hb[1], mb[1], mb[1], mb[4], mb[4]},
            {lb[2], lb[2], hb[2], hb[2], mb[2], mb[2], mb[5], mb[5]},
            {lb[3], lb[3], hb[3], hb[3], mb[3], mb[3], mb[6], mb[6]},
            {lb[4], lb[4], hb[4], hb[4], 0.0f, 0.0f, 0.0f, 0.0f},
            {la[1], la[1], ha[1], ha[1], ma[1], ma[1], ma[4], ma[4]},
            {la[2], la[2], ha[2], ha[2], ma[2], ma[2], ma[5], ma[5]},
            {la[3], la[3], ha[3], ha[3], ma[3], ma[3], ma[6], ma[6]},
            {la[4], la[4], ha[4], ha[4], 0.0f, 0.0f, 0.0f, 0.0f},
            // b1 and a1 with the middle band's stage 0 in both of its lane pairs
            {lb[1], lb[1], hb[1], hb[1], mb[1], mb[1], mb[1], mb[1]},
            {la[1], la[1], ha[1], ha[1], ma[1], ma[1], ma[1], ma[1]},
        };
        for (int r = 0; r < 11; ++r)
            for (int l = 0; l < 8; ++l) table[r][l] = rows[r][l];
        const float* const ls = lo->state;
        const float* const hs = hi->state;
        const float* const ms = mi->state;
        s0 = _mm256_setr_ps(ls[0], ls[1], hs[0], hs[1], ms[0], ms[1], ms[6], ms[7]);
        s1 = _mm256_setr_ps(ls[2], ls[3], hs[2], hs[3], ms[2], ms[3], ms[8], ms[9]);
        s2 = _mm256_setr_ps(ls[4], ls[5], hs[4], hs[5], ms[4], ms[5], ms[10], ms[11]);
        s3 = _mm256_setr_ps(ls[6], ls[7], hs[6], hs[7], ms[6], ms[7], -0.0f, -0.0f);
        s0y = _mm256_permutevar_ps(s0, _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 0, 1));
    }

    // One frame on x = {L, R, L, R | L, R, L, R}: returns y = {low L, low R,
    // high L, high R | mid L, mid R, ...}.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) __m256 step(__m256 xv) {
        // Coefficients as operands from memory: with the pointer hidden the
        // compiler cannot hoist them into registers the states need.
        const float(*c)[8] = k;
        __asm__("" : "+r"(c));
        const __m256i low_twice = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 0, 1);
        const f32x8 x{xv};
        const f32x8 y = section_out(f32x8{s0y}, v8_load_aligned(c[0]), x);
        const f32x8 t1{s1}, t1y{_mm256_permutevar_ps(s1, low_twice)}, t2{s2}, t3{s3};
        s0 = section_stage(v8_load_aligned(c[1]), x, v8_load_aligned(c[5]), y, t1).v;
        s0y = section_stage(v8_load_aligned(c[9]), x, v8_load_aligned(c[10]), y, t1y).v;
        s1 = section_stage(v8_load_aligned(c[2]), x, v8_load_aligned(c[6]), y, t2).v;
        s2 = section_stage(v8_load_aligned(c[3]), x, v8_load_aligned(c[7]), y, t3).v;
        const __m256 last = section_last(v8_load_aligned(c[4]), x, v8_load_aligned(c[8]), y).v;
        // {s3 | the middle band's new s3, -0, -0}
        s3 = _mm256_blend_ps(
            last, _mm256_shuffle_ps(s0, _mm256_set1_ps(-0.0f), _MM_SHUFFLE(1, 0, 3, 2)), 0xF0);
        return y.v;
    }

    // Exchanges the two lanes of every pair of the states: the split then
    // runs on x = {R, L, ...} and gives y with every pair as {R, L} (each
    // pair's two lanes have the same coefficients). Called again before
    // save().
    SUR_WIDE_TARGET inline __attribute__((always_inline)) void swap_pairs() {
        s0 = _mm256_permute_ps(s0, _MM_SHUFFLE(2, 3, 0, 1));
        s1 = _mm256_permute_ps(s1, _MM_SHUFFLE(2, 3, 0, 1));
        s2 = _mm256_permute_ps(s2, _MM_SHUFFLE(2, 3, 0, 1));
        s3 = _mm256_permute_ps(s3, _MM_SHUFFLE(2, 3, 0, 1));
        s0y = _mm256_permute_ps(s0y, _MM_SHUFFLE(2, 3, 0, 1));
    }

    SUR_WIDE_TARGET inline __attribute__((always_inline)) void save(IirFilter* lo, IirFilter* mi,
                                                                    IirFilter* hi) const {
        float* const ls = lo->state;
        float* const hs = hi->state;
        float* const ms = mi->state;
        alignas(32) float t[4][8];
        _mm256_store_ps(t[0], s0);
        _mm256_store_ps(t[1], s1);
        _mm256_store_ps(t[2], s2);
        _mm256_store_ps(t[3], s3);
        for (int j = 0; j < 4; ++j) {
            ls[2 * j] = t[j][0];
            ls[2 * j + 1] = t[j][1];
            hs[2 * j] = t[j][2];
            hs[2 * j + 1] = t[j][3];
        }
        for (int j = 0; j < 3; ++j) {
            ms[2 * j] = t[j][4];
            ms[2 * j + 1] = t[j][5];
            ms[2 * j + 6] = t[j][6];
            ms[2 * j + 7] = t[j][7];
        }
    }
};

// The pair {L, R} (lanes 0 and 1 of lr) as the split's input x.
SUR_WIDE_TARGET inline __attribute__((always_inline)) __m256 split_input(__m128 lr) {
    const __m128 lr2 = _mm_movelh_ps(lr, lr);
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lr2), lr2, 1);
}

// The split over n frames of (left, right); sink(i, y) takes frame i's
// bands, y = {low L, low R, high L, high R | mid L, mid R, ...}; the sink is
// held by value and returned, so that its own states stay in registers.
template <typename Sink>
SUR_WIDE_TARGET Sink split_wide_each(IirFilter* lo, IirFilter* mi, IirFilter* hi, const float* left,
                                     const float* right, int32_t n, Sink sink) {
    alignas(32) WideSplit::Table table;
    WideSplit split(lo, mi, hi, table);
    // The sink runs one frame behind the recursion: frame i-1's band
    // outputs are ready long before frame i's step, so its operations do not
    // wait in the scheduler behind the recursion's.
    __m256 pending = _mm256_setzero_ps();
    for (int32_t i = 0; i < n; ++i) {
        const __m128 lr = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
        const __m256 y = split.step(split_input(lr));
        if (i > 0) sink(i - 1, pending);
        pending = y;
    }
    if (n > 0) sink(n - 1, pending);
    split.save(lo, mi, hi);
    return sink;
}

// The crossed comb on the middle pair m = {mid L, mid R, ...} as cross_comb
// has it: lane 0 fed back from channel B's output L frames earlier, lane 1
// from A's; u holds A's outputs, v B's. Returns the combed pair. kCore: the
// two lanes move to and from the lines through a core register
// (load_lanes01, store_lanes01), for loops bound by the vector unit's
// shuffle pipes (the fused headphone front); otherwise by single-lane
// vector loads and stores, as the speaker's split keeps them (its comb is
// three frames long, a recursion the moves between the register files
// would lengthen).
template <bool kCore>
struct WideCombOf {
    float* u;
    float* v;
    int32_t L, p;
    __m128 g;
    SUR_WIDE_TARGET inline __attribute__((always_inline)) __m128 operator()(__m128 m) {
        const __m128 fb = kCore ? load_lanes01(v + p, u + p)
                                : _mm_unpacklo_ps(_mm_load_ss(v + p), _mm_load_ss(u + p));
        m = _mm_sub_ps(m, _mm_mul_ps(g, fb));
        if (kCore) {
            store_lanes01(u + p, v + p, m);
        } else {
            _mm_store_ss(u + p, m);
            _mm_store_ss(v + p, _mm_shuffle_ps(m, m, 1));
        }
        if (++p == L) p = 0;
        return m;
    }
};
typedef WideCombOf<false> WideComb;

}  // namespace split
}  // namespace sur

#endif
#endif
