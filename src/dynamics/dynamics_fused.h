// Hidden fused dynamics routines for the engines' block paths.
#ifndef SUR_DYNAMICS_FUSED_H
#define SUR_DYNAMICS_FUSED_H

#include <stdint.h>

#include "dynamics/dynamics.h"

namespace sur {

// drc_limiter(d, left, right, count) followed by the soft clipper of
// MP_enhance from the limited pair into out_left/out_right, in one pass: the
// gain and the clipper curve are applied to each frame as soon as its gain is
// known. left/right end limited, out_left/out_right clipped, and the limiter
// states advance, all with the bits of the two calls; MP_enhance's planar
// layout is the case out_right = out_left + count, left/right = in, in +
// count. Must run in the block mode (round to nearest, subnormals flushed,
// as sur::BlockFloatMode sets), where both routines' modes coincide. The
// outputs must not overlap the inputs. count < 1 does nothing. The gains go
// four frames at a time where the processor has eight-lane vectors
// (wide_lanes(); the same bits).
void limit_and_soft_clip(DrcLimiter* limiter, float* left, float* right, float* out_left,
                         float* out_right, float scale_in, float scale_out, int32_t count);

// limit_and_soft_clip where only the clipped pair is wanted: the same
// out_left/out_right and limiter states, and left/right are only read. Saves
// the stores of the limited pair and, where every gain is 1, the products by
// 1. The same conditions (the block mode, no overlap).
void limit_and_soft_clip_out(DrcLimiter* limiter, const float* left, const float* right,
                             float* out_left, float* out_right, float scale_in, float scale_out,
                             int32_t count);

// limit_and_soft_clip with its gains two frames at a time whatever the
// processor (the form every processor takes), for tests.
void limit_and_soft_clip_narrow(DrcLimiter* limiter, float* left, float* right, float* out_left,
                                float* out_right, float scale_in, float scale_out, int32_t count);

// drc_limiter with its gains two frames at a time whatever the processor
// (the form processors without AVX2 take), for tests.
void limit_two_frames_at_a_time(DrcLimiter* limiter, float* left, float* right, int32_t count);

}  // namespace sur

#endif
