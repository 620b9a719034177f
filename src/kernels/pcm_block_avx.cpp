// The PCM conversions eight frames per step, in AVX2 vectors.
#include "kernels/pcm_block.h"

#if SUR_WIDE_LANES

namespace sur {
namespace {

// Returns eight 32-bit integers that still need the caller's saturating pack. For x = -2.5 the
// magnitude is 2.5, whole 2 and fraction 0.5, so rounded is 3 and the sign step gives -3.
SUR_WIDE_TARGET inline __m256i to_pcm_oct(__m256 x) {
    // The cap keeps the truncation inside 32 bits yet lies above 32767, so the later pack still
    // saturates. A NaN takes the second operand, 40000, here and is zeroed by the last mask.
    const __m256 magnitude =
        _mm256_min_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x), _mm256_set1_ps(40000.0f));
    const __m256i whole = _mm256_cvttps_epi32(magnitude);
    const __m256 fraction = _mm256_sub_ps(magnitude, _mm256_cvtepi32_ps(whole));
    // A true compare is all ones, that is -1, so subtracting it adds one.
    const __m256i up =
        _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OS));
    const __m256i rounded = _mm256_sub_epi32(whole, up);
    const __m256i negative = _mm256_castps_si256(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OS));
    // With a mask of -1 this is two's complement negation; with 0 it changes nothing.
    const __m256i value = _mm256_sub_epi32(_mm256_xor_si256(rounded, negative), negative);
    return _mm256_and_si256(value, _mm256_castps_si256(_mm256_cmp_ps(x, x, _CMP_ORD_Q)));
}

}  // namespace

SUR_WIDE_TARGET int64_t deinterleave_octets(const int16_t* in, float* left, float* right,
                                            int64_t frames) {
    int64_t i = 0;
    // Up to seven frames stay undone; the returned count tells the caller where to continue.
    for (; i + 8 <= frames; i += 8) {
        __m256i v;
        memcpy(&v, in + 2 * i, sizeof v);
        const __m256i l = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
        const __m256i r = _mm256_srai_epi32(v, 16);
        _mm256_storeu_ps(left + i, _mm256_cvtepi32_ps(l));
        _mm256_storeu_ps(right + i, _mm256_cvtepi32_ps(r));
    }
    return i;
}

SUR_WIDE_TARGET int64_t interleave_octets(const float* left, const float* right, int16_t* out,
                                          int64_t frames) {
    int64_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256i l8 = to_pcm_oct(_mm256_loadu_ps(left + i));
        const __m256i r8 = to_pcm_oct(_mm256_loadu_ps(right + i));
        // The packs work within each half: {l0 r0 l1 r1, l2 r2 l3 r3 | l4 .. r7}.
        const __m256i pcm =
            _mm256_packs_epi32(_mm256_unpacklo_epi32(l8, r8), _mm256_unpackhi_epi32(l8, r8));
        memcpy(out + 2 * i, &pcm, sizeof pcm);
    }
    return i;
}

}  // namespace sur

#endif
