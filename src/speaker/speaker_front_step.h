// The per-sample steps of the speaker front (speaker_front.h), shared by
// its encodings.
#ifndef SUR_SPEAKER_FRONT_STEP_H
#define SUR_SPEAKER_FRONT_STEP_H

#include <stdint.h>

#include "base/lanes.h"
#include "base/lane_math.h"
#include "filters/iir_filter.h"
#include "kernels/section_step.h"
#include "kernels/skewed_cascade.h"

namespace sur {

// ---- the front of the speaker graph -----------------------------------------
//
// The equalising cascade skewed across lanes, and on each sample it
// completes, mid and side, the side's mono section and the recombination.
// The mono section's recursion and the cascade's are independent from one
// sample to the next, so they overlap instead of running as block passes;
// none of the intermediate planes is stored.

// The records speaker_front can take: 1 .. kMaxSkewed sections, every
// frame_length n.
inline bool speaker_front_fits(IirFilter* const* sections, int count, const IirFilter* side_filter,
                               int32_t n) {
    if (n < 1 || count < 1 || count > kMaxSkewed || side_filter->frame_length != n) return false;
    for (int k = 0; k < count; ++k)
        if (sections[k]->frame_length != n) return false;
    return true;
}

// The cascade's input of sample t: the pair as it stands.
struct SpeakerIn {
    const float* left;
    const float* right;
    int32_t n;
    inline void operator()(int32_t t, float& a, float& b) const {
        if ((t & 15) == 0 && n - t > 64) {
            lanes_prefetch(left + t + 64);
            lanes_prefetch(right + t + 64);
        }
        a = left[t];
        b = right[t];
    }
};

// The recombination of one sample (or lanes of samples): left = (mid + q)
// + w, right = (mid - q) - w, with w = side*space_gain.
template <typename T>
SUR_LANE_INLINE void front_recombine(const T& mid, const T& q, const T& w, T& left, T& right) {
    left = lane_add(lane_add(mid, q), w);
    right = lane_sub(lane_sub(mid, q), w);
}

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
        const float w = side * space_gain;
        float l, r;
        front_recombine(mid, q, w, l, r);
        left[t] = l;
        right[t] = r;
    }
};

}  // namespace sur

#endif
