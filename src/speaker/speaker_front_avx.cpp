// The speaker front with its three-section cascade eight lanes wide.
#include "speaker/speaker_front.h"

#if SUR_WIDE_LANES

#include "base/float_mode.h"
#include "kernels/wide_cascade.h"
#include "speaker/speaker_front_step.h"

namespace sur {

// Runs the front as one in-place pass for three sections: SpeakerIn feeds each stereo sample to
// the skewed cascade, and SpeakerOut widens and recombines each pair the cascade completes. Other
// counts take the narrow form.
bool speaker_front_wide(IirFilter* const* sections, int count, IirFilter* side_filter,
                        float matrix_gain, float space_gain, float* left, float* right, int32_t n) {
    if (count != 3)
        return speaker_front_narrow(sections, count, side_filter, matrix_gain, space_gain, left,
                                    right, n);
    if (!speaker_front_fits(sections, count, side_filter, n)) return false;
    const BlockFloatMode mode;
    const SpeakerIn in{left, right, n};
    SpeakerOut out{left, right, matrix_gain, space_gain, ScalarSection(side_filter)};
    // The mono section's state advances inside the sink, so it is saved from the returned one.
    run_skewed_wide<3>(sections, n, in, out).side_section.save(side_filter);
    return true;
}

}  // namespace sur

#endif
