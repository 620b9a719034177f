// The speaker front's fused pass; see speaker_front.h.
#include "speaker/speaker_front.h"

#include "base/float_mode.h"
#include "speaker/speaker_front_step.h"

namespace sur {

bool speaker_front_narrow(IirFilter* const* sections, int count, IirFilter* side_filter,
                          float matrix_gain, float space_gain, float* left, float* right,
                          int32_t n) {
    if (!speaker_front_fits(sections, count, side_filter, n)) return false;
    const BlockFloatMode mode;
    const SpeakerIn in{left, right, n};
    // Sample t of the cascade's output: left is read at step t + count - 1
    // at the latest, before sample t is written.
    SpeakerOut out{left, right, matrix_gain, space_gain, ScalarSection(side_filter)};
    if (count <= 2)
        out = run_skewed<1>(sections, count, n, in, out);
    else if (count <= 4)
        out = run_skewed<2>(sections, count, n, in, out);
    else
        out = run_skewed<3>(sections, count, n, in, out);
    out.side_section.save(side_filter);
    return true;
}

bool speaker_front(IirFilter* const* sections, int count, IirFilter* side_filter, float matrix_gain,
                   float space_gain, float* left, float* right, int32_t n) {
#if SUR_WIDE_LANES
    if (wide_lanes())
        return speaker_front_wide(sections, count, side_filter, matrix_gain, space_gain, left,
                                  right, n);
#endif
    return speaker_front_narrow(sections, count, side_filter, matrix_gain, space_gain, left, right,
                                n);
}

}  // namespace sur
