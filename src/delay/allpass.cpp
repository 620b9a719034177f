// Two-channel allpass sections, H(z) = (c + z^-L) / (1 + c z^-L).
#include "base/sur_alloc.h"
#include "delay/allpass_step.h"
#include "delay/delay_line.h"
#include "base/float_mode.h"
#include "base/lanes.h"

namespace {

void release_allpass(AllpassFilter* filter) {
    if (filter == nullptr) return;
    sur_free(filter->buffer);
    sur_free(filter);
}

AllpassFilter* build_allpass(int32_t length, float coefficient) {
    AllpassFilter* filter = sur_calloc_array<AllpassFilter>(1);
    if (filter == nullptr) return nullptr;
    filter->length = length;
    filter->position = 0;
    filter->coefficient = coefficient;
    filter->buffer = sur_calloc_array<float>(2LL * length);
    if (filter->buffer == nullptr) {
        release_allpass(filter);
        return nullptr;
    }
    return filter;
}

// Lane 0 = channel A, lane 1 = channel B; slot p = buffer[2p, 2p+2) holds
// {wA, wB} and is loaded and stored as one vector:
//   y = w + x*c;  slot = x - y*c
void allpass_two_lanes(AllpassFilter* f, const float* xa, float* ya, const float* xb, float* yb,
                       int32_t n) {
    const int32_t L = f->length;
    if (L <= 0 || n <= 0) return;
    sur::FlushSubnormals flush;
    float* slots = f->buffer;
    const sur::f32x2 c = sur::lanes_dup(f->coefficient);
    if (L == 1) {
        // First-order section (one slot): the slot stays in a register.
        sur::f32x2 w = sur::lanes_load(slots);
        for (int32_t i = 0; i < n; ++i) {
            const sur::f32x2 x = sur::lanes_pair(xa[i], xb[i]);
            const sur::f32x2 y = sur::allpass_step(x, c, w);
            ya[i] = sur::lanes_get0(y);
            yb[i] = sur::lanes_get1(y);
        }
        sur::lanes_store(slots, w);
        return;
    }
    int32_t p = f->position;
    int32_t i = 0;
    while (i < n) {
        const int32_t run = (n - i < L - p) ? n - i : L - p;
        const int32_t end = i + run;
        for (; i < end; ++i, ++p) {
            if ((i & 15) == 0 && n - i > 32) {
                sur::lanes_prefetch(xa + i + 32);
                sur::lanes_prefetch(xb + i + 32);
            }
            // Both inputs are read before either output is written, so an
            // output may be its own channel's input.
            const sur::f32x2 x = sur::lanes_pair(xa[i], xb[i]);
            sur::f32x2 w = sur::lanes_load(slots + 2 * p);
            const sur::f32x2 y = sur::allpass_step(x, c, w);
            ya[i] = sur::lanes_get0(y);
            yb[i] = sur::lanes_get1(y);
            sur::lanes_store(slots + 2 * p, w);
        }
        if (p == L) p = 0;
    }
    f->position = p;
}

}  // namespace

extern "C" {

SUR_API AllpassFilter* allpass_filter_init(AllpassFilter* previous, int32_t length,
                                           float coefficient) {
    (void)previous;
    return build_allpass(length, coefficient);
}

SUR_API void allpass_filter_exit(AllpassFilter* filter) { release_allpass(filter); }

SUR_API void ap_filter_twochan(AllpassFilter* filter, const float* in_a, float* out_a,
                               const float* in_b, float* out_b, int32_t n) {
    allpass_two_lanes(filter, in_a, out_a, in_b, out_b, n);
}
}
