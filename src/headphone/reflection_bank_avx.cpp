// The reflection bank eight lanes wide: the allpasses and the mix in AVX2
// vectors, the rest of the pass in three-operand forms.
#include "headphone/reflection_bank.h"

#if SUR_WIDE_LANES

#include "headphone/reflection_bank_pass.h"

namespace sur {
namespace {

template <int K>
SUR_WIDE_TARGET inline void mix_octet_step(const Bank& bank, const float* a, const float* b,
                                           float* dl, float* dr, int32_t t) {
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
        const float* e0 = bank.e[s0] + t;
        const float* e1 = bank.e[s1] + t;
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

SUR_WIDE_TARGET inline __m256 pair(v4 lo, v4 hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// The four floats at lo and the four at hi as one vector: a load, a
// broadcast load (neither takes a shuffle pipe) and a blend, which any of
// the vector pipes runs, where an insertion would wait for a shuffle pipe.
SUR_WIDE_TARGET inline __m256 pair_loaded(const float* lo, const float* hi) {
    return _mm256_blend_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)),
                           _mm256_broadcast_ps(reinterpret_cast<const __m128*>(hi)), 0xF0);
}

// In-lane transpose: each 128-bit half of r0..r3 is transposed as a 4x4
// block of its own.
SUR_WIDE_TARGET inline void transpose_halves(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

}  // namespace

// Step 2 eight samples per vector where the processor has AVX: each sample's
// sum takes the same eighteen additions in the same order as in mix_step,
// only more samples side by side (separate multiplies and adds, no fused
// form), four, two or one vectors at a time. Returns how many samples it did
// (a multiple of eight).
SUR_WIDE_TARGET int32_t mix_octets(const Bank& bank, const float* a, const float* b, float* dl,
                                   float* dr, int32_t len) {
    int32_t t = 0;
    for (; t + 32 <= len; t += 32) mix_octet_step<4>(bank, a, b, dl, dr, t);
    for (; t + 16 <= len; t += 16) mix_octet_step<2>(bank, a, b, dl, dr, t);
    for (; t + 8 <= len; t += 8) mix_octet_step<1>(bank, a, b, dl, dr, t);
    return t;
}

// Step 1 with eight streams per vector where the processor has AVX: vector
// q (0, 1) holds group 2q in its low half and group 2q + 1 in its high half,
// and the last two streams (group 4's real lanes) run in a four-lane vector
// as {16, 17, 16, 17}, so that the eighteen recursions take three chains
// without loading or storing any padding. Each lane's operations are those
// of allpass_set (delay/allpass_step.h). Runs the whole multiples of four samples, leaves the
// groups' states in bank.w (group 4's padding lanes as copies of its real
// ones, which is what they hold), and returns how many samples it did.
SUR_WIDE_TARGET int32_t allpass_octets(Bank& bank, int32_t len) {
    static_assert(kStreams == 18 && kGroups == 5, "two octets and a pair");
    // The coefficients and the constants 1.5 and 0.5 as operands from a
    // table (the pair's in the first four lanes of theirs): with the table's
    // pointer hidden the compiler keeps them there instead of in registers,
    // which the states and the transposed rows need.
    enum { kC0, kC1, kPair, k15, k05, kRows };
    alignas(32) float table[kRows][8];
    f32x8 w[2];
    for (int q = 0; q < 2; ++q) {
        w[q].v = pair(bank.w[2 * q], bank.w[2 * q + 1]);
        _mm256_store_ps(table[kC0 + q], pair(bank.c[2 * q], bank.c[2 * q + 1]));
    }
    _mm256_store_ps(table[kPair], pair(_mm_movelh_ps(bank.c[4], bank.c[4]), _mm_setzero_ps()));
    _mm256_store_ps(table[k15], _mm256_set1_ps(1.5f));
    _mm256_store_ps(table[k05], _mm256_set1_ps(0.5f));
    v4 pw = _mm_movelh_ps(bank.w[4], bank.w[4]);
    const float* const xa = bank.x[16];
    const float* const xb = bank.x[17];
    float* const ua = bank.u[16];
    float* const ub = bank.u[17];
    int32_t t = 0;
    for (; t + 4 <= len; t += 4) {
        const float(*k)[8] = table;
        __asm__("" : "+r"(k));
        __m256 row[2][4];
        for (int q = 0; q < 2; ++q) {
            for (int j = 0; j < 4; ++j)
                row[q][j] = pair_loaded(bank.x[8 * q + j] + t, bank.x[8 * q + 4 + j] + t);
            transpose_halves(row[q][0], row[q][1], row[q][2], row[q][3]);
        }
        // The pair: sample j of both streams in lanes {0, 1} (and, for even
        // j, sample j + 1 in the padding lanes {2, 3}, whose values nothing
        // reads), formed as its step comes; each output pair goes to its two
        // planes through a core register (no lane moves), so that few
        // registers hold it.
        const __m128 a = _mm_loadu_ps(xa + t), b = _mm_loadu_ps(xb + t);
        const __m128 lo = _mm_unpacklo_ps(a, b), hi = _mm_unpackhi_ps(a, b);
        for (int j = 0; j < 4; ++j) {
            for (int q = 0; q < 2; ++q) {
                const f32x8 x{row[q][j]};
                const __m256 y = allpass_step(x, v8_load_aligned(k[kC0 + q]), w[q]).v;
                row[q][j] = _mm256_sub_ps(_mm256_mul_ps(row[q][j], _mm256_load_ps(k[k15])),
                                          _mm256_mul_ps(y, _mm256_load_ps(k[k05])));
            }
            const __m128 src = j < 2 ? lo : hi;
            const __m128 x = j % 2 == 0 ? src : _mm_movehl_ps(src, src);
            const v4 y = allpass_step(x, _mm_load_ps(k[kPair]), pw);
            const __m128 d =
                _mm_sub_ps(_mm_mul_ps(x, _mm_load_ps(k[k15])), _mm_mul_ps(y, _mm_load_ps(k[k05])));
            store_lanes01(ua + t + j, ub + t + j, d);
        }
        for (int q = 0; q < 2; ++q) {
            transpose_halves(row[q][0], row[q][1], row[q][2], row[q][3]);
            for (int j = 0; j < 4; ++j) {
                v4_store(bank.u[8 * q + j] + t, _mm256_castps256_ps128(row[q][j]));
                v4_store(bank.u[8 * q + 4 + j] + t, _mm256_extractf128_ps(row[q][j], 1));
            }
        }
    }
    for (int q = 0; q < 2; ++q) {
        bank.w[2 * q] = _mm256_castps256_ps128(w[q].v);
        bank.w[2 * q + 1] = _mm256_extractf128_ps(w[q].v, 1);
    }
    bank.w[4] = _mm_movelh_ps(pw, pw);  // the padding lanes as copies again
    return t;
}

// The whole pass in this encoding: the eight-lane kernels inline, the rest
// in three-operand forms.
SUR_WIDE_TARGET bool reflection_bank_wide(DelayLine* const* path, DelayLine* const* interaural,
                                          AllpassFilter* const* allpass, const bool* from_right,
                                          const float* direct, const float* diffused,
                                          const float* s_left, const float* s_right, float* d_left,
                                          float* d_right, float* scratch, int32_t scratch_floats,
                                          int32_t n, bool overwrite) {
    return bank_pass(path, interaural, allpass, from_right, direct, diffused, s_left, s_right,
                     d_left, d_right, scratch, scratch_floats, n, true, overwrite);
}

}  // namespace sur

#endif
