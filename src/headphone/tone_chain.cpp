// The tone chain's fused pass; see tone_chain.h.
#include "headphone/tone_chain.h"

#include "base/float_mode.h"
#include "headphone/tone_chain_step.h"
#include "kernels/mix_kernels.h"
#include "kernels/skewed_cascade.h"

namespace sur {
namespace {

// The output step holds `common` by value: its state can stay in registers,
// where a reference would have it reloaded after every store to the planes.
template <typename Common>
void tone_pass(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
               const float* rb, float reflection_gain, Common common, float output_gain,
               float common_gain, int32_t n) {
    const BlockFloatMode mode;
    const ToneIn in{a, b, ra, rb, lanes_dup(reflection_gain), n};
    ToneOut<Common> out{a, b, lanes_dup(output_gain), lanes_dup(common_gain), common};
    if (count <= 2)
        run_skewed<1>(sections, count, n, in, out).common.save();
    else if (count <= 4)
        run_skewed<2>(sections, count, n, in, out).common.save();
    else
        run_skewed<3>(sections, count, n, in, out).common.save();
}

}  // namespace

void tone_chain_narrow(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
                       const float* rb, float reflection_gain, const float* common,
                       float output_gain, float common_gain, int32_t n) {
    if (n < 1) return;
    if (count < 1 || count > kMaxSkewed) {
        headp_mul_add2_neon(ra, a, rb, b, reflection_gain, n);
        cascade_twochan(sections, count, a, b, a, b, n);
        headp_mul_add3_neon(a, b, common, output_gain, common_gain, n);
        return;
    }
    tone_pass(sections, count, a, b, ra, rb, reflection_gain, Plane{common}, output_gain,
              common_gain, n);
}

void tone_chain_harmonics_narrow(IirFilter* const* sections, int count, float* a, float* b,
                                 const float* ra, const float* rb, float reflection_gain,
                                 HarmonicGenerator* harmonics, const float* bass, float* scratch,
                                 float output_gain, float common_gain, int32_t n, float* stage) {
    (void)stage;  // only the eight-lane form stages
    if (n < 1) return;
    if (count < 1 || count > kMaxSkewed || harmonics->frame_length != n) {
        harmonic_generation(harmonics, bass, scratch);
        tone_chain_narrow(sections, count, a, b, ra, rb, reflection_gain, scratch, output_gain,
                          common_gain, n);
        return;
    }
    tone_pass(sections, count, a, b, ra, rb, reflection_gain, Harmonics(harmonics, bass),
              output_gain, common_gain, n);
}

void tone_chain(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
                const float* rb, float reflection_gain, const float* common, float output_gain,
                float common_gain, int32_t n) {
#if SUR_WIDE_LANES
    if (wide_lanes()) {
        tone_chain_wide(sections, count, a, b, ra, rb, reflection_gain, common, output_gain,
                        common_gain, n);
        return;
    }
#endif
    tone_chain_narrow(sections, count, a, b, ra, rb, reflection_gain, common, output_gain,
                      common_gain, n);
}

void tone_chain_harmonics(IirFilter* const* sections, int count, float* a, float* b,
                          const float* ra, const float* rb, float reflection_gain,
                          HarmonicGenerator* harmonics, const float* bass, float* scratch,
                          float output_gain, float common_gain, int32_t n, float* stage) {
#if SUR_WIDE_LANES
    if (wide_lanes()) {
        tone_chain_harmonics_wide(sections, count, a, b, ra, rb, reflection_gain, harmonics, bass,
                                  scratch, output_gain, common_gain, n, stage);
        return;
    }
#endif
    tone_chain_harmonics_narrow(sections, count, a, b, ra, rb, reflection_gain, harmonics, bass,
                                scratch, output_gain, common_gain, n, stage);
}

}  // namespace sur
