// The one place that decides the vector width at run time.
//
// On x86-64 the library carries two encodings of its widest loops: the
// four-lane form every processor takes (SSE), and an eight-lane form (AVX2)
// for processors that have it. The eight-lane bodies live in the *_avx.cpp
// files beside the forms they widen; each is marked SUR_WIDE_TARGET, and
// each form's dispatching entry asks wide_lanes() which one to run. Both
// give the same bits: the eight-lane bodies take the four-lane forms'
// operations lane by lane (separate multiplies and adds, no fused form).
//
// Elsewhere (ARM, or any other processor) SUR_WIDE_LANES is 0, the wide
// bodies are not compiled and wide_lanes() is false.
#ifndef SUR_CPU_DISPATCH_H
#define SUR_CPU_DISPATCH_H

#include "base/lanes.h"

#if defined(__x86_64__) && defined(__GNUC__) && !SUR_NEON_LANES
#define SUR_WIDE_LANES 1
#include <immintrin.h>
// A function compiled for the eight-lane encoding. Only called when
// wide_lanes() is true.
#define SUR_WIDE_TARGET __attribute__((target("avx2")))
#else
#define SUR_WIDE_LANES 0
#endif

namespace sur {

/** True when this processor runs the eight-lane bodies (x86-64 with AVX2).
 *  Reads the processor's feature bits, which do not change; no state of
 *  its own. */
bool wide_lanes();

}  // namespace sur

#endif
