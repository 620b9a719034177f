// The reflection bank's four-lane form and its dispatch; see
// reflection_bank.h.
#include "headphone/reflection_bank.h"

#include "headphone/reflection_bank_pass.h"

namespace sur {

// Picks at run time between two encodings of one pass: both entry points hand their arguments
// unchanged to bank_pass, and only its lane-width flag differs between the four-lane and
// eight-lane forms.
bool reflection_bank_narrow(DelayLine* const* path, DelayLine* const* interaural,
                            AllpassFilter* const* allpass, const bool* from_right,
                            const float* direct, const float* diffused, const float* s_left,
                            const float* s_right, float* d_left, float* d_right, float* scratch,
                            int32_t scratch_floats, int32_t n, bool overwrite) {
    // The false is bank_pass's octets argument, which keeps the allpasses and the mix out of the
    // AVX2 kernels, so this form can run where those instructions would fault.
    return bank_pass(path, interaural, allpass, from_right, direct, diffused, s_left, s_right,
                     d_left, d_right, scratch, scratch_floats, n, false, overwrite);
}

bool reflection_bank(DelayLine* const* path, DelayLine* const* interaural,
                     AllpassFilter* const* allpass, const bool* from_right, const float* direct,
                     const float* diffused, const float* s_left, const float* s_right,
                     float* d_left, float* d_right, float* scratch, int32_t scratch_floats,
                     int32_t n, bool overwrite) {
#if SUR_WIDE_LANES
    // The wide form holds AVX2 code, so this test must come before the call. Its false result is
    // returned without trying the narrow form, since bank_pass's refusal tests ignore the lane
    // width and would refuse again.
    if (wide_lanes())
        return reflection_bank_wide(path, interaural, allpass, from_right, direct, diffused, s_left,
                                    s_right, d_left, d_right, scratch, scratch_floats, n,
                                    overwrite);
#endif
    return reflection_bank_narrow(path, interaural, allpass, from_right, direct, diffused, s_left,
                                  s_right, d_left, d_right, scratch, scratch_floats, n, overwrite);
}

}  // namespace sur
