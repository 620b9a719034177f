// Clearing the running state of each kind of signal object, for the
// engines' recovery after a non-finite value entered a graph. Coefficients,
// lengths and gains stay; a cleared object behaves as if newly built.
#ifndef SUR_CLEAR_STATES_H
#define SUR_CLEAR_STATES_H

#include <string.h>

#include "delay/delay_line.h"
#include "dynamics/dynamics.h"
#include "filters/iir_filter.h"

namespace sur {

inline void clear_state(IirFilter* f) {
    if (!f) return;
    if (f->state) memset(f->state, 0, 2 * static_cast<size_t>(f->order) * sizeof(float));
    if (f->state_double)
        memset(f->state_double, 0, 2 * static_cast<size_t>(f->order) * sizeof(double));
}

inline void clear_state(DelayLine* d) {
    if (!d) return;
    if (d->buffer && d->length > 0)
        memset(d->buffer, 0, 2 * static_cast<size_t>(d->length) * sizeof(float));
    d->position = 0;
}

inline void clear_state(AllpassFilter* a) {
    if (!a) return;
    if (a->buffer && a->length > 0)
        memset(a->buffer, 0, 2 * static_cast<size_t>(a->length) * sizeof(float));
    a->position = 0;
}

inline void clear_state(HarmonicGenerator* g) {
    if (g) g->envelope = 0.0f;
}

inline void clear_state(DrcLimiter* l) {
    if (!l) return;
    l->release_state = 0.0f;
    l->attack_state = 0.0f;
}

}  // namespace sur

#endif
