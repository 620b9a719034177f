// The recursive filter record shared by every IIR stage, the crossover band
// constructors and the parametric designers.
#ifndef SUR_IIR_FILTER_H
#define SUR_IIR_FILTER_H

#include <stdint.h>

#include "quorl_surround.h"

#ifdef __cplusplus
extern "C" {
#endif

// H(z) = (b0 + b1 z^-1 + ... + bN z^-N) / (1 + a1 z^-1 + ... + aN z^-N), one
// transposed direct-form II section of order N. Two-channel state layout:
// state[2k + c] = s_k of channel c (0 = A/left, 1 = B/right).
typedef struct IirFilter {
    int32_t frame_length;         // samples per channel of one kernel call
    int32_t order;                // N: 2 for designed filters, 4 or 6 for bands
    int32_t channels;             // always 2
    int32_t shared_coefficients;  // 1: a/b point into constant tables
    const float* a;               // a[0..N], a[0] = 1 (owned unless shared)
    const float* b;               // b[0..N] (owned unless shared)
    float* state;                 // 2N values, owned
    const double* a_double;       // band sets of 88200 Hz and up, never owned
    const double* b_double;
    double* state_double;         // 2N values, owned (band records only)
} IirFilter;

/** Crossover band record: band 0 low-pass (order 4), 1 band-pass (order 6),
 *  2 high-pass (order 4), pointing into the constant set of the stream's
 *  rate class. Null on allocation failure or a band outside 0..2. */
SUR_API IirFilter* bands_init(IirFilter* previous, int32_t frame_length,
                              int32_t sample_rate, int32_t band);
SUR_API IirFilter* spk_bands_init(IirFilter* previous, int32_t frame_length,
                                  int32_t sample_rate, int32_t band);

/** Releases a record and what it owns; null is accepted. */
SUR_API void iir_filter_free(IirFilter* filter);
SUR_API void spk_iir_filter_free(IirFilter* filter);

/** Second-order Butterworth: type 0 low-pass, 2 high-pass. */
SUR_API IirFilter* filter_design(IirFilter* previous, float frequency,
                                 int32_t sample_rate, int32_t frame_length,
                                 int32_t type);
SUR_API IirFilter* spk_filter_design(IirFilter* previous, float frequency,
                                     int32_t sample_rate, int32_t frame_length,
                                     int32_t type);

/** Resonant second-order high-pass; a smaller bandwidth resonates more. */
SUR_API IirFilter* high_pass_filter(IirFilter* previous, float frequency,
                                    int32_t sample_rate, float bandwidth,
                                    int32_t frame_length);
SUR_API IirFilter* spk_high_pass_filter(IirFilter* previous, float frequency,
                                        int32_t sample_rate, float bandwidth,
                                        int32_t frame_length);

/** First-order shelf in an order-2 record: type 0 low, 2 high. */
SUR_API IirFilter* first_order_hf_shelving_design(IirFilter* previous,
                                                  float frequency,
                                                  int32_t sample_rate,
                                                  float gain_db,
                                                  int32_t frame_length,
                                                  int32_t type);
SUR_API IirFilter* spk_first_order_hf_shelving_design(IirFilter* previous,
                                                      float frequency,
                                                      int32_t sample_rate,
                                                      float gain_db,
                                                      int32_t frame_length,
                                                      int32_t type);

/** Second-order shelf or peak: type 0 low shelf, 1 peaking (bandwidth in
 *  Hz), 2 high shelf. */
SUR_API IirFilter* second_order_filter_design(IirFilter* previous,
                                              float frequency,
                                              int32_t sample_rate,
                                              float gain_db,
                                              int32_t frame_length,
                                              int32_t type, float bandwidth_hz);
SUR_API IirFilter* spk_second_order_filter_design(IirFilter* previous,
                                                  float frequency,
                                                  int32_t sample_rate,
                                                  float gain_db,
                                                  int32_t frame_length,
                                                  int32_t type,
                                                  float bandwidth_hz);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <math.h>

namespace sur {

// True when every coefficient of the record is finite (a designer given a
// gain beyond the float range leaves infinities or NaNs).
inline bool coefficients_finite(const IirFilter* f) {
    for (int k = 0; k <= f->order; ++k)
        if (!isfinite(f->a[k]) || !isfinite(f->b[k])) return false;
    return true;
}

}  // namespace sur
#endif

#endif
