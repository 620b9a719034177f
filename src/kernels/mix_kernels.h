// Element-wise mixing kernels of the two engine graphs. Each processes n
// samples per plane; a "group" is one pointer to consecutive planes of n
// samples (plane j starts j*n floats in). An output may alias an input.
#ifndef SUR_MIX_KERNELS_H
#define SUR_MIX_KERNELS_H

#include <stdint.h>

#include "quorl_surround.h"

#ifdef __cplusplus
extern "C" {
#endif

/** out_a = in_a*g; out_b = in_b*g */
SUR_API void headp_mul_neon(const float* in_a, float* out_a, const float* in_b,
                            float* out_b, float g, int32_t n);
/** sum = in_a + in_b; diff = in_a - in_b */
SUR_API void headp_add_neon(const float* in_a, float* sum, const float* in_b,
                            float* diff, int32_t n);
/** p = in_a*ga, q = in_b*gb; sum = p + q; diff = p - q */
SUR_API void headp_mul_add_neon(const float* in_a, float* sum,
                                const float* in_b, float* diff, float ga,
                                float gb, int32_t n);
/** acc_a += in_a; acc_b += in_b; then p += acc_a; q += acc_b */
SUR_API void headp_add3_neon(float* p, float* q, const float* in_a,
                             const float* in_b, float* acc_a, float* acc_b,
                             int32_t n);
/** acc_a += in_a*g; acc_b += in_b*g */
SUR_API void headp_mul_add2_neon(const float* in_a, float* acc_a,
                                 const float* in_b, float* acc_b, float g,
                                 int32_t n);
/** p = p*g1 + m*g2; q = q*g1 + m*g2 */
SUR_API void headp_mul_add3_neon(float* p, float* q, const float* m, float g1,
                                 float g2, int32_t n);
/** Group G of 4: t0 = G0*g3 - G2*g4, t1 = G1*g3 - G3*g4;
 *  p += G0*g1 + t0*g2; q += G1*g1 + t1*g2; G2 = t0; G3 = t1 */
SUR_API void headp_mul_add4_neon(float* p, float* q, float* g, float g1,
                                 float g2, float g3, float g4, int32_t n);

/** Groups X, Y of 2: Y0 = (X0 + X1)*g; Y1 = (X0 - X1)*g */
SUR_API void spk_add_mul_neon(const float* x, float* y, float g, int32_t n);
/** Group Y of 2: out = (Y0 + Y1)*g */
SUR_API void spk_add_mul2_neon(float* out, const float* y, float g, int32_t n);
/** X of 2, Y of 6: s = Y4 + Y2, d = Y4 - Y2, w = Y5*g;
 *  X0 = s + w; X1 = d - w; Y0 = s; Y1 = d */
SUR_API void spk_mul_add1_neon(float* x, float* y, float g, int32_t n);
/** X, Y of 2: X0 += Y0; X1 += Y1 */
SUR_API void spk_add_neon(float* x, const float* y, int32_t n);
/** X of 6: X2 -= X4; X3 -= X5; X0 += X2*g; X1 += X3*g */
SUR_API void spk_add_mul3_neon(float* x, float g, int32_t n);
/** As headp_mul_add3_neon. */
SUR_API void spk_mul_add2_neon(float* p, float* q, const float* m, float g1,
                               float g2, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
