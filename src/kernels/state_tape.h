// Saving and restoring the running state of each kind of signal object (the
// same states clear_states.h clears), so an engine can run one block, be put
// back exactly where it was, and run the block again with other settings.
// A tape is one preallocated byte buffer; each object appends its states in
// a fixed order. measure() sizes the buffer, save() and restore() copy.
#ifndef SUR_STATE_TAPE_H
#define SUR_STATE_TAPE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "delay/delay_line.h"
#include "dynamics/dynamics.h"
#include "filters/iir_filter.h"

namespace sur {

enum class TapeMode { kMeasure, kSave, kRestore };

struct StateTape {
    TapeMode mode;
    unsigned char* at;  // next byte (unused when measuring)
    size_t bytes;       // bytes so far

    void span(void* data, size_t n) {
        if (!data || n == 0) return;
        if (mode == TapeMode::kSave) memcpy(at + bytes, data, n);
        if (mode == TapeMode::kRestore) memcpy(data, at + bytes, n);
        bytes += n;
    }
    template <typename T>
    void value(T& v) {
        span(&v, sizeof v);
    }
};

inline void tape(StateTape& t, IirFilter* f) {
    if (!f) return;
    const size_t n = 2 * static_cast<size_t>(f->order);
    t.span(f->state, n * sizeof(float));
    t.span(f->state_double, f->state_double ? n * sizeof(double) : 0);
}

inline void tape(StateTape& t, DelayLine* d) {
    if (!d) return;
    t.value(d->position);
    t.value(d->start);
    if (d->length > 0)
        for (int c = 0; c < 2; ++c)
            t.span(delay_history(d, c), static_cast<size_t>(d->length) * sizeof(float));
}

inline void tape(StateTape& t, AllpassFilter* a) {
    if (!a) return;
    t.value(a->position);
    if (a->length > 0) t.span(a->buffer, 2 * static_cast<size_t>(a->length) * sizeof(float));
}

inline void tape(StateTape& t, HarmonicGenerator* g) {
    if (g) t.value(g->envelope);
}

inline void tape(StateTape& t, DrcLimiter* l) {
    if (!l) return;
    t.value(l->release_state);
    t.value(l->attack_state);
}

// What an engine's three controls set: the space and bass gains, the
// definition shelf's gain and its coefficients (a designed record owns its
// arrays, so they are saved with it).
template <typename Engine>
void tape_controls(StateTape& t, Engine* e) {
    t.value(e->space_gain);
    t.value(e->bass_gain);
    t.value(e->definition_db);
    if (IirFilter* shelf = e->definition_shelf) {
        t.span(const_cast<float*>(shelf->a), 3 * sizeof(float));
        t.span(const_cast<float*>(shelf->b), 3 * sizeof(float));
    }
}

}  // namespace sur

#endif
